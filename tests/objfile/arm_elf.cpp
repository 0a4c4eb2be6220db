/*
 * Holds an ARM assembly program and several linker scripts for it, and turns a pair of them into
 * an ELF file with the cross tools. BuildArmElf writes both texts to disk, then assembles and
 * links them through RunCommand. WriteWithoutSectionHeaders makes a variant of a finished file.
 * The tests depend on the exact sizes and addresses that program and scripts produce.
 */
#include "tests/objfile/arm_elf.h"

#include <elf.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vx::test {

// Each filler vector adds its own offset, so no two are alike: the fifth word, at offset 16, is
// 0x11111121. The vector table is 16 words, 64 bytes, and .data is 4 + 4 + 3 = 11 bytes; the tests
// count on both.
const char* const kArmProgram = R"(
  .syntax unified
  .cpu cortex-m4
  .thumb
  .section .isr_vector,"a",%progbits
  .word 0x20002000
  .word reset + 1
  .rept 14
  .word 0x11111111 + . - .isr_vector
  .endr
  .text
  .global reset
  .thumb_func
reset:
  ldr r0, =0x12345678
  ldr r1, =initialised
  ldr r2, [r1]
  b reset
  .ltorg
  .section .text.far,"ax",%progbits
  .word 0xDEADBEEF, 0x01020304, 0x05060708
  .data
initialised:
  .word 0xA1A2A3A4, 0xB1B2B3B4
  .byte 1, 2, 3
  .bss
  .space 64
)";

// Parts of this text are searched for and replaced elsewhere, so the spelling of the .text line
// and of the first ORIGIN must be kept.
const char* const kGnuLayout = R"(
MEMORY {
  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 32K
  FAR (rx)   : ORIGIN = 0x08010000, LENGTH = 4K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 8K
}
ENTRY(reset)
SECTIONS {
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH
  .text : { *(.text) } > FLASH
  .far : { *(.text.far) } > FAR
  .data : { *(.data) } > RAM AT > FLASH
  .bss : { *(.bss) } > RAM
}
)";

const char* const kLoadRegionLayout = R"(
MEMORY {
  FLASH (rx) : ORIGIN = 0x08000000, LENGTH = 32K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 8K
}
PHDRS { region PT_LOAD; }
ENTRY(reset)
SECTIONS {
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH :region
  .text : { *(.text) *(.text.far) } > FLASH :region
  .data : { *(.data) } > RAM AT > FLASH :region
  .bss : { *(.bss) } > RAM :region
}
)";

// If the searched text were missing, find would return npos and replace would throw during static
// initialisation, before any test runs.
const std::string kPaddedLayout = [] {
  std::string script = kGnuLayout;
  const std::string text = ".text : {";
  return script.replace(script.find(text), text.size(), ".text : ALIGN(256) {");
}();

// With PHDRS given, ld makes no segments of its own, so the sections name theirs. The text segment
// is listed first and is therefore segment 0 in the reader's messages.
const char* const kHeadersMappedLayout = R"(
MEMORY {
  FLASH (rx) : ORIGIN = 0x08004000, LENGTH = 32K
  FAR (rx)   : ORIGIN = 0x08010000, LENGTH = 4K
  RAM (rwx)  : ORIGIN = 0x20000000, LENGTH = 8K
}
PHDRS { text PT_LOAD FILEHDR PHDRS; data PT_LOAD; far PT_LOAD; }
ENTRY(reset)
SECTIONS {
  .isr_vector : { KEEP(*(.isr_vector)) } > FLASH :text
  .text : { *(.text) } > FLASH :text
  .far : { *(.text.far) } > FAR :far
  .data : { *(.data) } > RAM AT > FLASH :data
  .bss : { *(.bss) } > RAM :data
}
)";

bool WriteWithoutSectionHeaders(const std::string& elf, const std::string& out) {
  std::ifstream in(elf, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Elf32_Ehdr header;
  if (bytes.size() < sizeof header) return false;
  std::memcpy(&header, bytes.data(), sizeof header);
  // Only the header fields are cleared. The table's bytes stay in the file, so its length and the
  // segments' offsets do not change.
  header.e_shoff = 0;
  header.e_shentsize = 0;
  header.e_shnum = 0;
  header.e_shstrndx = SHN_UNDEF;
  std::memcpy(bytes.data(), &header, sizeof header);
  std::ofstream to(out, std::ios::binary | std::ios::trunc);
  to << bytes;
  // Flushing here lets a failed write show in the result; the destructor would swallow it.
  return static_cast<bool>(to.flush());
}

int RunCommand(const std::string& command, std::string& output) {
  output.clear();
  FILE* p = popen((command + " 2>&1").c_str(), "r");
  if (!p) return -1;
  std::array<char, 4096> buf;
  std::size_t n;
  while ((n = std::fread(buf.data(), 1, buf.size(), p)) > 0) output.append(buf.data(), n);
  // pclose gives the wait status, not the bare exit code: exit code 1 arrives as 256 on Linux.
  // Compare it with 0 only.
  return pclose(p);
}

std::string BuildArmElf(const std::string& dir, const std::string& name, const std::string& source,
                        const std::string& script, const std::string& asFlags, const std::string& ldFlags) {
  const std::string base = dir + "/" + name;
  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // assembler runs.
  std::ofstream(base + ".s") << source;
  std::ofstream(base + ".ld") << script;
  std::string log;
  // Paths are in single quotes and may hold spaces but no single quote. The flags are unquoted, so
  // one string can carry several options.
  const std::string assemble = "arm-none-eabi-as " + asFlags + " '" + base + ".s' -o '" + base + ".o'";
  if (RunCommand(assemble, log) != 0) {
    ADD_FAILURE() << assemble << "\n" << log << "(arm-none-eabi-as comes with binutils-arm-none-eabi: scripts/setup.sh)";
    return "";
  }
  const std::string link = "arm-none-eabi-ld " + ldFlags + " -T '" + base + ".ld' '" + base + ".o' -o '" + base + "'";
  if (RunCommand(link, log) != 0) {
    ADD_FAILURE() << link << "\n" << log;
    return "";
  }
  return base;
}

}  // namespace vx::test
