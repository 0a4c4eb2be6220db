// ELF executables through libelf: the file bytes of the loadable segments at their
// physical addresses, which is what a chip's loader programs. Every check runs
// before the first byte is stored, so a refused file leaves the destination as it was.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <gelf.h>
#include <libelf.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>

#include "core/strf.h"
#include "files/objfile.h"

namespace vx {
namespace {

// One PT_LOAD segment with file bytes.
struct Segment {
  std::size_t index;  // in the program header table, numbered from 0 as readelf lists them
  uint32_t address;   // p_paddr
  uint32_t last;      // inclusive
  uint64_t offset;    // p_offset
};

ObjResult Refused(std::string message) {
  ObjResult r;
  r.ok = false;
  r.message = std::move(message);
  return r;
}

std::string ErrnoText(int e) { return e ? std::strerror(e) : "unknown error"; }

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
    const Elf32_Shdr* sh = elf32_getshdr(scn);
    if (!sh) continue;
    any = true;
    if ((sh->sh_flags & SHF_ALLOC) && sh->sh_type != SHT_NOBITS && sh->sh_size > 0) starts.push_back(sh->sh_offset);
  }
  if (!any) return std::nullopt;
  std::sort(starts.begin(), starts.end());
  return starts;
}

// How many leading file bytes of segment p, which begins inside the ELF header, are the
// headers and the padding before the first allocated section that lies in the segment.
// Without section headers: the header tables alone (they end at headerEnd).
uint64_t LeadingHeaderBytes(const std::optional<std::vector<uint64_t>>& sectionStarts, const Elf32_Phdr& p,
                            uint64_t headerEnd) {
  const uint64_t from = p.p_offset, to = uint64_t{p.p_offset} + p.p_filesz;
  uint64_t stop = std::min(std::max<uint64_t>(headerEnd, sizeof(Elf32_Ehdr)), to);
  if (sectionStarts) {
    const auto first = std::lower_bound(sectionStarts->begin(), sectionStarts->end(), from);
    stop = first != sectionStarts->end() && *first < to ? *first : to;
  }
  return stop > from ? stop - from : 0;
}

