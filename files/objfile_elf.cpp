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

// Bytes to take: file bytes of one PT_LOAD segment that allocated sections cover (the
// whole segment in a file without section headers).
struct Run {
  std::size_t segment;  // in the program header table, numbered from 0 as readelf lists them
  uint32_t address;     // p_paddr + the run's place in the segment
  uint32_t last;        // inclusive
  uint64_t offset;      // in the file
};

// File offsets from..to-1.
struct Span {
  uint64_t from;
  uint64_t to;
};

// A linker writes a few runs a segment; a file that falls apart into more is refused
// before its list of runs can grow with it.
constexpr std::size_t kMaxRuns = std::size_t{1} << 16;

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

// The file bytes of the allocated sections with contents (SHF_ALLOC, not SHT_NOBITS),
// ascending and merged, cut to the file's size; nullopt when the file has no section
// headers or none of them names such a section: the segments alone decide then.
std::optional<std::vector<Span>> SectionBytes(Elf* elf, std::size_t size) {
  std::vector<Span> spans;
  for (Elf_Scn* scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
    GElf_Shdr sh;
    if (!gelf_getshdr(scn, &sh)) continue;
    if (!(sh.sh_flags & SHF_ALLOC) || sh.sh_type == SHT_NOBITS || sh.sh_size == 0 || sh.sh_offset >= size) continue;
    spans.push_back({sh.sh_offset, std::min<uint64_t>(sh.sh_offset + sh.sh_size, size)});
  }
  if (spans.empty()) return std::nullopt;
  std::sort(spans.begin(), spans.end(), [](const Span& x, const Span& y) { return x.from < y.from; });
  std::vector<Span> merged;
  for (const Span& span : spans) {
    if (!merged.empty() && span.from <= merged.back().to) {
      merged.back().to = std::max(merged.back().to, span.to);
    } else {
      merged.push_back(span);
    }
  }
  return merged;
}

// The ranges left out, merged, without the addresses another segment's runs (ascending)
// provide.
std::vector<AddressRange> Uncovered(std::vector<AddressRange> left, const std::vector<Run>& runs) {
  std::sort(left.begin(), left.end(), [](const AddressRange& x, const AddressRange& y) { return x.first < y.first; });
  std::vector<AddressRange> out;
  auto run = runs.begin();
  auto add = [&](uint64_t first, uint64_t last) {
    if (!out.empty() && first <= uint64_t{out.back().last} + 1) {
      out.back().last = std::max(out.back().last, static_cast<uint32_t>(last));
    } else {
      out.push_back({static_cast<uint32_t>(first), static_cast<uint32_t>(last)});
    }
  };
  for (const AddressRange& l : left) {
    uint64_t at = l.first;
    while (run != runs.end() && run->last < at) ++run;
    for (auto r = run; r != runs.end() && r->address <= l.last && at <= l.last; ++r) {
      if (r->address > at) add(at, r->address - 1);
      at = std::max<uint64_t>(at, uint64_t{r->last} + 1);
    }
    if (at <= l.last) add(at, l.last);
  }
  return out;
}

// Where the ELF header and the program header table lie in the file.
struct Headers {
  uint64_t tableFrom;
  uint64_t tableTo;
  // Whether file bytes from..to-1 reach into them, and whether they hold nothing else.
  bool Touched(uint64_t from, uint64_t to) const {
    return from < sizeof(Elf32_Ehdr) || (from < tableTo && to > tableFrom);
  }
  bool Hold(uint64_t from, uint64_t to) const {
    const uint64_t headerTo = tableFrom <= sizeof(Elf32_Ehdr) ? std::max<uint64_t>(tableTo, sizeof(Elf32_Ehdr))
                                                               : sizeof(Elf32_Ehdr);
    return to <= headerTo || (from >= tableFrom && to <= tableTo);
  }
};

