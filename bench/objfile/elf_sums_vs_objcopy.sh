#!/usr/bin/env bash
# A 1 MiB build as ELF: `vexlonart-tool sums` (load and checksum report) against
# `arm-none-eabi-objcopy -O binary` of the same file, whole process against whole
# process. Every round links a new program (new random code and .data, the vector
# table and code in flash, .data in RAM kept in flash, .bss) with arm-none-eabi-as and
# arm-none-eabi-ld, untimed, then times both commands on it, in an order that swaps
# each round. Prints min, median and max over the rounds of both times and of the
# rounds' ratios (tool / objcopy). Goal: a median ratio of 0.8.
#
# Usage: elf_sums_vs_objcopy.sh [--runs N] BUILD_DIR
#   BUILD_DIR  the build directory (app/tool/vexlonart-tool, bench/objfile/paired_runs)
#   --runs N   rounds (default 41)
set -euo pipefail

usage() { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }
runs=41
while [[ $# -gt 0 ]]; do
  case $1 in
    --runs) runs=$2; shift 2 ;;
    -h | --help) usage ;;
    *) break ;;
  esac
done
[[ $# -eq 1 ]] || usage
build=$1
tool=$build/app/tool/vexlonart-tool
paired=$build/bench/objfile/paired_runs
for p in "$tool" "$paired"; do
  [[ -x $p ]] || { echo "$p: no such program (build first)" >&2; exit 2; }
done
for p in arm-none-eabi-as arm-none-eabi-ld arm-none-eabi-objcopy; do
  command -v "$p" >/dev/null || { echo "$p is not installed (binutils-arm-none-eabi)" >&2; exit 2; }
done
objcopy=$(command -v arm-none-eabi-objcopy)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
chip=AT32F403AVGT7  # 1024 KB of flash: the whole image lies in its window
image=1048576
data=8192
cat >"$work/fw.s" <<'SRC'
  .section .isr_vector,"a",%progbits
  .word 0x20018000, 0x08000101
  .text
  .incbin "code.bin"
  .data
  .incbin "data.bin"
  .bss
  .space 4096
SRC
cat >"$work/fw.ld" <<'LD'
MEMORY { FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 1M
         RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 96K }
SECTIONS {
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH
  .text : { *(.text) } > FLASH
  .data : { *(.data) } > RAM AT > FLASH
  .bss : { *(.bss) } > RAM
}
LD

# A new program of exactly 1 MiB of flash bytes.
link() {
  head -c $((image - data - 8)) /dev/urandom >"$work/code.bin"
  head -c $data /dev/urandom >"$work/data.bin"
  (cd "$work" && arm-none-eabi-as fw.s -o fw.o && arm-none-eabi-ld -T fw.ld fw.o -o fw.elf)
}

ref=("$objcopy" -O binary "$work/fw.elf" "$work/objcopy.bin")
ours=("$tool" sums --chip "$chip" "$work/fw.elf")

# Both must give the same bytes before their times mean anything: the tool saves the
# chip's window, which here is the whole program.
link
"${ref[@]}"
"$tool" save --chip "$chip" --format bin "$work/fw.elf" "$work/tool.bin" 2>/dev/null
[[ $(stat -c %s "$work/objcopy.bin") -eq $image ]] || { echo "objcopy did not write 1 MiB" >&2; exit 1; }
cmp -s "$work/objcopy.bin" "$work/tool.bin" || { echo "the tool's image differs from objcopy's" >&2; exit 1; }

# One timed round; the tool's load lines on standard error are kept only for a failure.
timed() {
  "$paired" 1 "$@" 2>"$work/stderr" || { cat "$work/stderr" >&2; exit 1; }
}

t_ref=() t_ours=() ratio=()
for ((i = 0; i < runs; i++)); do
  link
  if ((i % 2 == 0)); then
    # (Each line: ms min median max, then the ratio to the first command likewise.)
    mapfile -t lines < <(timed "${ref[@]}" -- "${ours[@]}")
    read -r _ a _ <<<"${lines[0]}"
    read -r _ b _ _ r _ <<<"${lines[1]}"
  else
    mapfile -t lines < <(timed "${ours[@]}" -- "${ref[@]}")
    read -r _ b _ <<<"${lines[0]}"
    read -r _ a _ <<<"${lines[1]}"
    r=$(awk -v a="$a" -v b="$b" 'BEGIN { printf "%.6f", b / a }')
  fi
  t_ref+=("$a") t_ours+=("$b") ratio+=("$r")
done

# "min median max" of the values.
spread() { printf '%s\n' "$@" | sort -g | awk '{ v[NR] = $1 } END { print v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[NR] }'; }
read -r a0 a a1 <<<"$(spread "${t_ref[@]}")"
read -r b0 b b1 <<<"$(spread "${t_ours[@]}")"
read -r r0 m_ratio r1 <<<"$(spread "${ratio[@]}")"
awk -v a0="$a0" -v a="$a" -v a1="$a1" -v b0="$b0" -v b="$b" -v b1="$b1" -v r0="$r0" -v r="$m_ratio" -v r1="$r1" 'BEGIN {
  printf "1 MiB ELF   objcopy -O binary %.2f / %.2f / %.2f ms   vexlonart-tool sums %.2f / %.2f / %.2f ms\n", a0, a, a1, b0, b, b1
  printf "            ratio %.3f / %.3f / %.3f  (median <= 0.8 %s)\n", r0, r, r1, (r <= 0.8 ? "ok" : "OVER")
}'
echo "(min / median / max of $runs rounds, a newly linked program each round; ratio = the rounds' tool / objcopy)"
awk -v r="$m_ratio" 'BEGIN { exit !(r <= 0.8) }'
