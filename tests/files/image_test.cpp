/*
 * Checks loading firmware files into the console's memory image, the sums and log lines reported
 * about it, and saving its flash window to disk. The extension selects the reader. An accepted
 * file changes the image, file range, checksums and labels together, while a refused one must
 * leave them alone, which the tests check by comparing snapshots. The exception is a load that is
 * allowed to erase the image on refusal. Expected bytes come from literals, from a direct parse of
 * the same records or from objcopy, and expected sums from plain reference loops or hand-worked
 * constants.
 */
#include "files/image.h"

#include <algorithm>

#include <gtest/gtest.h>

#include "core/intconv.h"
#include "files/objfile.h"
#include "link/configblock.h"
#include "fixture.h"
#include "tests/objfile/arm_elf.h"
#include "tests/objfile/size_limit.h"

namespace vx {
namespace {

using testing::ChooseChipInDialog;
using testing::Counting;
using testing::FakeConsole;
using testing::HexFile;
using testing::HexRecord;
using testing::ReadBytes;
using testing::ReferenceAcc;
using testing::ReferenceCrc;
using testing::SrecFile;
using testing::TempFolder;
using testing::WriteBytes;
using testing::WriteText;

// Address of image offset 0: offset 0x10 in the image stands for 0x08000010 in a file.
constexpr uint32_t kFlash = 0x08000000;

// As c refers into fake, fake must be declared first. The chip chosen has 128 KB of flash, so its
// window ends at 0x0801FFFF, while the image reaches on to 0x083FFFFF.
struct Loading : ::testing::Test {
  TempFolder dir;
  FakeConsole fake;
  Console& c = fake.console;

  void SetUp() override { ChooseChipInDialog(fake, "AT32F403CBT6"); }  // 128 KB

  // Writes one data record between an address record and an end record and returns the path, ready
  // for LoadObjectFile. A second call with the same name replaces the file.
  std::string hexFile(const std::string& name, uint32_t address, const std::vector<uint8_t>& data) {
    const std::string path = dir.path(name);
    WriteText(path, HexFile(address, data));
    return path;
  }