// The checks and the copy, over the whole file in memory.
ObjResult LoadSegments(const char* raw, std::size_t size, uint32_t base, uint8_t* buffer, std::size_t capacity,
                       uint32_t& start, uint32_t& end) {
  // libelf refuses a short or foreign file without saying why: the identification first.
  if (size < SELFMAG || std::memcmp(raw, ELFMAG, SELFMAG) != 0) return Refused("not an ELF file");
  if (size < EI_NIDENT) {
    return Refused(strf("truncated: the ELF identification needs %d bytes, the file has %zu", EI_NIDENT, size));
  }
  const auto cls = static_cast<unsigned char>(raw[EI_CLASS]);
  const auto data = static_cast<unsigned char>(raw[EI_DATA]);
  if (cls == ELFCLASS64) return Refused("64-bit ELF file; only 32-bit ELF files are read");
  if (cls != ELFCLASS32) return Refused(strf("ELF class %u is neither 32- nor 64-bit", cls));
  if (data == ELFDATA2MSB) return Refused("big-endian ELF file; only little-endian ELF files are read");
  if (data != ELFDATA2LSB) return Refused(strf("ELF byte order %u is neither little- nor big-endian", data));
  if (size < sizeof(Elf32_Ehdr)) {
    return Refused(strf("truncated: the ELF header needs %zu bytes, the file has %zu", sizeof(Elf32_Ehdr), size));
  }
  if (!LibelfReady()) return Refused("libelf cannot be initialised: " + ElfProblem());
  // elf_memory takes a writable image but only reads it for what is used here (the
  // fuzz target checks that its input stays unchanged).
  ElfHandle handle(elf_memory(const_cast<char*>(raw), size));
  Elf* elf = handle.get();
  if (!elf || elf_kind(elf) != ELF_K_ELF) {
    return Refused(strf("ELF version %u is not the current one", static_cast<unsigned char>(raw[EI_VERSION])));
  }
  const Elf32_Ehdr* header = elf32_getehdr(elf);
  if (!header) return Refused("unreadable ELF header: " + ElfProblem());

  // The header's own count: libelf's count stops at what fits in the file.
  std::size_t count = header->e_phnum;
  if (count == PN_XNUM && elf_getphdrnum(elf, &count) != 0) {
    return Refused("unreadable program header count: " + ElfProblem());
  }
  if (count == 0) return Refused("no program headers, so no loadable segment (an object file, not linked?)");
  if (header->e_phentsize != sizeof(Elf32_Phdr)) {
    return Refused(strf("program headers of %u bytes, expected %zu", header->e_phentsize, sizeof(Elf32_Phdr)));
  }
  const uint64_t tableEnd = uint64_t{header->e_phoff} + uint64_t{count} * sizeof(Elf32_Phdr);
  if (tableEnd > size) {
    return Refused(strf("truncated: the program headers at 0x%X..0x%llX lie past the end of the file (%zu bytes)",
                        header->e_phoff, static_cast<unsigned long long>(tableEnd - 1), size));
  }
  const Elf32_Phdr* table = elf32_getphdr(elf);
  if (!table) return Refused("unreadable program headers: " + ElfProblem());

  std::vector<Segment> segments;
  std::optional<std::optional<std::vector<uint64_t>>> sectionStarts;  // read when first needed
  for (std::size_t i = 0; i < count; ++i) {
    const Elf32_Phdr& p = table[i];
    if (p.p_type != PT_LOAD || p.p_filesz == 0) continue;  // .bss alone has no file bytes
    if (uint64_t{p.p_offset} + p.p_filesz > size) {
      return Refused(strf("segment %zu (file bytes 0x%X..0x%llX) lies past the end of the file (%zu bytes)", i,
                          p.p_offset, static_cast<unsigned long long>(uint64_t{p.p_offset} + p.p_filesz - 1),
                          size));
    }
    if (uint64_t{p.p_paddr} + p.p_filesz > 0x100000000ull) {
      return Refused(strf("segment %zu at 0x%08X (0x%X bytes) runs past the 32-bit address space", i, p.p_paddr,
                          p.p_filesz));
    }
    // A segment that maps the file's own headers (GNU ld does when the first section
    // does not start a page, e.g. behind a boot loader) holds no data before its first
    // section: neither the headers nor the padding after them are programmed.
    uint64_t skip = 0;
    if (p.p_offset < sizeof(Elf32_Ehdr)) {
      if (!sectionStarts) sectionStarts = SectionStarts(elf);
      skip = LeadingHeaderBytes(*sectionStarts, p, tableEnd);
    }
    if (skip >= p.p_filesz) continue;
    segments.push_back({i, static_cast<uint32_t>(p.p_paddr + skip), static_cast<uint32_t>(p.p_paddr + (p.p_filesz - 1)),
                        p.p_offset + skip});
  }
  if (segments.empty()) return Refused("no loadable segment holds data");
  std::sort(segments.begin(), segments.end(),
            [](const Segment& a, const Segment& b) { return a.address < b.address; });
  for (std::size_t i = 1; i < segments.size(); ++i) {
    const Segment& a = segments[i - 1];
    const Segment& b = segments[i];
    if (b.address <= a.last) {
      return Refused(strf("segments %zu and %zu overlap at 0x%08X..0x%08X", std::min(a.index, b.index),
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
      std::memcpy(buffer + (s0 - lo), raw + s.offset + (s0 - a), s1 - s0);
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
  return LoadSegments(reinterpret_cast<const char*>(data), size, baseAddress, buffer, capacity, start, end);
}

ObjResult ReadElf(const std::string& file, uint32_t baseAddress, uint8_t* buffer, std::size_t capacity,
                  uint32_t& start, uint32_t& end) {
  std::error_code ec;
  if (std::filesystem::is_directory(file, ec)) return Refused("cannot open: is a directory");
  errno = 0;
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return Refused("cannot open: " + ErrnoText(errno));
  struct stat st {};
  ObjResult r;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0) {
    // Mapped: an ELF file with its debugging sections is often many times its image.
    // Private and writable, as elf_memory's image is.
    const auto size = static_cast<std::size_t>(st.st_size);
    void* map = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE, fd, 0);
    if (map == MAP_FAILED) {
      r = Refused("cannot read the file: " + ErrnoText(errno));
    } else {
      r = LoadSegments(static_cast<const char*>(map), size, baseAddress, buffer, capacity, start, end);
      ::munmap(map, size);
    }
  } else {
    // A pipe or an empty file: read what comes.
    std::vector<char> data;
    char piece[65536];
    ssize_t n;
    while ((n = ::read(fd, piece, sizeof piece)) > 0) data.insert(data.end(), piece, piece + n);
    r = n < 0 ? Refused("read error: " + ErrnoText(errno))
              : LoadSegments(data.data(), data.size(), baseAddress, buffer, capacity, start, end);
  }
  ::close(fd);
  return r;
}

}  // namespace vx
