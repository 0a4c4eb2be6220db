// ELF executables through libelf: the file bytes of the loadable segments at their
// physical addresses, which is what a chip's loader programs. Every check runs
// before the first byte is stored, so a refused file leaves the destination as it was
// unless reading fails while the bytes are copied (the file shrinks or the disk fails).
#include <sys/stat.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>

#include "core/strf.h"
#include "files/objfile.h"
#include "files/objfile_io.h"

namespace vx {
namespace {

// One PT_LOAD segment with file bytes.
struct Segment {
  std::size_t index;  // in the program header table, numbered from 0 as readelf lists them
  uint32_t address;   // p_paddr
  uint32_t last;      // inclusive
  uint64_t offset;    // p_offset
};

std::string ElfProblem() {
  const char* text = elf_errmsg(-1);
  return text ? text : "unknown libelf error";
}

struct ElfCloser {
  void operator()(Elf* e) const { elf_end(e); }
};
using ElfHandle = std::unique_ptr<Elf, ElfCloser>;

bool LibelfReady() {
  static const bool ready = elf_version(EV_CURRENT) != EV_NONE;
  return ready;
}

// Where the file's bytes come from: a whole file in memory, or a regular file that is
// read where needed (libelf reads the headers it is asked for, the segments' bytes go
// straight to the destination), so the debugging sections of a large build are never read.
struct Source {
  bool inMemory = false;
  const char* raw = nullptr;  // the file when in memory
  int fd = -1;                // else
  std::size_t size = 0;

  // n bytes at offset, which the caller has checked lie inside size; "" or the problem.
  std::string Read(uint64_t offset, std::size_t n, void* out) const {
    if (inMemory) {
      if (n > 0) std::memcpy(out, raw + offset, n);
      return {};
    }
    auto* to = static_cast<char*>(out);
    while (n > 0) {
      const ssize_t got = ::pread(fd, to, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) return "read error: " + ErrnoText(errno);
      if (got == 0) return "the file shrank while it was read";
      to += got;
      offset += static_cast<uint64_t>(got);
      n -= static_cast<std::size_t>(got);
    }
    return {};
  }
};

// Appends first..last to ascending, disjoint ranges, joining a range that touches the last one.
void Append(std::vector<AddressRange>& ranges, uint64_t first, uint64_t last) {
  if (!ranges.empty() && first == static_cast<uint64_t>(ranges.back().last) + 1) {
    ranges.back().last = static_cast<uint32_t>(last);
    return;
  }
  ranges.push_back({static_cast<uint32_t>(first), static_cast<uint32_t>(last)});
}

// The file offsets at which allocated sections with file bytes begin, ascending;
// nullopt without readable section headers.
std::optional<std::vector<uint64_t>> SectionStarts(Elf* elf) {
  std::vector<uint64_t> starts;
  bool any = false;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh)) continue;
    any = true;
    if ((sh.sh_flags & SHF_ALLOC) && sh.sh_type != SHT_NOBITS && sh.sh_size > 0) starts.push_back(sh.sh_offset);
  }
  if (!any) return std::nullopt;
  std::sort(starts.begin(), starts.end());
  return starts;
}

// How many leading bytes of a segment with the file bytes from..to-1, which begins
// inside the ELF header, are the headers and the padding before the first allocated
// section that lies in the segment. Without section headers: the header tables alone
// (they end at headerEnd).
uint64_t LeadingHeaderBytes(const std::optional<std::vector<uint64_t>>& sectionStarts, uint64_t from, uint64_t to,
                            uint64_t headerEnd) {
  uint64_t stop = std::min(std::max<uint64_t>(headerEnd, sizeof(Elf32_Ehdr)), to);
  if (sectionStarts) {
    const auto first = std::lower_bound(sectionStarts->begin(), sectionStarts->end(), from);
    stop = first != sectionStarts->end() && *first < to ? *first : to;
  }
  return stop > from ? stop - from : 0;
}

