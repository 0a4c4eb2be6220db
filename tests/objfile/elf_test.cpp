// The ELF reader against what the GNU tools make of the same files: objcopy's binary
// and HEX for a GNU-linked program, readelf's program headers for any layout.
#include <elf.h>
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstring>
#include <thread>
#include <sstream>

#include "core/strf.h"
#include "tests/objfile/arm_elf.h"
#include "tests/objfile/objtest.h"

namespace vx::test {
namespace {

constexpr uint32_t kFlash = 0x08000000;

struct LoadSegment {
  uint32_t offset, paddr, filesz;
};

// The LOAD lines of `readelf -lW`, those with file bytes, in the order listed.
std::vector<LoadSegment> ReadelfSegments(const std::string& elf) {
  std::string out;
  EXPECT_EQ(RunCommand("arm-none-eabi-readelf -lW '" + elf + "'", out), 0) << out;
  std::vector<LoadSegment> segments;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    unsigned offset, vaddr, paddr, filesz, memsz;
    if (std::sscanf(line.c_str(), " LOAD 0x%x 0x%x 0x%x 0x%x 0x%x", &offset, &vaddr, &paddr, &filesz, &memsz) == 5 &&
        filesz > 0)
      segments.push_back({offset, paddr, filesz});
  }
  return segments;
}

std::vector<AddressRange> RangesOf(std::vector<LoadSegment> segments) {
  std::sort(segments.begin(), segments.end(), [](auto& a, auto& b) { return a.paddr < b.paddr; });
  std::vector<AddressRange> ranges;
  for (const LoadSegment& s : segments) ranges.push_back({s.paddr, s.paddr + s.filesz - 1});
  return ranges;
}

struct ElfRead : ::testing::Test {
  TempDir dir;
  std::string path(const std::string& name) const { return dir.Path(name); }
  std::string run(const std::string& command) {
    std::string out;
    EXPECT_EQ(RunCommand(command, out), 0) << command << "\n" << out;
    return out;
  }
};

std::string Replaced(std::string s, const std::string& from, const std::string& to) {
  const std::size_t at = s.find(from);
  if (at != std::string::npos) s.replace(at, from.size(), to);
  return s;
}

// At the flash start, and behind a 2 KiB boot loader: there ld maps the ELF header and
// program headers into the first segment (at 0x08000000), which must not be programmed.
TEST_F(ElfRead, GnuLayoutsLoadToTheBytesObjcopyWrites) {
  struct Row {
    const char* name;
    uint32_t origin;
  };
  for (const Row& row : {Row{"at the flash start", kFlash}, Row{"behind a boot loader", kFlash + 0x800}}) {
    SCOPED_TRACE(row.name);
    const std::string script = Replaced(kGnuLayout, "ORIGIN = 0x08000000", strf("ORIGIN = 0x%08X", row.origin));
    const std::string elf = BuildArmElf(dir.dir().string(), "app.elf", kArmProgram, script);
    ASSERT_FALSE(elf.empty());
    const std::vector<LoadSegment> listed = ReadelfSegments(elf);
    ASSERT_EQ(listed.size(), 3u);  // vectors and code, .data's initial values, .far
    EXPECT_EQ(listed[0].offset == 0, row.origin != kFlash) << "the first segment maps the headers";
    // objcopy's binary starts at the lowest load address and fills gaps with 0xFF here,
    // the erased flash the image is preset to.
    run("arm-none-eabi-objcopy -O binary --gap-fill 0xFF '" + elf + "' '" + path("app.bin") + "'");
    run("arm-none-eabi-objcopy -O ihex '" + elf + "' '" + path("app.hex") + "'");
    const std::vector<uint8_t> objcopied = ReadBytes(path("app.bin"));
    const uint32_t at = row.origin - kFlash;
    ASSERT_GT(objcopied.size(), 0x10000u - at);  // across the gap to the second flash region

    std::vector<uint8_t> image(128 * 1024, 0xFF);
    uint32_t start = 0, end = 0;
    const ObjResult r = ReadElf(elf, kFlash, image.data(), image.size(), start, end);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(std::all_of(image.begin(), image.begin() + at, [](uint8_t b) { return b == 0xFF; }));
    EXPECT_TRUE(std::equal(objcopied.begin(), objcopied.end(), image.begin() + at));
    EXPECT_TRUE(std::all_of(image.begin() + at + static_cast<long>(objcopied.size()), image.end(),
                            [](uint8_t b) { return b == 0xFF; }));
    EXPECT_EQ(start, row.origin);
    EXPECT_EQ(end, row.origin + objcopied.size() - 1);
    EXPECT_TRUE(r.dropped.empty()) << Ranges(r.dropped);
    std::vector<AddressRange> expected = RangesOf(listed);
    expected[0].first = row.origin;
    EXPECT_EQ(r.segments, expected);

    // .data's initial values follow the code in flash; .bss takes no bytes after them.
    const uint32_t data = r.segments[1].first - kFlash;
    EXPECT_EQ(std::vector<uint8_t>(image.begin() + data, image.begin() + data + 4),
              (std::vector<uint8_t>{0xA4, 0xA3, 0xA2, 0xA1}));
    EXPECT_EQ(r.segments[1].last - r.segments[1].first + 1, 11u);
    EXPECT_EQ(image[data + 11], 0xFF);

    // The HEX objcopy writes stores the same bytes over the same ranges.
    std::vector<uint8_t> fromHex(image.size(), 0xFF);
    uint32_t hexStart = 0, hexEnd = 0;
    const ObjResult h = ReadIntelHex(path("app.hex"), kFlash, fromHex.data(), fromHex.size(), hexStart, hexEnd);
    ASSERT_TRUE(h.ok) << h.message;
    EXPECT_EQ(r.stored, h.stored);
    EXPECT_TRUE(fromHex == image);

    // The same file from memory gives the same outcome.
    const std::vector<uint8_t> bytes = ReadBytes(elf);
    std::vector<uint8_t> again(image.size(), 0xFF);
    const ObjResult m = ParseElfImage(bytes.data(), bytes.size(), kFlash, again.data(), again.size(), start, end);
    EXPECT_TRUE(m.ok && m.stored == r.stored && m.segments == r.segments && again == image);
  }
}

// Sections decide which bytes of a segment are data: the linker's padding between two
// sections and the ELF headers mapped into a segment stay erased, as in the HEX file
// objcopy makes of the build. Without section headers the segments alone decide, and
// a segment that maps the headers cannot be read, since nothing says where its code
// begins.
TEST_F(ElfRead, SectionsDecideWhichBytesOfASegmentAreTaken) {
  struct Row {
    const char* name;
    const char* layout;
    uint32_t firstTaken;         // of the first segment
    AddressRange uncovered;      // what no section covers
    const char* withoutSections;  // the refusal; none: the segments are loaded whole
  };
  const Row rows[] = {
      {"padding between two sections", kPaddedLayout.c_str(), kFlash, {kFlash + 0x40, kFlash + 0xFF}, nullptr},
      {"headers mapped below the application", kHeadersMappedLayout, 0x08004000, {0x08003000, 0x08003FFF},
       "segment 0 (0x08003000..0x08004053) maps the file's ELF headers"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string elf = BuildArmElf(dir.dir().string(), "app.elf", kArmProgram, row.layout);
    ASSERT_FALSE(elf.empty());
    const std::vector<LoadSegment> listed = ReadelfSegments(elf);
    ASSERT_EQ(listed.size(), 3u);
    run("arm-none-eabi-objcopy -O ihex '" + elf + "' '" + path("app.hex") + "'");
    std::vector<uint8_t> fromHex(128 * 1024, 0xFF), image(128 * 1024, 0xFF);
    uint32_t start = 0, end = 0;
    const ObjResult h = ReadIntelHex(path("app.hex"), kFlash, fromHex.data(), fromHex.size(), start, end);
    ASSERT_TRUE(h.ok) << h.message;
    const ObjResult r = ReadElf(elf, kFlash, image.data(), image.size(), start, end);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_TRUE(image == fromHex);
    EXPECT_EQ(r.stored, h.stored) << Ranges(r.stored) << " against " << Ranges(h.stored);
    EXPECT_EQ(r.uncovered, std::vector<AddressRange>{row.uncovered}) << Ranges(r.uncovered);
    std::vector<AddressRange> segments = RangesOf(listed);
    segments[0].first = row.firstTaken;
    EXPECT_EQ(r.segments, segments) << Ranges(r.segments);

    ASSERT_TRUE(WriteWithoutSectionHeaders(elf, path("bare.elf")));
    std::vector<uint8_t> bare(128 * 1024, 0x5A);
    const ObjResult b = ReadElf(path("bare.elf"), kFlash, bare.data(), bare.size(), start, end);
    if (row.withoutSections) {
      EXPECT_FALSE(b.ok);
      EXPECT_NE(b.message.find(row.withoutSections), std::string::npos) << b.message;
      EXPECT_TRUE(b.stored.empty());
      EXPECT_TRUE(std::all_of(bare.begin(), bare.end(), [](uint8_t x) { return x == 0x5A; }));
      continue;
    }
    ASSERT_TRUE(b.ok) << b.message;
    EXPECT_EQ(b.segments, RangesOf(listed));
    EXPECT_TRUE(b.uncovered.empty()) << Ranges(b.uncovered);
    const std::vector<uint8_t> file = ReadBytes(elf);
    for (const LoadSegment& s : listed) {
      EXPECT_TRUE(std::equal(file.begin() + s.offset, file.begin() + s.offset + s.filesz,
                             bare.begin() + (s.paddr - kFlash)))
          << "segment at 0x" << std::hex << s.paddr;
    }
    EXPECT_EQ(bare[row.uncovered.first - kFlash], 0x00);  // the linker's fill, where the HEX file has nothing
  }
}

// A file that is no regular file (a pipe) is read whole first: the same outcome.
TEST_F(ElfRead, FromAPipe) {
  const std::string elf = BuildArmElf(dir.dir().string(), "app.elf", kArmProgram, kGnuLayout);
  ASSERT_FALSE(elf.empty());
  const std::string fifo = path("fifo.elf");
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const std::string bytes = ReadFile(elf);
  std::thread writer([&] { WriteFile(fifo, bytes); });
  std::vector<uint8_t> piped(128 * 1024, 0xFF), fromFile(128 * 1024, 0xFF);
  uint32_t start = 0, end = 0;
  const ObjResult p = ReadElf(fifo, kFlash, piped.data(), piped.size(), start, end);
  writer.join();
  const ObjResult f = ReadElf(elf, kFlash, fromFile.data(), fromFile.size(), start, end);
  ASSERT_TRUE(p.ok) << p.message;
  EXPECT_TRUE(p.stored == f.stored && p.segments == f.segments && piped == fromFile);
}

TEST_F(ElfRead, DataBeyondTheDestinationIsCountedNotStored) {
  const std::string elf = BuildArmElf(dir.dir().string(), "app.elf", kArmProgram, kGnuLayout);
  ASSERT_FALSE(elf.empty());
  // A destination from 0x08000010 to just before .far: the vector table's first bytes
  // fall below it, .far above it.
  constexpr std::size_t kCapacity = 0x10000 - 0x10;
  std::vector<uint8_t> image(kCapacity + 0x20, 0x5A);
  uint32_t start = 0, end = 0;
  const ObjResult r = ReadElf(elf, kFlash + 0x10, image.data(), kCapacity, start, end);
  ASSERT_TRUE(r.ok) << r.message;
  ASSERT_EQ(r.segments.size(), 3u);
  EXPECT_EQ(r.dropped, (std::vector<AddressRange>{{kFlash, kFlash + 0xF}, r.segments[2]}));
  EXPECT_EQ(r.stored, (std::vector<AddressRange>{{kFlash + 0x10, r.segments[1].last}}));
  EXPECT_EQ(start, kFlash + 0x10);
  EXPECT_EQ(end, r.segments[1].last);
  EXPECT_EQ(image[0], 0x21);  // the vector table's fifth word, 0x11111111 + 16, from its low byte
  EXPECT_TRUE(std::all_of(image.begin() + kCapacity, image.end(), [](uint8_t b) { return b == 0x5A; }));
}

TEST_F(ElfRead, LoadRegionLayoutFollowsTheSegmentsNotTheSections) {
  const std::string elf = BuildArmElf(dir.dir().string(), "region.axf", kArmProgram, kLoadRegionLayout);
  ASSERT_FALSE(elf.empty());
  const std::vector<LoadSegment> segments = ReadelfSegments(elf);
  ASSERT_EQ(segments.size(), 1u);
  // The section headers still place .data in RAM: objcopy's section view would put it there.
  EXPECT_NE(run("arm-none-eabi-readelf -SW '" + elf + "'").find(".data             PROGBITS        20000000"),
            std::string::npos);

  const std::vector<uint8_t> file = ReadBytes(elf);
  const LoadSegment& s = segments[0];
  ASSERT_LE(s.offset + s.filesz, file.size());
  std::vector<uint8_t> image(64 * 1024, 0xFF);
  uint32_t start = 0, end = 0;
  const ObjResult r = ReadElf(elf, kFlash, image.data(), image.size(), start, end);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(r.segments, RangesOf(segments));
  EXPECT_EQ(r.stored, RangesOf(segments));
  EXPECT_TRUE(std::equal(file.begin() + s.offset, file.begin() + s.offset + s.filesz,
                         image.begin() + (s.paddr - kFlash)));
  // The segment's last 11 bytes are .data's initial values, in flash.
  const uint32_t data = s.paddr + s.filesz - 11 - kFlash;
  EXPECT_EQ(std::vector<uint8_t>(image.begin() + data, image.begin() + data + 4),
            (std::vector<uint8_t>{0xA4, 0xA3, 0xA2, 0xA1}));
}

// Files that are refused whole: the reason, and not one byte stored.
TEST_F(ElfRead, RefusedFiles) {
  const std::string d = dir.dir().string();
  const std::string elf = BuildArmElf(d, "app.elf", kArmProgram, kGnuLayout);
  ASSERT_FALSE(elf.empty());
  const std::string whole = ReadFile(elf);
  const std::vector<LoadSegment> segments = ReadelfSegments(elf);
  ASSERT_FALSE(segments.empty());
  const LoadSegment& last = *std::max_element(segments.begin(), segments.end(),
                                              [](auto& a, auto& b) { return a.offset < b.offset; });

  // Big-endian: the same program from the same tools, asked for the other byte order.
  ASSERT_FALSE(BuildArmElf(d, "be.elf", kArmProgram, kGnuLayout, "-EB", "-EB").empty());
  // 64-bit: the host's own assembler and linker.
  WriteFile(path("x64.s"), ".text\n.globl _start\n_start: ret\n");
  run("as --64 '" + path("x64.s") + "' -o '" + path("x64.o") + "' && ld '" + path("x64.o") + "' -o '" +
      path("x64.elf") + "'");
  // 32-bit little-endian, but for another processor.
  WriteFile(path("x86.s"), ".text\n.globl _start\n_start: ret\n");
  run("as --32 '" + path("x86.s") + "' -o '" + path("x86.o") + "' && ld -m elf_i386 '" + path("x86.o") + "' -o '" +
      path("x86.elf") + "'");
  // Only .bss: one loadable segment, no file bytes.
  ASSERT_FALSE(BuildArmElf(d, "bss.elf", kArmProgram,
                           "SECTIONS { .bss 0x20000000 : { *(.bss) } /DISCARD/ : { *(*) } }")
                   .empty());
  // Two sections at overlapping addresses, which ld writes when told not to check.
  ASSERT_FALSE(BuildArmElf(d, "overlap.elf", kArmProgram,
                           "SECTIONS { .isr_vector 0x08000000 : { *(.isr_vector) } "
                           ".text 0x08000020 : { *(.text) *(.text.far) *(.data) } /DISCARD/ : { *(*) } }",
                           "", "--no-check-sections")
                   .empty());
  // .data's initial values placed in the padding between .isr_vector and .text of
  // one segment: the sections do not overlap, but the segments do.
  ASSERT_FALSE(BuildArmElf(d, "interleaved.elf", kArmProgram,
                           "PHDRS { text PT_LOAD; data PT_LOAD; }\n"
                           "SECTIONS { .isr_vector 0x08000000 : { *(.isr_vector) } :text "
                           ".text ALIGN(256) : { *(.text) } :text "
                           ".data 0x20000000 : AT(0x08000080) { *(.data) } :data /DISCARD/ : { *(*) } }")
                   .empty());
  // Section headers that describe no byte of the segment holding .far: it would be
  // dropped whole.
  std::string undescribed = whole;
  {
    Elf32_Ehdr eh;
    std::memcpy(&eh, undescribed.data(), sizeof eh);
    for (std::size_t i = 0; i < eh.e_shnum; ++i) {
      Elf32_Shdr sh;
      char* at = undescribed.data() + eh.e_shoff + i * sizeof sh;
      std::memcpy(&sh, at, sizeof sh);
      if (sh.sh_addr != 0x08010000) continue;
      sh.sh_flags &= ~static_cast<Elf32_Word>(SHF_ALLOC);
      std::memcpy(at, &sh, sizeof sh);
    }
  }
  ASSERT_NE(undescribed, whole);
  WriteFile(path("undescribed.elf"), undescribed);
  WriteFile(path("header.elf"), whole.substr(0, 40));
  WriteFile(path("table.elf"), whole.substr(0, 52 + 10));
  WriteFile(path("cut.elf"), whole.substr(0, last.offset + last.filesz - 1));
  // A loadable segment with more file bytes than memory bytes, which no linker writes.
  std::string shortMemory = whole;
  const auto word = [&](std::size_t at) {
    uint32_t v = 0;
    std::memcpy(&v, shortMemory.data() + at, 4);
    return v;
  };
  for (std::size_t i = 0, phoff = word(28); i < static_cast<uint8_t>(shortMemory[44]); ++i) {
    const std::size_t ph = phoff + i * 32;
    if (word(ph) != 1 || word(ph + 16) < 2) continue;  // PT_LOAD with file bytes
    const uint32_t memsz = word(ph + 16) - 1;
    std::memcpy(shortMemory.data() + ph + 20, &memsz, 4);
    break;
  }
  ASSERT_NE(shortMemory, whole);
  WriteFile(path("memsz.elf"), shortMemory);
  WriteFile(path("text.elf"), ":020000040800F2\n:00000001FF\n");
  WriteFile(path("empty.elf"), "");

  struct Row {
    const char* file;
    const char* reason;
  };
  const Row rows[] = {
      {"x64.elf", "64-bit ELF file for x86-64; only 32-bit ELF files are read"},
      {"be.elf", "big-endian ELF file"},
      {"x86.elf", "ELF file for Intel 80386, not for ARM"},
      {"undescribed.elf", "segment 2 (0x08010000..0x0801000B) holds file bytes, and no allocated section covers any"},
      {"header.elf", "truncated: the ELF header needs 52 bytes, the file has 40"},
      {"table.elf", "truncated: the program headers"},
      {"cut.elf", "lies past the end of the file"},
      {"bss.elf", "no loadable segment holds data"},
      {"app.elf.o", "no program headers"},  // assembled, never linked
      {"overlap.elf", "overlap at 0x08000020"},
      {"interleaved.elf", "segments 0 and 1 overlap at 0x08000080..0x0800008A"},
      {"memsz.elf", "more file bytes than memory bytes"},
      {"text.elf", "not an ELF file"},
      {"empty.elf", "not an ELF file"},
      {"missing.elf", "cannot open"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.file);
    std::vector<uint8_t> image(128 * 1024, 0x5A);
    uint32_t start = 0xDEADBEEF, end = 0xDEADBEEF;
    const ObjResult r = ReadElf(path(row.file), kFlash, image.data(), image.size(), start, end);
    EXPECT_FALSE(r.ok);
    EXPECT_NE(r.message.find(row.reason), std::string::npos) << r.message;
    EXPECT_TRUE(r.stored.empty() && r.segments.empty());
    EXPECT_TRUE(std::all_of(image.begin(), image.end(), [](uint8_t b) { return b == 0x5A; }));
    EXPECT_EQ(start, 0xDEADBEEF);
    EXPECT_EQ(end, 0xDEADBEEF);
  }
}

}  // namespace
}  // namespace vx::test
