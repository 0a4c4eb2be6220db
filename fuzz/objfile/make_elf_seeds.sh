#!/usr/bin/env bash
# Remakes the seed files of fuzz_objfile_elf in corpus_elf/ with the cross assembler and
# linker: the GNU layout (three segments, .data kept in flash), the other linkers' load
# region (one segment holding .data), a program behind a boot loader (headers mapped
# into the first segment), one with padding between two sections of a segment, and a
# big-endian build; the last two again with their section headers struck from the ELF
# header, so the segments alone decide. Small pages and no symbols keep the files short.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/app.s" <<'SRC'
  .syntax unified
  .cpu cortex-m4
  .thumb
  .section .isr_vector,"a",%progbits
  .word 0x20002000, reset + 1, 0x11111111, 0x22222222
  .text
  .global reset
  .thumb_func
reset:
  ldr r0, =0x12345678
  b reset
  .ltorg
  .section .text.far,"ax",%progbits
  .word 0xDEADBEEF
  .data
  .word 0xA1A2A3A4
  .bss
  .space 16
SRC
flash() {  # flash ORIGIN: the GNU script for a flash region at ORIGIN
  cat <<LD
MEMORY { FLASH : ORIGIN = $1, LENGTH = 32K
         FAR : ORIGIN = 0x08010000, LENGTH = 4K
         RAM : ORIGIN = 0x20000000, LENGTH = 8K }
SECTIONS { .isr_vector : { *(.isr_vector) } > FLASH  .text : { *(.text) } > FLASH
           .far : { *(.text.far) } > FAR  .data : { *(.data) } > RAM AT > FLASH  .bss : { *(.bss) } > RAM }
LD
}
flash 0x08000000 >"$work/gnu.ld"
flash 0x08000800 >"$work/boot.ld"
sed 's/[.]text : {/.text : ALIGN(64) {/' "$work/gnu.ld" >"$work/padded.ld"
cat >"$work/region.ld" <<'LD'
PHDRS { region PT_LOAD; }
SECTIONS { . = 0x08000000; .isr_vector : { *(.isr_vector) } :region  .text : { *(.text) *(.text.far) } :region
           .data 0x20000000 : AT(LOADADDR(.text) + SIZEOF(.text)) { *(.data) } :region  .bss : { *(.bss) } :region }
LD
small="-s -z max-page-size=16 -z common-page-size=16"
arm-none-eabi-as "$work/app.s" -o "$work/app.o"
arm-none-eabi-as -EB "$work/app.s" -o "$work/app-be.o"
arm-none-eabi-ld $small -T "$work/gnu.ld" "$work/app.o" -o "$here/corpus_elf/gnu.elf"
arm-none-eabi-ld $small -T "$work/region.ld" "$work/app.o" -o "$here/corpus_elf/region.axf" 2>/dev/null
arm-none-eabi-ld -s -T "$work/boot.ld" "$work/app.o" -o "$here/corpus_elf/boot.elf"
arm-none-eabi-ld -EB $small -T "$work/gnu.ld" "$work/app-be.o" -o "$here/corpus_elf/big-endian.elf"
arm-none-eabi-ld -s -T "$work/padded.ld" "$work/app.o" -o "$here/corpus_elf/padded.elf"
# e_shoff (4 bytes at 32) and e_shentsize, e_shnum, e_shstrndx (2 each from 46) zeroed.
for name in boot padded; do
  cp "$here/corpus_elf/$name.elf" "$here/corpus_elf/$name-bare.elf"
  printf '\0\0\0\0' | dd of="$here/corpus_elf/$name-bare.elf" bs=1 seek=32 conv=notrunc status=none
  printf '\0\0\0\0\0\0' | dd of="$here/corpus_elf/$name-bare.elf" bs=1 seek=46 conv=notrunc status=none
done
ls -l "$here/corpus_elf"
