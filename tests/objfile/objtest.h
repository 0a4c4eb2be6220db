// Shared fixtures for the object-file tests: temp folders, seeded data, tools on PATH.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "files/objfile.h"

namespace vx::test {

std::vector<uint8_t> RandomBytes(std::size_t n, uint32_t seed);

// A fresh folder under the system temp folder, removed with everything in it.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  const std::filesystem::path& dir() const { return dir_; }

 private:
  std::filesystem::path dir_;
};

std::string ReadFile(const std::string& path);
void WriteFile(const std::string& path, std::string_view bytes);
std::vector<uint8_t> ReadBytes(const std::string& path);
void WriteBytes(const std::string& path, const std::vector<uint8_t>& bytes);

bool HaveTool(const std::string& name);
// Runs a shell command; stderr goes to `log` so a failure can show it.
int Run(const std::string& command, const std::string& log);

// A parse into a fresh destination filled with `fill`.
struct Loaded {
  ObjResult r;
  std::vector<uint8_t> buf;
  uint32_t start = 0xDEADBEEF;
  uint32_t end = 0xDEADBEEF;
};
Loaded ParseHex(std::string_view text, uint32_t base, std::size_t capacity, uint8_t fill = 0xFF);
Loaded ParseSrec(std::string_view text, uint32_t base, std::size_t capacity, uint8_t fill = 0xFF);

// Records built independently of the library.
// ':' + the bytes + their checksum (the bytes start with the byte count, which is not filled in).
std::string HexLine(const std::vector<uint8_t>& bytes);
// A valid Intel record: type, 16-bit offset, data.
std::string HexRecord(unsigned type, unsigned offset, const std::vector<uint8_t>& data);
// 'S' type + byte count + payload (address and data) + checksum.
std::string SRaw(unsigned type, const std::vector<uint8_t>& payload);
// A valid S-record; the address takes the width the type calls for.
std::string SRecord(unsigned type, uint32_t address, const std::vector<uint8_t>& data);
// n bytes counting up from `from`.
std::vector<uint8_t> Seq(std::size_t n, uint8_t from = 0);
// Lines joined with the given line end, which also ends the last line.
std::string Join(const std::vector<std::string>& lines, const std::string& eol = "\n");

// The invariants every parse keeps: stored ranges lie inside the destination, every
// byte outside them still holds `fill`, start/end name the stored extremes (or are
// untouched), and `any` tells whether a data byte was seen.
::testing::AssertionResult Consistent(const Loaded& l, uint32_t base, uint8_t fill = 0xFF);

// Feeding `text` in pieces of several sizes gives the very result of one call.
::testing::AssertionResult SameInPieces(ObjTextFormat format, std::string_view text, uint32_t base,
                                        std::size_t capacity);

std::string Ranges(const std::vector<AddressRange>& ranges);  // "[0x0-0xF] ..." for messages

}  // namespace vx::test
