// ARM ELF fixtures made at test time with the cross assembler and linker
// (arm-none-eabi-as, arm-none-eabi-ld), so the tests read what a real tool chain writes.
#pragma once

#include <string>

namespace vx::test {

// A small program: .isr_vector and .text in flash, .data in RAM with its initial
// values kept in flash, .bss, and .far in a second flash region.
extern const char* const kArmProgram;
// How a GNU linker script lays it out: .isr_vector and .text at 0x08000000, .data at
// 0x20000000 loaded right after .text, .bss after .data, .far at 0x08010000 (a gap
// between the two flash regions).
extern const char* const kGnuLayout;
// How other linkers lay out a load region: one flash segment whose file bytes hold
// .data too, while the section headers place .data in RAM.
extern const char* const kLoadRegionLayout;

// The GNU layout with .text aligned to 256 bytes: the linker pads the 192 bytes
// between .isr_vector (0x08000000..0x0800003F) and .text inside their segment.
extern const std::string kPaddedLayout;
// An application behind a 16 KiB boot loader whose first segment also carries the ELF
// header and program headers (FILEHDR PHDRS): the segment starts a page below the
// application, at 0x08003000, and holds the headers, padding and then, from
// 0x08004000, the vector table and code.
extern const char* const kHeadersMappedLayout;

// Assembles `source` (with asFlags) and links it with `script` (with ldFlags) into
// dir/name. Returns the ELF's path, or "" after recording a test failure that shows
// the tools' output.
std::string BuildArmElf(const std::string& dir, const std::string& name, const std::string& source,
                        const std::string& script, const std::string& asFlags = "",
                        const std::string& ldFlags = "");

// Writes a copy of the ELF file `elf` at `out` whose ELF header names no section
// headers, as a tool that strips them leaves it; returns false when it cannot.
bool WriteWithoutSectionHeaders(const std::string& elf, const std::string& out);

// Runs a shell command; returns its exit status and its output (stdout and stderr).
int RunCommand(const std::string& command, std::string& output);

}  // namespace vx::test