// The checks and the copy.
ObjResult LoadSegments(const Source& source, uint32_t base, uint8_t* buffer, std::size_t capacity, uint32_t& start,
                       uint32_t& end) {
  const std::size_t size = source.size;
  char raw[sizeof(Elf32_Ehdr)];
  if (const std::string problem = source.Read(0, std::min(size, sizeof raw), raw); !problem.empty()) {
    return Failed(problem);
  }
  // libelf refuses a short or foreign file without saying why: the identification first.
  if (size < SELFMAG || std::memcmp(raw, ELFMAG, SELFMAG) != 0) return Failed("not an ELF file");
  if (size < EI_NIDENT) {
    return Failed(strf("truncated: the ELF identification needs %d bytes, the file has %zu", EI_NIDENT, size));
  }
  const auto cls = static_cast<unsigned char>(raw[EI_CLASS]);
  const auto data = static_cast<unsigned char>(raw[EI_DATA]);
  if (cls == ELFCLASS64) return Failed("64-bit ELF file; only 32-bit ELF files are read");
  if (cls != ELFCLASS32) return Failed(strf("ELF class %u is neither 32- nor 64-bit", cls));
  if (data == ELFDATA2MSB) return Failed("big-endian ELF file; only little-endian ELF files are read");
  if (data != ELFDATA2LSB) return Failed(strf("ELF byte order %u is neither little- nor big-endian", data));
  if (size < sizeof(Elf32_Ehdr)) {
    return Failed(strf("truncated: the ELF header needs %zu bytes, the file has %zu", sizeof(Elf32_Ehdr), size));
  }
  if (!LibelfReady()) return Failed("libelf cannot be initialised: " + ElfProblem());
  // elf_memory takes a writable image but only reads it for what is used here (the
  // fuzz target checks that its input stays unchanged).
  ElfHandle handle(source.inMemory ? elf_memory(const_cast<char*>(source.raw), size)
                              : elf_begin(source.fd, ELF_C_READ, nullptr));
  Elf* elf = handle.get();
  if (!elf || elf_kind(elf) != ELF_K_ELF) {
    return Failed(strf("ELF version %u is not the current one", static_cast<unsigned char>(raw[EI_VERSION])));
  }
  // gelf copies the headers out, so a table at an odd offset is read without a
  // misaligned access.
  GElf_Ehdr headerCopy;
  if (!gelf_getehdr(elf, &headerCopy)) return Failed("unreadable ELF header: " + ElfProblem());
  // The chips are ARM cores: a build for another processor (a host test build picked by
  // mistake) would be programmed as garbage.
  if (headerCopy.e_machine != EM_ARM)
    return Failed(strf("ELF file for machine %u, not for ARM (%u)", unsigned{headerCopy.e_machine}, unsigned{EM_ARM}));
  const uint32_t phoff = static_cast<uint32_t>(headerCopy.e_phoff);  // 32-bit fields in a 32-bit file

  // The header's own count: libelf's count stops at what fits in the file.
  std::size_t count = headerCopy.e_phnum;
  if (count == PN_XNUM && elf_getphdrnum(elf, &count) != 0) {
    return Failed("unreadable program header count: " + ElfProblem());
  }
  if (count == 0) return Failed("no program headers, so no loadable segment (an object file, not linked?)");
  if (headerCopy.e_phentsize != sizeof(Elf32_Phdr)) {
    return Failed(strf("program headers of %u bytes, expected %zu", unsigned{headerCopy.e_phentsize}, sizeof(Elf32_Phdr)));
  }
  const uint64_t tableEnd = uint64_t{phoff} + uint64_t{count} * sizeof(Elf32_Phdr);
  if (tableEnd > size) {
    return Failed(strf("truncated: the program headers at 0x%X..0x%llX lie past the end of the file (%zu bytes)",
                        phoff, static_cast<unsigned long long>(tableEnd - 1), size));
  }

  std::vector<Segment> segments;
  std::optional<std::optional<std::vector<uint64_t>>> sectionStarts;  // read when first needed
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Phdr p;
    if (!gelf_getphdr(elf, static_cast<int>(i), &p)) {
      return Failed(strf("unreadable program header %zu: ", i) + ElfProblem());
    }
    if (p.p_type != PT_LOAD || p.p_filesz == 0) continue;  // .bss alone has no file bytes
    const uint64_t offset = p.p_offset, paddr = p.p_paddr, filesz = p.p_filesz;  // each below 4 GiB
    if (offset + filesz > size) {
      return Failed(strf("segment %zu (file bytes 0x%llX..0x%llX) lies past the end of the file (%zu bytes)", i,
                          static_cast<unsigned long long>(offset),
                          static_cast<unsigned long long>(offset + filesz - 1), size));
    }
    if (filesz > p.p_memsz) {
      return Failed(strf("segment %zu has more file bytes than memory bytes (0x%llX, 0x%llX)", i,
                          static_cast<unsigned long long>(filesz), static_cast<unsigned long long>(p.p_memsz)));
    }
    if (paddr + filesz > 0x100000000ull) {
      return Failed(strf("segment %zu at 0x%08llX (0x%llX bytes) runs past the 32-bit address space", i,
                          static_cast<unsigned long long>(paddr), static_cast<unsigned long long>(filesz)));
    }
    // A segment that maps the file's own headers (GNU ld does when the first section
    // does not start a page, e.g. behind a boot loader) holds no data before its first
    // section: neither the headers nor the padding after them are programmed.
    uint64_t skip = 0;
    if (offset < sizeof(Elf32_Ehdr)) {
      if (!sectionStarts) sectionStarts = SectionStarts(elf);
      skip = LeadingHeaderBytes(*sectionStarts, offset, offset + filesz, tableEnd);
    }
    if (skip >= filesz) continue;
    segments.push_back({i, static_cast<uint32_t>(paddr + skip), static_cast<uint32_t>(paddr + filesz - 1), offset + skip});
  }
  if (segments.empty()) return Failed("no loadable segment holds data");
  std::sort(segments.begin(), segments.end(),
            [](const Segment& a, const Segment& b) { return a.address < b.address; });
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const Segment& a = segments[i - 1];
    const Segment& b = segments[i];
    if (b.address <= a.last) {
      return Failed(strf("segments %zu and %zu overlap at 0x%08X..0x%08X", std::min(a.index, b.index),
                          std::max(a.index, b.index), b.address, std::min(a.last, b.last)));
    }
  }

  // Ascending and disjoint: the stored and dropped parts come out merged by appending.
  ObjResult r;
  r.any = true;
  const uint64_t lo = base;
  const uint64_t hi = lo + (buffer ? capacity : 0);  // exclusive; may lie past 4 GiB
  std::vector<AddressRange> dropped;
  for (const Segment& s : segments) {
    r.segments.push_back({s.address, s.last});
    const uint64_t a = s.address;
    const uint64_t e = uint64_t{s.last} + 1;
    const uint64_t s0 = std::max(a, lo);
    const uint64_t s1 = std::min(e, hi);
    if (s0 < s1) {
      if (std::string problem = source.Read(s.offset + (s0 - a), s1 - s0, buffer + (s0 - lo)); !problem.empty()) {
        return Failed(std::move(problem));
      }
      Append(r.stored, s0, s1 - 1);
    }
    if (a < std::min(e, lo)) Append(dropped, a, std::min(e, lo) - 1);
    if (std::max(a, hi) < e) Append(dropped, std::max(a, hi), e - 1);
  }
  // Parts below the destination and parts above it came in two runs; put them in order.
  std::sort(dropped.begin(), dropped.end(),
            [](const AddressRange& x, const AddressRange& y) { return x.first < y.first; });
  for (const AddressRange& d : dropped) Append(r.dropped, d.first, d.last);
  if (!r.stored.empty()) {
    start = r.stored.front().first;
    end = r.stored.back().last;
  }
  return r;
}

}  // namespace

