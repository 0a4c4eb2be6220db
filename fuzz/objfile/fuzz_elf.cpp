// ELF reader on arbitrary file bodies. The body is read into small destinations at
// addresses where the seeds' segments lie, at 0 and at the top of the address space;
// every result must keep the reader's promises, and every stored byte must be the file
// byte that a program header, read here independently, maps to its address. The same
// body as a file (where libelf reads the headers from the descriptor) must give the
// same outcome.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "files/objfile.h"
#include "fuzz/objfile/fuzz_parse.h"

namespace {

using vx::fuzz::Require;
using vx::fuzz::RequireMerged;

uint32_t Le32(const uint8_t* p) { return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24; }
uint16_t Le16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

struct Mapping {
  uint32_t offset, paddr, filesz;
};

// The PT_LOAD headers with file bytes, straight from the bytes of a 32-bit
// little-endian file; nullopt when the count lies in a section header (PN_XNUM).
std::optional<std::vector<Mapping>> LoadHeaders(const uint8_t* data, std::size_t size) {
  std::vector<Mapping> out;
  const uint32_t phoff = Le32(data + 28);
  const uint16_t entsize = Le16(data + 42), count = Le16(data + 44);
  if (count == 0xFFFF) return std::nullopt;
  Require(size >= 52 && entsize == 32 && uint64_t{phoff} + uint64_t{count} * 32 <= size);
  for (uint32_t i = 0; i < count; ++i) {
    const uint8_t* p = data + phoff + 32 * i;
    if (Le32(p) == 1 && Le32(p + 16) > 0) out.push_back({Le32(p + 4), Le32(p + 12), Le32(p + 16)});
  }
  return out;
}

void CheckOne(const uint8_t* data, std::size_t size, uint32_t base) {
  constexpr std::size_t kCapacity = 256;
  constexpr uint8_t kUntouched = 0xA5;
  std::vector<uint8_t> buf(kCapacity, kUntouched);
  uint32_t start = 0x12345678, end = 0x9ABCDEF0;
  const vx::ObjResult r = vx::ParseElfImage(data, size, base, buf.data(), buf.size(), start, end);

  Require(r.ok == r.message.empty());
  if (!r.ok) {
    Require(r.stored.empty() && r.dropped.empty() && r.segments.empty());
    for (uint8_t b : buf) Require(b == kUntouched);
    Require(start == 0x12345678 && end == 0x9ABCDEF0);
    return;
  }
  Require(r.any && !r.segments.empty());
  RequireMerged(r.stored);
  RequireMerged(r.dropped);
  RequireMerged(r.uncovered);
  // Segments ascend without overlapping; what was stored or dropped lies in them, and
  // each begins and ends with a byte taken (what no section covers lies between, or
  // outside them).
  uint64_t segmentBytes = 0, storedBytes = 0, droppedBytes = 0;
  for (std::size_t i = 0; i < r.segments.size(); ++i) {
    Require(r.segments[i].first <= r.segments[i].last);
    if (i > 0) Require(r.segments[i - 1].last < r.segments[i].first);
    segmentBytes += uint64_t{r.segments[i].last} - r.segments[i].first + 1;
  }
  auto inSegment = [&](const vx::AddressRange& a) {
    for (const vx::AddressRange& s : r.segments)
      if (a.first >= s.first && a.first <= s.last) return true;
    return false;
  };
  const uint64_t lo = base;
  const std::vector<bool> stored = vx::fuzz::RequireStoredOnly(r, buf, lo, kUntouched, start, end);
  for (const vx::AddressRange& a : r.stored) {
    Require(inSegment(a));
    storedBytes += uint64_t{a.last} - a.first + 1;
  }
  for (const vx::AddressRange& a : r.dropped) {
    Require(inSegment(a));
    droppedBytes += uint64_t{a.last} - a.first + 1;
  }
  Require(storedBytes + droppedBytes <= segmentBytes);
  auto taken = [&](uint32_t address) {
    for (const auto* ranges : {&r.stored, &r.dropped})
      for (const vx::AddressRange& a : *ranges)
        if (address >= a.first && address <= a.last) return true;
    return false;
  };
  for (const vx::AddressRange& s : r.segments) Require(taken(s.first) && taken(s.last));
  for (const vx::AddressRange& u : r.uncovered) Require(!taken(u.first) && !taken(u.last));

  // Each stored byte is the file byte some program header maps to its address.
  const auto headers = LoadHeaders(data, size);
  if (!headers) return;
  Require(!headers->empty());
  for (std::size_t i = 0; i < kCapacity; ++i) {
    if (!stored[i]) continue;
    const uint64_t address = lo + i;
    bool found = false;
    for (const Mapping& m : *headers) {
      if (address < m.paddr || address - m.paddr >= m.filesz) continue;
      found = found || data[m.offset + (address - m.paddr)] == buf[i];
    }
    Require(found);
  }
}

}  // namespace

// ReadElf on the body as a file in memory against ParseElfImage on the body.
void CheckFileRead(const uint8_t* data, std::size_t size, uint32_t base) {
  static const int fd = memfd_create("fuzz-elf", 0);
  Require(fd >= 0 && ftruncate(fd, 0) == 0);
  Require(size == 0 || pwrite(fd, data, size, 0) == static_cast<ssize_t>(size));
  static const std::string path = "/proc/self/fd/" + std::to_string(fd);
  std::vector<uint8_t> fromMemory(256, 0xA5), fromFile(256, 0xA5);
  uint32_t ms = 0, me = 0, fs = 0, fe = 0;
  const vx::ObjResult m = vx::ParseElfImage(data, size, base, fromMemory.data(), fromMemory.size(), ms, me);
  const vx::ObjResult f = vx::ReadElf(path, base, fromFile.data(), fromFile.size(), fs, fe);
  Require(m.ok == f.ok && m.stored == f.stored && m.dropped == f.dropped && m.segments == f.segments &&
          m.uncovered == f.uncovered);
  Require(fromMemory == fromFile && ms == fs && me == fe);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::vector<uint8_t> before(data, data + size);
  for (const uint32_t base : {0x00000000u, 0x07FFFFC0u, 0x08000040u, 0x0800FFC0u, 0x20000000u, 0xFFFFFF80u})
    CheckOne(data, size, base);
  CheckFileRead(data, size, 0x08000040u);
  if (size > 0) Require(std::memcmp(before.data(), data, size) == 0);  // the reader never writes to the file's bytes
  return 0;
}