// The machines a build picked by mistake is most likely made for, by their ELF names.
std::string MachineName(unsigned machine) {
  switch (machine) {
    case EM_SPARC: return "SPARC";
    case EM_386: return "Intel 80386";
    case EM_68K: return "Motorola 68000";
    case EM_MIPS: return "MIPS";
    case EM_PPC: return "PowerPC";
    case EM_PPC64: return "64-bit PowerPC";
    case EM_S390: return "IBM S/390";
    case EM_SH: return "SuperH";
    case EM_IA_64: return "IA-64";
    case EM_X86_64: return "x86-64";
    case EM_AVR: return "AVR";
    case EM_MSP430: return "MSP430";
    case EM_XTENSA: return "Xtensa";
    case EM_AARCH64: return "AArch64";
    case EM_RISCV: return "RISC-V";
    case EM_LOONGARCH: return "LoongArch";
    default: return strf("machine %u", machine);
  }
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
  if (cls == ELFCLASS64) {
    // e_machine sits at the same place in both classes.
    const unsigned machine = data == ELFDATA2LSB ? static_cast<unsigned char>(raw[18]) | (static_cast<unsigned char>(raw[19]) << 8)
                                                 : (static_cast<unsigned char>(raw[18]) << 8) | static_cast<unsigned char>(raw[19]);
    return Failed("64-bit ELF file for " + MachineName(machine) + "; only 32-bit ELF files are read");
  }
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
    return Failed("ELF file for " + MachineName(headerCopy.e_machine) + ", not for ARM");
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

  // With section headers, the sections say which file bytes of a segment are data:
  // padding the linker put between sections and the file's own headers, which GNU ld
  // maps into the first segment when that does not start a page (an application
  // behind a boot loader), are not, and stay as they were, as in the HEX file
  // objcopy makes of the build.
  const std::optional<std::vector<Span>> sections = SectionBytes(elf, size);
  const Headers headers{phoff, tableEnd};
  std::vector<Run> runs;
  // Each segment from its first to its last byte taken, with its number.
  std::vector<std::pair<std::size_t, AddressRange>> taken;
  ObjResult r;
  auto leftOut = [&](uint64_t paddr, uint64_t from, uint64_t to) {
    if (from < to) r.uncovered.push_back({static_cast<uint32_t>(paddr), static_cast<uint32_t>(paddr + (to - from) - 1)});
  };
  for (std::size_t i = 0; i < count; ++i) {
    GElf_Phdr p;
    if (!gelf_getphdr(elf, static_cast<int>(i), &p)) {
      return Failed(strf("unreadable program header %zu: ", i) + ElfProblem());
    }
    if (p.p_type != PT_LOAD || p.p_filesz == 0) continue;  // .bss alone has no file bytes
    const uint64_t offset = p.p_offset, paddr = p.p_paddr, filesz = p.p_filesz;  // each below 4 GiB
    const uint64_t to = offset + filesz;
    if (to > size) {
      return Failed(strf("segment %zu (file bytes 0x%llX..0x%llX) lies past the end of the file (%zu bytes)", i,
                          static_cast<unsigned long long>(offset), static_cast<unsigned long long>(to - 1), size));
    }
    if (filesz > p.p_memsz) {
      return Failed(strf("segment %zu has more file bytes than memory bytes (0x%llX, 0x%llX)", i,
                          static_cast<unsigned long long>(filesz), static_cast<unsigned long long>(p.p_memsz)));
    }
    if (paddr + filesz > 0x100000000ull) {
      return Failed(strf("segment %zu at 0x%08llX (0x%llX bytes) runs past the 32-bit address space", i,
                          static_cast<unsigned long long>(paddr), static_cast<unsigned long long>(filesz)));
    }
    const auto segmentText = [&] {
      return strf("segment %zu (0x%08llX..0x%08llX)", i, static_cast<unsigned long long>(paddr),
                  static_cast<unsigned long long>(paddr + filesz - 1));
    };
    if (!sections) {
      // Only the segments tell: a segment that maps the headers holds them, then
      // padding, then code, and nothing says where the code begins.
      if (headers.Hold(offset, to)) {
        leftOut(paddr, offset, to);
        continue;
      }
      if (headers.Touched(offset, to)) {
        return Failed(segmentText() +
                      " maps the file's ELF headers, and without section headers its code cannot be told from "
                      "the headers and the padding after them (load the file as the linker wrote it, with its section headers)");
      }
      runs.push_back({i, static_cast<uint32_t>(paddr), static_cast<uint32_t>(paddr + filesz - 1), offset});
      taken.push_back({i, {runs.back().address, runs.back().last}});
      continue;
    }
    const std::size_t before = runs.size();
    uint64_t at = offset;  // the first byte not yet placed
    auto span = std::upper_bound(sections->begin(), sections->end(), offset,
                                 [](uint64_t o, const Span& x) { return o < x.to; });
    for (; span != sections->end() && span->from < to; ++span) {
      const uint64_t from = std::max(span->from, offset), until = std::min(span->to, to);
      leftOut(paddr + (at - offset), at, from);
      if (runs.size() == kMaxRuns) {
        return Failed(strf("the sections divide the loadable segments into more than %zu runs of bytes", kMaxRuns));
      }
      runs.push_back({i, static_cast<uint32_t>(paddr + (from - offset)), static_cast<uint32_t>(paddr + (until - offset) - 1),
                      from});
      at = until;
    }
    leftOut(paddr + (at - offset), at, to);
    if (runs.size() > before) {
      taken.push_back({i, {runs[before].address, runs.back().last}});
    } else if (!headers.Hold(offset, to)) {
      // A segment that no section describes would be dropped whole: say so instead.
      return Failed(segmentText() + " holds file bytes, and no allocated section covers any of them");
    }
  }
  if (runs.empty()) return Failed("no loadable segment holds data");
  // Segments whose bytes interleave (one's in another's padding) are refused as
  // overlapping ones are: no linker writes them.
  std::sort(taken.begin(), taken.end(), [](const auto& x, const auto& y) { return x.second.first < y.second.first; });
  for (std::size_t i = 1; i < taken.size(); ++i) {
    const auto& [one, a] = taken[i - 1];
    const auto& [other, b] = taken[i];
    if (b.first <= a.last) {
      return Failed(strf("segments %zu and %zu overlap at 0x%08X..0x%08X", std::min(one, other), std::max(one, other),
                          b.first, std::min(a.last, b.last)));
    }
  }
  for (const auto& segment : taken) r.segments.push_back(segment.second);
  std::sort(runs.begin(), runs.end(), [](const Run& x, const Run& y) { return x.address < y.address; });
  r.uncovered = Uncovered(std::move(r.uncovered), runs);

  // Ascending and disjoint: the stored and dropped parts come out merged by appending.
  r.any = true;
  const uint64_t lo = base;
  const uint64_t hi = lo + (buffer ? capacity : 0);  // exclusive; may lie past 4 GiB
  std::vector<AddressRange> dropped;
  for (const Run& s : runs) {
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