ObjResult ParseElfImage(const uint8_t* data, std::size_t size, uint32_t baseAddress, uint8_t* buffer,
                        std::size_t capacity, uint32_t& start, uint32_t& end) {
  Source source;
  source.inMemory = true;
  source.raw = reinterpret_cast<const char*>(data);
  source.size = size;
  return Guarded([&] { return LoadSegments(source, baseAddress, buffer, capacity, start, end); });
}

namespace {

ObjResult ReadElfFile(const std::string& file, uint32_t baseAddress, uint8_t* buffer, std::size_t capacity,
                      uint32_t& start, uint32_t& end) {
  std::string error;
  const File f = OpenForReading(file, error);
  if (!f) return Failed(error);
  struct stat st {};
  Source source;
  std::vector<char> whole;
  if (::fstat(::fileno(f.get()), &st) == 0 && S_ISREG(st.st_mode)) {
    source.fd = ::fileno(f.get());
    source.size = static_cast<std::size_t>(st.st_size);
  } else {
    // A pipe: read what comes.
    if (std::string problem = ReadAll(f.get(), SIZE_MAX, whole); !problem.empty()) return Failed(problem);
    source.inMemory = true;
    source.raw = whole.data();
    source.size = whole.size();
  }
  return LoadSegments(source, baseAddress, buffer, capacity, start, end);
}

}  // namespace

ObjResult ReadElf(const std::string& file, uint32_t baseAddress, uint8_t* buffer, std::size_t capacity,
                  uint32_t& start, uint32_t& end) {
  return Guarded([&] { return ReadElfFile(file, baseAddress, buffer, capacity, start, end); });
}

}  // namespace vx