  // Counts log lines that contain the text; a line holding it twice counts once.
  std::size_t logCount(const std::string& part) const {
    std::size_t n = 0;
    for (const auto& line : c.infoLog) n += line.find(part) != std::string::npos ? 1 : 0;
    return n;
  }
};

TEST_F(Loading, ReportImageSumsLines) {
  // Starts from 0xFF everywhere so that the two bytes set below are the whole difference, and the
  // sum can be worked out by hand.
  c.images.memory.Reset(0xFF);
  c.images.memory[0] = 0x01;
  c.images.memory[0x80] = 0x11;
  c.values.imageFromObjectFile = true;
  // The range is set by hand, without a load. It spans 256 bytes, so the file sum covers less than
  // the flash sums, which run over all 128 KB.
  c.values.fileStart = kFlash;
  c.values.fileEnd = kFlash + 0xFF;
  c.infoLog.clear();
  ReportImageSums(c, c.chip.flashStart, c.chip.flashEnd);

  const uint16_t crc = ReferenceCrc(c.images.memory.data(), 128 * 1024);
  const uint16_t acc = ReferenceAcc(c.images.memory.data(), 128 * 1024);
  const uint16_t file = ReferenceAcc(c.images.memory.data(), 256);
  // 0x20000 bytes of 0xFF add up to 0x1FE0000, whose low 16 bits are 0. The two changed bytes
  // lower that by 0xFE + 0xEE = 0x1EC, and negating the result gives 0x01EC back.
  ASSERT_EQ(acc, 0x01EC);  // 0xFE + 0xEE less than all 0xFF
  const std::string sep = "...........................................";
  // The complete report in order. Its addresses are printed without leading zeros, 0x8000000 and
  // not 0x08000000.
  const std::vector<std::string> expected = {
      sep,
      "> 12:34:56 目标Flash首地址 = 0x8000000.",
      "> 12:34:56 目标Flash尾地址 = 0x801FFFF.",
      sep,
      "> 12:34:56 目标文件首地址 = 0x8000000.",
      "> 12:34:56 目标文件尾地址 = 0x80000FF.",
      sep,
      strf("> 12:34:56 主 Flash CRC CheckSum = 0x%04X", crc),
      "> 12:34:56 主 Flash ACC CheckSum = 0x01EC",
      sep,
  };
  EXPECT_EQ(c.infoLog, expected);
  EXPECT_EQ(c.sums.flashCrc, crc);
  EXPECT_EQ(c.sums.flashSum, 0x01EC);
  EXPECT_EQ(c.sums.fileSum, file);
  // Panel 0 shows the sum over the file's range and panel 1 the sum over the flash window.
  EXPECT_EQ(c.controls.statusPanel[0], strf("文件校验和：0x%04X", file));
  EXPECT_EQ(c.controls.statusPanel[1], "芯片校验和：0x01EC");
}

// With a nonzero eepSize the report gains a block of two address lines, and without an object file
// it drops the file's block. The total is again ten lines.
TEST_F(Loading, ReportImageSumsWithOtpAreaAndWithoutFileRange) {
  c.chip.eepSize = 512;
  c.values.imageFromObjectFile = false;
  c.infoLog.clear();
  ReportImageSums(c, kFlash, kFlash + 15);
  ASSERT_EQ(c.infoLog.size(), 10u);
  EXPECT_EQ(c.infoLog[3], "...........................................");
  EXPECT_EQ(c.infoLog[4], "> 12:34:56 目标EEP Data首地址 = 0x8080000.");
  EXPECT_EQ(c.infoLog[5], "> 12:34:56 目标EEP Data尾地址 = 0x8080FFF.");
  EXPECT_EQ(c.infoLog[6], "...........................................");
  // The length counts bytes, not characters: the Chinese character takes three bytes in UTF-8. The
  // sum's value is left out of the comparison.
  EXPECT_EQ(c.infoLog[7].substr(0, 36), "> 12:34:56 主 Flash CRC CheckSum = ");
}

TEST_F(Loading, LoadObjectFileReadsAndReports) {
  const std::string path = hexFile("app.HeX", kFlash + 0x10, {1, 2, 3, 4});
  // Zeros here let the later check for 0xFF show that a new load presets the OTP image too.
  c.images.otp.fill(0x00);
  ASSERT_TRUE(LoadObjectFile(c, path, false));
  EXPECT_TRUE(c.values.imageLoaded);
  EXPECT_TRUE(c.values.imageFromObjectFile);
  EXPECT_EQ(c.values.fileStart, kFlash + 0x10);
  EXPECT_EQ(c.values.fileEnd, kFlash + 0x13);
  // The byte just before the data and the last byte of the image are both 0xFF, so the preset
  // reaches beyond the file's range.
  EXPECT_EQ(c.images.memory[0x0F], 0xFF);  // preset
  EXPECT_EQ(c.images.memory[0x10], 1);
  EXPECT_EQ(c.images.memory[0x13], 4);
  EXPECT_EQ(c.images.memory[c.images.memory.size() - 1], 0xFF);
  EXPECT_EQ(c.images.otp[4095], 0xFF);
  EXPECT_EQ(c.controls.productNameText, "app.HeX");
  EXPECT_EQ(c.controls.statusPanel[2], path);
  EXPECT_EQ(c.controls.page, Page::ChipSetting);
  // The range becomes the whole flash window and not the four bytes of the file.
  EXPECT_EQ(c.chip.rangeStart, kFlash);
  EXPECT_EQ(c.chip.rangeEnd, 0x0801FFFFu);
  EXPECT_EQ(c.sums.fileSum, static_cast<uint16_t>(0x10000 - 10));
  ASSERT_FALSE(fake.view.flashRebuilds.empty());
  EXPECT_EQ(fake.view.flashRebuilds.back(), std::make_pair(kFlash, 0x0801FFFFu));
  // The load line comes after the read and before the report.
  const std::string loaded = "> 12:34:56 File \"" + path + "\" has been loaded!";
  auto it = std::find(c.infoLog.begin(), c.infoLog.end(), loaded);
  // Both checks come before the dereference below, since the load line could be absent or the last
  // one.
  ASSERT_NE(it, c.infoLog.end());
  ASSERT_NE(it + 1, c.infoLog.end());
  EXPECT_EQ(*(it + 1), "...........................................");
}

TEST_F(Loading, ObjectFormatByExtension) {
  struct Row {
    const char* path;
    ObjectFormat format;
  };
  // What follows the last dot counts, without regard to case, so "app.axf.bak" is refused and the
  // dot in "dir.hex/app" belongs to the folder. "s19bak" passes as an S-record name although it
  // goes on after the digits; "hexa" and "elf1" do not pass for HEX and ELF.
  const Row rows[] = {
      {"app.hex", ObjectFormat::Hex},     {"APP.HEX", ObjectFormat::Hex},    {"a.b.Hex", ObjectFormat::Hex},
      {"app.s19", ObjectFormat::Srec},    {"app.S10", ObjectFormat::Srec},   {"app.s19bak", ObjectFormat::Srec},
      {"app.srec", ObjectFormat::Srec},   {"app.S28", ObjectFormat::Srec},   {"app.s37", ObjectFormat::Srec},
      {"app.mot", ObjectFormat::Srec},    {"app.bin", ObjectFormat::Bin},    {"APP.Bin", ObjectFormat::Bin},
      {"app.txt", ObjectFormat::None},    {"app", ObjectFormat::None},       {"app.", ObjectFormat::None},
      {"app.s1", ObjectFormat::None},     {"app.s1x", ObjectFormat::None},   {"app.hexa", ObjectFormat::None},
      {"dir.hex/app", ObjectFormat::None}, {"app.s38", ObjectFormat::None},
      {"app.elf", ObjectFormat::Elf},     {"APP.AXF", ObjectFormat::Elf},    {"app.Out", ObjectFormat::Elf},
      {"app.o", ObjectFormat::None},      {"app.elf1", ObjectFormat::None},  {"app.axf.bak", ObjectFormat::None},
  };
  for (const Row& row : rows) EXPECT_EQ(ObjectFormatOf(row.path), row.format) << row.path;
}

TEST_F(Loading, SrecordExtensionsLoad) {
  // The same S3 text is written under each name. The extension selects S-records as a family and
  // does not limit the address width, so S3 records load from a ".s19" file too.
  for (const char* name : {"a.s19", "b.mot", "c.SREC", "d.s37", "e.s28"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.path(name);
    WriteText(path, SrecFile(kFlash + 0x100, {0xAA, 0xBB}));
    ASSERT_TRUE(LoadObjectFile(c, path, false));
    EXPECT_EQ(c.images.memory[0x100], 0xAA);
    EXPECT_EQ(c.images.memory[0x101], 0xBB);
    EXPECT_EQ(c.values.fileEnd, kFlash + 0x101);
  }
}

// Everything a refused file must leave as it was.
struct Snapshot {
  // A copy of the whole image, so a change at any offset is found, not just one near the file's
  // data.
  std::vector<uint8_t> memory;
  std::array<uint8_t, kOtpImageSize> otp;
  std::array<uint8_t, kOptionByteImageSize> optionBytes;
  uint8_t imageLoaded, imageFromObjectFile;
  uint32_t fileStart, fileEnd, binOffset, rangeStart, rangeEnd;
  uint16_t flashCrc, flashSum, fileSum;
  std::string productNameText;
  std::array<std::string, 4> panels;

  // Copies the values so that later changes to the console do not reach the snapshot. The log is
  // left out because a refusal adds a line to it.
  explicit Snapshot(const Console& c)
      : memory(c.images.memory.begin(), c.images.memory.end()),
        otp(c.images.otp),
        optionBytes(c.images.optionBytes),
        imageLoaded(c.values.imageLoaded),
        imageFromObjectFile(c.values.imageFromObjectFile),
        fileStart(c.values.fileStart),
        fileEnd(c.values.fileEnd),
        binOffset(c.values.binOffset),
        rangeStart(c.chip.rangeStart),
        rangeEnd(c.chip.rangeEnd),
        flashCrc(c.sums.flashCrc),
        flashSum(c.sums.flashSum),
        fileSum(c.sums.fileSum),
        productNameText(c.controls.productNameText),
        panels(c.controls.statusPanel) {}
  // The defaulted comparison covers each member. A field added above joins it by itself but must
  // also be filled in the constructor.
  bool operator==(const Snapshot&) const = default;
};

// A build straight from the linker loads as the HEX objcopy makes of it: the same
// bytes, file range and checksums, whichever of the three ELF names it carries.
TEST_F(Loading, ElfLoadsAsItsObjcopyHex) {
  // Linked under a name without extension, then copied below to the three names under test.
  const std::string elf = vx::test::BuildArmElf(dir.path(""), "build", vx::test::kArmProgram, vx::test::kGnuLayout);
  ASSERT_FALSE(elf.empty());
  std::string out;
  const std::string hex = dir.path("fw.hex");
  // Needs arm-none-eabi-objcopy on the search path. Its output is shown if it fails.
  ASSERT_EQ(vx::test::RunCommand("arm-none-eabi-objcopy -O ihex '" + elf + "' '" + hex + "'", out), 0) << out;
  ASSERT_TRUE(LoadObjectFile(c, hex, false));
  // Keeps the outcome of the HEX load, because the loads that follow overwrite the image, the file
  // range and the sums.
  const std::vector<uint8_t> fromHex(c.images.memory.begin(), c.images.memory.end());
  const uint32_t start = c.values.fileStart, end = c.values.fileEnd;
  const Checksums sums = c.sums;
  EXPECT_EQ(start, kFlash);
  EXPECT_EQ(end, 0x0801000Bu);  // the last byte of .far

  for (const char* name : {"fw.elf", "FW.AXF", "fw.Out"}) {
    SCOPED_TRACE(name);
    const std::string path = dir.path(name);
    std::filesystem::copy_file(elf, path, std::filesystem::copy_options::overwrite_existing);
    // Wipes the previous result, so that an ELF load storing too little cannot pass on bytes left
    // behind. The zeros also prove the preset to 0xFF between the segments.
    c.images.memory.Reset(0x00);
    c.infoLog.clear();
    ASSERT_TRUE(LoadObjectFile(c, path, false));
    EXPECT_TRUE(std::equal(fromHex.begin(), fromHex.end(), c.images.memory.begin()));
    EXPECT_EQ(c.values.fileStart, start);
    EXPECT_EQ(c.values.fileEnd, end);
    EXPECT_EQ(c.sums.flashCrc, sums.flashCrc);
    EXPECT_EQ(c.sums.flashSum, sums.flashSum);
    EXPECT_EQ(c.sums.fileSum, sums.fileSum);
    EXPECT_EQ(c.controls.productNameText, name);
    // Right after the load line: the segments taken, so the vector table, the code,
    // .data's initial values and .far can be seen to have arrived.
    ASSERT_GE(c.infoLog.size(), 2u);
    EXPECT_EQ(c.infoLog[0], "> 12:34:56 File \"" + path + "\" has been loaded!");
    // The 107 bytes are the three ranges added up: 0x54 = 84, then 11, then 12.
    EXPECT_EQ(c.infoLog[1],
              "> 12:34:56 ELF: 3 loadable segments taken (107 bytes), 0x08000000..0x0801000B: "
              "0x08000000..0x08000053, 0x08000054..0x0800005E, 0x08010000..0x0801000B");
  }
}

// A file of many segments: the log line names the first eight and counts the rest.
TEST_F(Loading, ElfLogLineOfManySegments) {
  std::string source, phdrs, sections;
  // Each round adds a two-byte section and a PT_LOAD header of its own, placed 0x100 apart. Named
  // headers keep the ten segments separate in the ELF file. The doubled percent sign is for strf,
  // which turns it into one.
  for (int i = 0; i < 10; ++i) {
    source += strf(".section .s%d,\"a\",%%progbits\n.byte %d, %d\n", i, i, i);
    phdrs += strf("p%d PT_LOAD; ", i);
    sections += strf(".s%d 0x%08X : { *(.s%d) } :p%d\n", i, kFlash + 0x100 * i, i, i);
  }
  const std::string elf = vx::test::BuildArmElf(dir.path(""), "ten.elf", source,
                                                "PHDRS { " + phdrs + "}\nSECTIONS {\n" + sections + "}\n");
  ASSERT_FALSE(elf.empty());
  c.infoLog.clear();
  ASSERT_TRUE(LoadObjectFile(c, elf, false));
  ASSERT_GE(c.infoLog.size(), 2u);
  std::string listed;
  // Builds the eight ranges the log names. The comma is left out before the first; segment 1, for
  // example, gives 0x08000100..0x08000101.
  for (int i = 0; i < 8; ++i) listed += strf("%s 0x%08X..0x%08X", i ? "," : "", kFlash + 0x100 * i, kFlash + 0x100 * i + 1);
  EXPECT_EQ(c.infoLog[1], "> 12:34:56 ELF: 10 loadable segments taken (20 bytes), 0x08000000..0x08000901:" + listed +
                              ", and 2 more");
  // The tenth segment appears in the log just as part of "2 more", yet its data must have been
  // loaded.
  EXPECT_EQ(c.images.memory[0x900], 9);
}

// Padding between sections is not loaded, and the log says so beside the segments.
TEST_F(Loading, ElfLogNamesTheBytesNoSectionCovers) {
  const std::string elf = vx::test::BuildArmElf(dir.path(""), "padded.elf", vx::test::kArmProgram,
                                                vx::test::kPaddedLayout);
  ASSERT_FALSE(elf.empty());
  c.infoLog.clear();
  ASSERT_TRUE(LoadObjectFile(c, elf, false));
  ASSERT_GE(c.infoLog.size(), 3u);
  // The ranges are those of the segments, but the byte count leaves the padding out: the first
  // spans 276 bytes, of which 192 are skipped, and 84 + 11 + 12 is 107.
  EXPECT_EQ(c.infoLog[1], "> 12:34:56 ELF: 3 loadable segments taken (107 bytes), 0x08000000..0x0801000B: "
                          "0x08000000..0x08000113, 0x08000114..0x0800011E, 0x08010000..0x0801000B");
  EXPECT_EQ(c.infoLog[2], "> 12:34:56 ELF: 192 bytes of the segments lie in no section (ELF headers, linker "
                          "padding) and have not been loaded: 0x08000040..0x080000FF");
  // The skipped bytes keep the preset 0xFF instead of taking the padding found in the file.
  EXPECT_TRUE(std::all_of(c.images.memory.begin() + 0x40, c.images.memory.begin() + 0x100,
                          [](uint8_t b) { return b == 0xFF; }));
}

// What a HEX file holds beyond its records is named: a second file after the end
// record (cat boot.hex app.hex) is not loaded, but said; a byte-order mark is skipped.
TEST_F(Loading, WhatAFileSkipsIsSaid) {
  const std::string both = dir.path("both.hex");
  WriteText(both, HexFile(kFlash, {1, 2, 3}) + HexFile(kFlash + 0x4000, {4, 5}));
  const std::string marked = dir.path("marked.hex");
  WriteText(marked, "\xEF\xBB\xBF" + HexFile(kFlash, {6}));
  c.infoLog.clear();
  ASSERT_TRUE(LoadObjectFile(c, both, false));
  EXPECT_EQ(c.images.memory[0], 1);
  EXPECT_EQ(c.images.memory[0x4000], 0xFF);
  EXPECT_TRUE(fake.logHas("> 12:34:56 File \"" + both +
                          "\": line 4 and the lines after it follow the end record (line 3) and have not been "
                          "loaded!"));
  ASSERT_TRUE(LoadObjectFile(c, marked, false));
  EXPECT_EQ(c.images.memory[0], 6);
  EXPECT_TRUE(fake.logHas("> 12:34:56 File \"" + marked +
                          "\" begins with a UTF-8 byte-order mark, which has been skipped."));
  // The log was not cleared between the two loads, so a count of one shows that the second file
  // raised no such warning.
  EXPECT_EQ(logCount("end record"), 1u);
}

TEST_F(Loading, ElfLoadMoreAndRefusedElf) {
  const std::string elf = vx::test::BuildArmElf(dir.path(""), "fw.elf", vx::test::kArmProgram, vx::test::kGnuLayout);
  ASSERT_FALSE(elf.empty());
  // 0x8000 lies in the gap between the ELF's second segment, which ends at 0x5E, and its third at
  // 0x10000. Loading the ELF on top must leave these bytes alone.
  ASSERT_TRUE(LoadObjectFile(c, hexFile("a.hex", kFlash + 0x8000, {1, 2, 3}), false));
  ASSERT_TRUE(LoadObjectFile(c, elf, true));
  EXPECT_EQ(c.images.memory[0x8000], 1);  // kept: the ELF has nothing there
  EXPECT_EQ(c.images.memory[0x54], 0xA4);  // .data's first initial value
  // The range now describes the ELF alone, while the product name stays with the file loaded
  // first.
  EXPECT_EQ(c.values.fileStart, kFlash);
  EXPECT_EQ(c.controls.productNameText, "a.hex");

  const std::string cut = dir.path("cut.axf");
  const std::vector<uint8_t> bytes = ReadBytes(elf);
  // 0x2004 is 8196 bytes. The second segment begins at file offset 0x2000 and needs 11 bytes, of
  // which four remain. Messages count segments from 0, so it is called segment 1.
  WriteBytes(cut, std::vector<uint8_t>(bytes.begin(), bytes.begin() + 0x2004));  // into the second segment
  c.infoLog.clear();
  // Taken after the successful loads, so the snapshot holds real data that a careless preset or a
  // partly stored segment would destroy.
  const Snapshot before(c);
  fake.view.information.clear();
  EXPECT_FALSE(LoadObjectFile(c, cut, true));
  EXPECT_TRUE(Snapshot(c) == before);
  ASSERT_EQ(fake.view.information.size(), 1u);
  EXPECT_EQ(fake.view.information[0], "File \"" + cut +
                                          "\" has not been loaded: segment 1 (file bytes 0x2000..0x200A) lies past "
                                          "the end of the file (8196 bytes)");
  EXPECT_EQ(c.infoLog, std::vector<std::string>{"> 12:34:56 " + fake.view.information[0]});
}

TEST_F(Loading, RefusedFilesChangeNothing) {
  struct Row {
    const char* name;
    std::string text;
    const char* problem;  // part of the message
  };
  const std::string ela = HexRecord(4, 0, {0x08, 0x00});
  // Each file fails for one reason. The data record of sum.hex adds up to 0x0E and needs F2, not
  // F3; type.hex has a correct checksum but an unknown record type; short.hex announces four data
  // bytes and breaks off. An empty problem text matches any message, so for those two rows just
  // the path in the message and the refusal are tested.
  const Row rows[] = {
      {"sum.hex", ela + ":0400000001020304F3\n" + HexRecord(1, 0, {}), "line 2"},
      {"syntax.hex", ela + ":04000000010203zzF2\n" + HexRecord(1, 0, {}), "line 2"},
      {"type.hex", ela + HexRecord(6, 0, {}) + HexRecord(1, 0, {}), "line 2"},
      {"short.hex", ela + ":04000000010203\n" + HexRecord(1, 0, {}), "line 2"},
      {"noend.hex", ela + HexRecord(0, 0, {9, 9}), ""},
      {"empty.bin", "", ""},
      {"bad.s19", "S1050000AABB00\nS9030000FC\n", "line 1"},
      {"app.txt", HexFile(kFlash, {9, 9}), "extension"},
      {"app", HexFile(kFlash, {9, 9}), "extension"},
      {"text.elf", HexFile(kFlash, {9, 9}), "not an ELF file"},
      // Nothing that could be stored: refused like the empty binary file.
      {"outside.hex", HexFile(0x20000000, {9, 9}),
       "none of its data lie in the memory image 0x08000000..0x083FFFFF (the first lie at 0x20000000..0x20000001)"},
      {"below.s19", SrecFile(0x07FFFFF0, {1, 2, 3}), "none of its data lie in the memory image"},
      {"end-only.hex", HexRecord(1, 0, {}), "it holds no data"},
      {"end-only.s19", "S70500000000FA\n", "it holds no data"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Puts a good file in first, so the image, range, sums and labels hold values that could be
    // lost.
    ASSERT_TRUE(LoadObjectFile(c, hexFile("good.hex", kFlash, {5, 6, 7}), false));
    const Snapshot before(c);
    const std::string path = dir.path(row.name);
    WriteText(path, row.text);
    fake.view.information.clear();
    // Answers the offset question for empty.bin, so that it is refused for having no data and not
    // because the dialog was cancelled.
    fake.view.binOffsetAnswer = "0x08000000";
    // The log keeps growing over the rows, so the refusal is measured as one line more than
    // before.
    const std::size_t lines = c.infoLog.size();

    EXPECT_FALSE(LoadObjectFile(c, path, false));
    EXPECT_TRUE(Snapshot(c) == before);
    ASSERT_EQ(fake.view.information.size(), 1u);
    EXPECT_NE(fake.view.information[0].find("\"" + path + "\""), std::string::npos) << fake.view.information[0];
    EXPECT_NE(fake.view.information[0].find(row.problem), std::string::npos) << fake.view.information[0];
    ASSERT_EQ(c.infoLog.size(), lines + 1);
    EXPECT_EQ(c.infoLog.back(), "> 12:34:56 " + fake.view.information[0]);
    EXPECT_EQ(logCount("\"" + path + "\" has been loaded!"), 0u);
  }
}

// A load writes the bytes its file stored and nothing else: over an image of noise, a
// new image is those bytes on 0xFF, "load more" those bytes on the old image, each
// equal to reading the whole file into a copy of the image. Records out of order,
// with gaps, one past the flash window and one beyond the image.
TEST_F(Loading, LoadsWriteExactlyWhatTheFileStores) {
  // The records cover offsets 0x1FFF0..0x1FFFF, 0x100..0x102, 0, 0x104, 0x20000..0x20001 and
  // 0x400000..0x400001. Offset 0x103 is a one-byte gap, the fifth record lies just past the 128 KB
  // flash and the last just past the image.
  const std::string text = HexRecord(4, 0, {0x08, 0x01}) + HexRecord(0, 0xFFF0, Counting(16, 0x30)) +
                           HexRecord(4, 0, {0x08, 0x00}) + HexRecord(0, 0x0100, {1, 2, 3}) +
                           HexRecord(0, 0x0000, {9}) + HexRecord(0, 0x0104, {4}) +
                           HexRecord(4, 0, {0x08, 0x02}) + HexRecord(0, 0x0000, {0xC0, 0xDB}) +
                           HexRecord(4, 0, {0x08, 0x40}) + HexRecord(0, 0x0000, {7, 7}) + HexRecord(1, 0, {});
  const std::string path = dir.path("gaps.hex");
  WriteText(path, text);
  for (const bool more : {false, true}) {
    SCOPED_TRACE(more ? "load more" : "new image");
    uint32_t x = 77;
    // Fixed-seed noise, the same on every run. The unsigned multiplication wraps by definition,
    // and the top byte is the one used. A byte that the load wrongly keeps or overwrites is very
    // likely to differ.
    for (uint8_t& b : c.images.memory) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
    std::vector<uint8_t> expected(kMemoryImageSize, 0xFF);
    // With "load more" the old noise is the background; otherwise it is 0xFF.
    if (more) expected.assign(c.images.memory.begin(), c.images.memory.end());
    uint32_t start = 0, end = 0;
    // Parses the same text straight into the expected array, which changes just the bytes the
    // records give.
    ASSERT_TRUE(ParseHexText(text, kFlash, expected.data(), expected.size(), start, end).ok);

    ASSERT_TRUE(LoadObjectFile(c, path, more));
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), c.images.memory.begin()));
    EXPECT_EQ(c.values.fileStart, kFlash);
    // The records at 0x08400000 are not stored and so do not extend the range. It ends with the
    // pair past the flash window, which was stored.
    EXPECT_EQ(c.values.fileEnd, 0x08020001u);
    // The file sum covers the range's 0x20002 bytes, gaps included, whereas the two flash sums
    // stop at 128 KB.
    EXPECT_EQ(c.sums.fileSum, ReferenceAcc(c.images.memory.data(), 0x20002));
    EXPECT_EQ(c.sums.flashCrc, ReferenceCrc(c.images.memory.data(), 128 * 1024));
    EXPECT_EQ(c.sums.flashSum, ReferenceAcc(c.images.memory.data(), 128 * 1024));
  }
}

// A new load whose refusal may erase the image reads straight into it, whatever it
// held (here noise): it equals the usual load, through a staging area, into zeros.
TEST_F(Loading, LoadStraightIntoTheImageEqualsTheUsualLoad) {
  // A second console for the direct load, so that both results exist side by side. The fixture's
  // image still holds its start-up zeros.
  FakeConsole direct;
  ChooseChipInDialog(direct, "AT32F403CBT6");
  uint32_t x = 5;
  for (uint8_t& b : direct.console.images.memory) b = static_cast<uint8_t>((x = x * 1103515245u + 12345u) >> 24);
  const std::string path = dir.path("gaps.hex");
  // Data near the start, three zero bytes in the middle and the image's last byte, 0x083FFFFF. The
  // zeros are real data and must replace the noise just as other values do.
  WriteText(path, HexRecord(4, 0, {0x08, 0x00}) + HexRecord(0, 0x0010, Counting(16, 0x30)) +
                      HexRecord(0, 0x8000, {0, 0, 0}) + HexRecord(4, 0, {0x08, 0x3F}) +
                      HexRecord(0, 0xFFFF, {5}) + HexRecord(1, 0, {}));
  bool outside = false, directOutside = false;
  ASSERT_TRUE(LoadObjectFile(c, path, false, &outside));
  // The last argument permits the image to be erased should the file be refused, which is what
  // allows reading into it without a staging copy.
  ASSERT_TRUE(LoadObjectFile(direct.console, path, false, &directOutside, IfRefused::EraseImage));
  EXPECT_TRUE(Snapshot(direct.console) == Snapshot(c));
  EXPECT_EQ(direct.console.infoLog, c.infoLog);
  EXPECT_EQ(directOutside, outside);
  EXPECT_EQ(c.images.memory[0x3FFFFF], 5);
  // Neither 0x30..0x3F, the three zeros nor the 5 equals 0xFF, so just those 20 bytes are missing
  // from the count. Noise left anywhere would lower it further.
  EXPECT_EQ(std::count(c.images.memory.begin(), c.images.memory.end(), 0xFF),
            static_cast<std::ptrdiff_t>(kMemoryImageSize - 16 - 3 - 1));
}

// Read straight into the image, a file refused after good records (in two regions,
// and two huge pages, apart) leaves the image erased and nothing else changed.
TEST_F(Loading, RefusedLoadStraightIntoTheImageLeavesItErased) {
  // Data at offsets 0 and 0x300010, both valid, have been read by the time the faulty line comes
  // up. Both places must be erased again.
  const std::string good = HexRecord(4, 0, {0x08, 0x00}) + HexRecord(0, 0, {1, 1, 1, 1}) +
                           HexRecord(4, 0, {0x08, 0x30}) + HexRecord(0, 0x10, {2, 2});
  // The faults are a wrong checksum, characters that are no hex digits, and in the S-record file a
  // third record whose bytes sum to 0x2B and so need D4 instead of E5.
  const struct {
    const char* name;
    std::string text;
  } files[] = {
      {"checksum.hex", good + ":0400000001020304F3\n" + HexRecord(1, 0, {})},
      {"character.hex", good + ":02002000zz01DD\n" + HexRecord(1, 0, {})},
      {"late.srec", "S3090800000001020304E4\nS307083000000909AE\nS3090800001001020304E5\n"},
  };
  for (const auto& file : files) {
    SCOPED_TRACE(file.name);
    FakeConsole direct;
    ChooseChipInDialog(direct, "AT32F403CBT6");
    // Marks a byte that the second good record overwrites. After the refusal it must be neither
    // 0x44 nor the record's 2.
    direct.console.images.memory[0x300010] = 0x44;
    Snapshot before(direct.console);
    // Turns the snapshot into the expected result: the image all 0xFF, with range, sums and labels
    // as they were.
    before.memory.assign(kMemoryImageSize, 0xFF);
    const std::string path = dir.path(file.name);
    WriteText(path, file.text);
    EXPECT_FALSE(LoadObjectFile(direct.console, path, false, nullptr, IfRefused::EraseImage));
    EXPECT_TRUE(Snapshot(direct.console) == before);
  }
}

// A file refused after some good records leaves "load more" with the image as it was.
TEST_F(Loading, RefusedLoadMoreChangesNothing) {
  ASSERT_TRUE(LoadObjectFile(c, hexFile("good.hex", kFlash, {5, 6, 7}), false));
  const Snapshot before(c);
  const std::string path = dir.path("late.hex");
  WriteText(path, HexRecord(4, 0, {0x08, 0x00}) + HexRecord(0, 0, {1, 1, 1, 1}) + ":0400000001020304F3\n" +
                      HexRecord(1, 0, {}));
  EXPECT_FALSE(LoadObjectFile(c, path, true));
  EXPECT_TRUE(Snapshot(c) == before);
}

TEST_F(Loading, RefusedFirstLoadLeavesNothingLoaded) {
  const std::string path = dir.path("missing.hex");
  EXPECT_FALSE(LoadObjectFile(c, path, false));
  EXPECT_FALSE(c.values.imageLoaded);
  EXPECT_EQ(c.images.memory[0], 0x00);  // not even the preset
  EXPECT_EQ(fake.view.information.size(), 1u);
}

TEST_F(Loading, LoadMoreLaysOverTheImage) {
  // Right after start-up the image holds zeros, and "load more" presets nothing.
  ASSERT_TRUE(LoadObjectFile(c, hexFile("a.hex", kFlash + 4, {1, 2}), true));
  EXPECT_EQ(c.images.memory[3], 0x00);
  EXPECT_EQ(c.images.memory[4], 1);
  // The label still has the text it held before any load, because "load more" changes neither the
  // product name nor the path panel.
  EXPECT_EQ(c.controls.productNameText, "?????????");
  EXPECT_EQ(c.controls.statusPanel[2], "");

  ASSERT_TRUE(LoadObjectFile(c, hexFile("b.hex", kFlash, {7, 7}), false));
  ASSERT_TRUE(LoadObjectFile(c, hexFile("c.hex", kFlash + 0x1000, {8}), true));
  EXPECT_EQ(c.images.memory[0], 7);
  // 0xFF here comes from the preset of the plain load of b.hex, which also removed what a.hex had
  // stored.
  EXPECT_EQ(c.images.memory[2], 0xFF);
  EXPECT_EQ(c.images.memory[0x1000], 8);
  EXPECT_EQ(c.values.fileStart, kFlash + 0x1000);  // the new file alone
  EXPECT_EQ(c.values.fileEnd, kFlash + 0x1000);
  EXPECT_EQ(c.controls.productNameText, "b.hex");
}

// Records that give an address twice: the last value stands, and one warning line
// names the first range given twice.
TEST_F(Loading, OverlappingRecordsKeepTheLastValueWithOneWarning) {
  const std::string path = dir.path("twice.hex");
  // The second data record starts two bytes into the first, so 0x12 and 0x13 are given twice and
  // 7, 8 replace 3, 4. Offset 0x100 is a separate range given twice, which the warning counts as
  // "1 more range".
  WriteText(path, HexRecord(4, 0, {0x08, 0x00}) + HexRecord(0, 0x10, {1, 2, 3, 4}) + HexRecord(0, 0x12, {7, 8, 9}) +
                      HexRecord(0, 0x100, {5}) + HexRecord(0, 0x100, {6}) + HexRecord(1, 0, {}));
  ASSERT_TRUE(LoadObjectFile(c, path, false));
  EXPECT_EQ(std::vector<uint8_t>(c.images.memory.begin() + 0x10, c.images.memory.begin() + 0x15),
            (std::vector<uint8_t>{1, 2, 7, 8, 9}));
  EXPECT_EQ(c.images.memory[0x100], 6);
  EXPECT_EQ(logCount("more than once"), 1u);
  EXPECT_TRUE(fake.logHas("> 12:34:56 Data at 0x08000012..0x08000013 are given more than once in the file (and 1 "
                          "more range); the last value given has been kept!"));

  ASSERT_TRUE(LoadObjectFile(c, hexFile("once.hex", kFlash, {1, 2, 3}), false));
  // The count is still one: a file without overlaps adds no warning, and nothing is carried over
  // from the load before.
  EXPECT_EQ(logCount("more than once"), 1u);
}

// The file name is the product name that the configuration block carries in GBK; a
// byte that is no UTF-8 costs only itself.
TEST_F(Loading, ProductNameKeepsWhatFollowsABadByte) {
  // The byte E9 opens a three-byte UTF-8 sequence, but a dot follows it, so it is invalid on its
  // own. The file system must accept such a name for this test to run.
  const std::string path = dir.path("caf\xE9.bin");
  WriteBytes(path, {1, 2, 3, 4});
  fake.view.binOffsetAnswer = "0x08000000";
  ASSERT_TRUE(LoadObjectFile(c, path, false));
  EXPECT_EQ(c.controls.productNameText, "caf\xE9.bin");
  BuildConfigBlock(c, 1, 8);
  const auto& packet = c.channel(1).packet;
  // Reads the name as zero-terminated text from packet offset 264. The bad byte has become a
  // single question mark and ".bin" after it is intact.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(packet.data() + 8 + 256)), "caf?.bin");
}

TEST_F(Loading, DataOutsideTheFlashWindowAreStoredAndReported) {
  // Replaces the fixture's 128 KB chip, moving the end of the flash down so that a small file can
  // cross it.
  ChooseChipInDialog(fake, "AT32F421C4T7");  // 16 KB: 0x08000000..0x08003FFF
  const std::string path = dir.path("big.hex");
  // Four bytes from 0x3FFE straddle the end of the flash: two lie inside it, two at 0x4000 and
  // 0x4001. The second block starts at 0x08400000, the first address beyond the image.
  WriteText(path, HexRecord(4, 0, {0x08, 0x00}) + HexRecord(0, 0x3FFE, {1, 2, 3, 4}) +
                      HexRecord(4, 0, {0x08, 0x40}) + HexRecord(0, 0, {5, 6}) + HexRecord(1, 0, {}));
  ASSERT_TRUE(LoadObjectFile(c, path, false));
  EXPECT_EQ(c.images.memory[0x3FFE], 1);
  EXPECT_EQ(c.images.memory[0x4001], 4);
  EXPECT_TRUE(fake.logHas(
      "> 12:34:56 Data at 0x08004000..0x08004001 lie outside the chip's flash 0x08000000..0x08003FFF and will not "
      "be programmed!"));
  EXPECT_TRUE(
      fake.logHas("> 12:34:56 Data at 0x08400000..0x08400001 lie outside the memory image and have not been stored!"));
  // The two bytes past the flash were stored and count towards the range; the two past the image
  // were not.
  EXPECT_EQ(c.values.fileEnd, 0x08004001u);
}

TEST_F(Loading, BinOffset) {
  struct Row {
    const char* what;
    // No value means that the offset dialog was cancelled.
    std::optional<std::string> answer;
    std::size_t size;
    bool loads;
    uint32_t offset;  // where the data land, when loaded
    bool box;         // a refusal shown in a box
  };
  // Answers are absolute addresses, in hex or decimal: 134217744 is 0x08000010. The limit case
  // puts 32 bytes at 0x083FFFE0, ending exactly at 0x083FFFFF; one address higher, the last byte
  // would fall outside and the whole file is refused.
  const Row rows[] = {
      {"at the flash start", "0x08000000", 32, true, 0, false},
      {"at 0x08008000", "0x08008000", 32, true, 0x8000, false},
      {"unaligned", "0x08008004", 32, true, 0x8004, false},
      {"decimal", "134217744", 32, true, 0x10, false},
      {"to the last byte of the image", "0x083FFFE0", 32, true, 0x3FFFE0, false},
      {"one byte past the image", "0x083FFFE1", 32, false, 0, true},
      {"beyond the image", "0x08400000", 1, false, 0, true},
      {"below the flash", "0x07FFFFF0", 16, false, 0, true},
      {"cancelled", std::nullopt, 32, false, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // Gives the refused rows something to lose and clears what the row before left in the image.
    ASSERT_TRUE(LoadObjectFile(c, hexFile("good.hex", kFlash, {5}), false));
    const Snapshot before(c);
    const std::string path = dir.path("app.bin");
    const std::vector<uint8_t> data = Counting(row.size, 0x41);
    WriteBytes(path, data);
    fake.view.binOffsetAnswer = row.answer;
    fake.view.binOffsetShown.clear();
    fake.view.information.clear();

    EXPECT_EQ(LoadObjectFile(c, path, false), row.loads);
    // The dialog is shown once per load and proposes the start of the flash.
    EXPECT_EQ(fake.view.binOffsetShown, std::vector<std::string>{"0x08000000"});
    if (row.loads) {
      EXPECT_EQ(c.values.binOffset, row.offset);
      EXPECT_EQ(c.values.fileStart, kFlash + row.offset);
      EXPECT_EQ(c.values.fileEnd, kFlash + row.offset + row.size - 1);
      EXPECT_TRUE(std::equal(data.begin(), data.end(), c.images.memory.begin() + row.offset));
      // At offset 0 there is no byte in front, and the unsigned index would wrap around.
      if (row.offset > 0) {
        EXPECT_EQ(c.images.memory[row.offset - 1], 0xFF);
      }
      // The data are contiguous, so the sum over the file range equals the sum over the data
      // alone.
      EXPECT_EQ(c.sums.fileSum, ReferenceAcc(data.data(), data.size()));  // the whole file
    } else {
      EXPECT_TRUE(Snapshot(c) == before);
      // Cancelling is the user's own choice and shows no box, but the log records for both kinds
      // of refusal that the file was not loaded.
      EXPECT_EQ(fake.view.information.size(), row.box ? 1u : 0u);
      EXPECT_TRUE(fake.logContains("\"" + path + "\" has not been loaded"));
    }
  }
}

TEST_F(Loading, BinOffsetThatIsNoNumberStopsTheCommand) {
  ASSERT_TRUE(LoadObjectFile(c, hexFile("good.hex", kFlash, {5}), false));
  const Snapshot before(c);
  const std::string path = dir.path("app.bin");
  WriteBytes(path, {1, 2, 3});
  // The G makes this an invalid number. Unlike an address out of range, it raises an exception
  // instead of returning false.
  fake.view.binOffsetAnswer = "0x0800G000";
  // The exception passes through LoadObjectFile, and it must be raised before anything in the
  // console has changed.
  EXPECT_THROW(LoadObjectFile(c, path, false), ConversionError);
  EXPECT_TRUE(Snapshot(c) == before);

  fake.view.fileAnswers.push_back(FileChoice{path, 1});
  OpenObjectFile(c);
  // The command does not let the exception out: its text ends up in the view's error list.
  EXPECT_EQ(fake.view.errors, std::vector<std::string>{"'0x0800G000' is not a valid integer value"});
  EXPECT_TRUE(Snapshot(c) == before);
}

TEST_F(Loading, CommandsNeedAChipAndAFile) {
  // No chip has been chosen here, so both commands stop with the message before a file dialog
  // opens.
  FakeConsole fresh;
  OpenObjectFile(fresh.console);
  AddObjectFile(fresh.console);
  EXPECT_EQ(fresh.view.information, (std::vector<std::string>{"请先选择芯片型号！", "请先选择芯片型号！"}));
  EXPECT_TRUE(fresh.view.fileDialogs.empty());

  OpenObjectFile(c);  // dialog cancelled
  EXPECT_EQ(fake.view.fileDialogs, std::vector<FileDialog>{FileDialog::ObjectFileOpen});
  EXPECT_FALSE(c.values.imageLoaded);

  fake.view.fileAnswers.push_back(FileChoice{hexFile("x.hex", kFlash, {3}), 5});
  AddObjectFile(c);
  // Adding a file with nothing loaded before still counts as a loaded image.
  EXPECT_TRUE(c.values.imageLoaded);
  EXPECT_EQ(c.images.memory[0], 3);
}

TEST_F(Loading, SaveMemoryWritesTheFlashWindowInTheChosenFormat) {
  ASSERT_TRUE(LoadObjectFile(c, hexFile("a.hex", kFlash + 0x20, {1, 2}), false));
  // Places a 9 in the last byte of the 128 KB window, so a save that stops one byte short is
  // noticed.
  ASSERT_TRUE(LoadObjectFile(c, hexFile("b.hex", kFlash + 0x1FFFF, {9}), true));
  const std::vector<uint8_t> window(c.images.memory.begin(), c.images.memory.begin() + 0x20000);

  const std::string bin = dir.path("out.bin");
  ASSERT_TRUE(SaveMemory(c, bin, 1));
  EXPECT_EQ(ReadBytes(bin), window);

  for (int filter : {2, 3}) {
    SCOPED_TRACE(filter);
    const std::string path = dir.path("typed.bin");  // the format follows the filter entry
    ASSERT_TRUE(SaveMemory(c, path, filter));
    const std::vector<uint8_t> text = ReadBytes(path);
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text[0], filter == 2 ? ':' : 'S');
    // Zeros beforehand make left-out bytes visible: a writer that skipped the long runs of 0xFF
    // would leave zeros here and fail the comparison.
    std::vector<uint8_t> back(0x20000, 0x00);
    uint32_t start = 0, end = 0;
    // Calls the reader directly, since the name ends in ".bin" and a load by extension would take
    // the text as binary.
    const ObjResult r = filter == 2 ? ReadIntelHex(path, kFlash, back.data(), back.size(), start, end)
                                    : ReadSRecords(path, kFlash, back.data(), back.size(), start, end);
    ASSERT_TRUE(r.ok) << r.message;
    EXPECT_EQ(start, kFlash);
    EXPECT_EQ(end, 0x0801FFFFu);
    EXPECT_EQ(back, window);
  }
}

// With no image loaded the command stops before its dialog, and the direct call returns false
// without creating a file.
TEST_F(Loading, SaveNeedsALoadedImage) {
  SaveMemoryAs(c);
  EXPECT_TRUE(fake.view.fileDialogs.empty());
  EXPECT_FALSE(SaveMemory(c, dir.path("x.bin"), 1));
  EXPECT_FALSE(std::filesystem::exists(dir.path("x.bin")));
}

TEST_F(Loading, FailedSaveKeepsTheOldFile) {
  ASSERT_TRUE(LoadObjectFile(c, hexFile("a.hex", kFlash, {1}), false));
  const std::string path = dir.path("old.bin");
  WriteBytes(path, {1, 2, 3});

  // A file-size limit below the 128 KB window makes the write fail part-way.
  const bool written = vx::test::WithFileSizeLimit(4096, [&] { return SaveMemory(c, path, 1); });

  EXPECT_FALSE(written);
  // The old content must survive a write that breaks off, so the target may not be emptied before
  // the new data are complete.
  EXPECT_EQ(ReadBytes(path), (std::vector<uint8_t>{1, 2, 3}));
  ASSERT_EQ(fake.view.messages.size(), 1u);
  EXPECT_NE(fake.view.messages[0].find("\"" + path + "\""), std::string::npos);

  // A folder that does not exist.
  EXPECT_FALSE(SaveMemory(c, dir.path("none/x.hex"), 2));
  EXPECT_EQ(fake.view.messages.size(), 2u);
}

}  // namespace
}  // namespace vx
