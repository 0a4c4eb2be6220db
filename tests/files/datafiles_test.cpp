/*
 * Checks how option-byte and OTP files are loaded into the console's two images and how those
 * images are saved again. The fixture chooses a chip on a fake console and supplies a temporary
 * folder. The tests build their files there with record builders, raw byte writers or an ARM
 * linker, then hand the path to a loader or queue it as a dialog answer. Results are read from the
 * image bytes, the info log and the fake view's lists of boxes and dialogs. Log and lists grow
 * during a test, so tests that compare exact counts or positions clear them first or start from a
 * fresh fixture.
 */
#include "files/datafiles.h"

#include <gtest/gtest.h>

#include "chips/optionbytes.h"
#include "files/objfile.h"
#include "fixture.h"
#include "tests/objfile/arm_elf.h"

namespace vx {
namespace {

using testing::ChooseChipInDialog;
using testing::Counting;
using testing::FakeConsole;
using testing::HexFile;
using testing::HexRecord;
using testing::ReadBytes;
using testing::SrecFile;
using testing::TempFolder;
using testing::WriteBytes;
using testing::WriteText;

// Address of byte 0 of the 128-byte option area. Image byte i belongs to kOb + i, so the last one,
// 127, is at 0x1FFFF87F.
constexpr uint32_t kOb = 0x1FFFF800;

// The references c and ob point into fake, so fake has to stay declared before them: members are
// built in declaration order. A load through c shows in ob at once, without copying.
struct DataFiles : ::testing::Test {
  TempFolder dir;
  FakeConsole fake;
  Console& c = fake.console;
  std::array<uint8_t, kOptionByteImageSize>& ob = fake.console.images.optionBytes;

  // The load commands refuse to run without a chip, so one is chosen up front. GoogleTest builds a
  // new fixture for each test, so no image or log carries over.
  void SetUp() override { ChooseChipInDialog(fake, "AT32F403CBT6"); }
};

// Gives the loader four of the 128 bytes and checks what it puts in the rest.
TEST_F(DataFiles, OptionByteHexFile) {
  const std::string path = dir.path("ob.hex");
  WriteText(path, HexFile(kOb, {0xA5, 0x5A, 0xFF, 0x00}));
  // Lines logged before the load would shift the indexes checked below.
  c.infoLog.clear();
  ASSERT_TRUE(ReadOptionByteFile(c, path));
  EXPECT_EQ(ob[0], 0xA5);
  EXPECT_EQ(ob[1], 0x5A);
  EXPECT_EQ(ob[2], 0xFF);
  EXPECT_EQ(ob[3], 0x00);
  // Bytes 4..15 are not in the file. They are filled as pairs, the value 0xFF followed by its
  // complement 0x00, while bytes 16..127 become plain 0xFF without complements.
  for (std::size_t i = 4; i < 16; i += 2) {
    EXPECT_EQ(ob[i], 0xFF) << i;
    EXPECT_EQ(ob[i + 1], 0x00) << i + 1;
  }
  for (std::size_t i = 16; i < 128; ++i) EXPECT_EQ(ob[i], 0xFF) << i;
  ASSERT_EQ(c.infoLog.size(), 3u);
  EXPECT_EQ(c.infoLog[0].substr(0, 32), "> 12:34:56 Option Byte Setting: ");
  // The 46 characters end after the fifth byte. That FF is filler, so the buffer line shows the
  // completed image and not just the file's four bytes.
  EXPECT_EQ(c.infoLog[2].substr(0, 46), "> 12:34:56 Option Byte Buffer: A5 5A FF 00 FF ");
}

// A binary file carries no addresses and is laid down from byte 0. The data count up from 0x10, so
// the file's byte 1 is 0x11 while the image must hold 0xEF, the complement of 0x10. That tells a
// computed complement from a copied byte.
TEST_F(DataFiles, OptionByteBinaryFiles) {
  struct Row {
    const char* name;
    std::size_t size;
  };
  // 48 bytes leave a tail to fill and 200 exceed the area. "BINX" still counts as binary because
  // this reader looks at three characters of the extension.
  for (const Row& row : {Row{"ob.bin", 48}, Row{"ob.BINX", 48}, Row{"big.bin", 200}}) {
    SCOPED_TRACE(row.name);
    const std::string path = dir.path(row.name);
    const std::vector<uint8_t> data = Counting(row.size, 0x10);
    WriteBytes(path, data);
    ASSERT_TRUE(ReadOptionByteFile(c, path));
    for (std::size_t i = 0; i < 16; i += 2) {
      EXPECT_EQ(ob[i], data[i]);
      EXPECT_EQ(ob[i + 1], static_cast<uint8_t>(~data[i]));
    }
    // For 48 bytes the tail 48..127 must be 0xFF. For 200 bytes taken is 128 and the last loop
    // does not run.
    const std::size_t taken = std::min<std::size_t>(row.size, 128);
    for (std::size_t i = 16; i < taken; ++i) EXPECT_EQ(ob[i], data[i]) << i;
    for (std::size_t i = taken; i < 128; ++i) EXPECT_EQ(ob[i], 0xFF) << i;
  }
  // Left over from the 200-byte row: bytes 128..199 would lie at 0x1FFFF800 + 0x80 up to + 0xC7.
  EXPECT_TRUE(fake.logHas("> 12:34:56 Data at 0x1FFFF880..0x1FFFF8C7 lie outside the option bytes and have not been stored!"));
}

// The OTP reader differs here: it takes ".hexa" as binary. Byte 3 is absent from the file and
// comes out as the complement of 0x7F, which is 0x80.
TEST_F(DataFiles, OptionByteReaderTakesTheFirstThreeCharacters) {
  const std::string path = dir.path("ob.HEXA");
  WriteText(path, HexFile(kOb, {0xA5, 0x5A, 0x7F}));
  ASSERT_TRUE(ReadOptionByteFile(c, path));
  EXPECT_EQ(ob[2], 0x7F);
  EXPECT_EQ(ob[3], 0x80);
}

// A refusal must leave the image untouched, show one box and log that same text once.
TEST_F(DataFiles, RefusedOptionByteFilesChangeNothing) {
  struct Row {
    const char* name;
    std::string text;
    const char* problem;  // part of the message
  };
  const char* const kNoArea = "it provides no byte of the option-byte area 0x1FFFF800..0x1FFFF87F";
  // A file without byte 0 is refused even when other bytes of it lie in the area, because the fill
  // value 0xFF would land there. Data starting at offset 2, or just the complement at offset 1,
  // are the two cases.
  const char* const kNoRdp =
      "it does not provide the read-out protection byte (byte 0 at 0x1FFFF800), and the 0xFF left there would "
      "enable read-out protection";
  // Each file is wrong in one respect, so the message can be tied to it. In bad.hex the second
  // record sums to 0xF9 and would need checksum 07 instead of 1F; the S3 record of noend.s19 has a
  // correct checksum and lacks just the end record.
  const Row rows[] = {
      {"ob.txt", HexFile(kOb, {0x00}), "extension"},
      {"ob", HexFile(kOb, {0x00}), "extension"},
      {"bad.hex", HexRecord(4, 0, {0x1F, 0xFF}) + ":01F80000001F\n" + HexRecord(1, 0, {}), "line 2"},
      {"noend.s19", "S3061FFFF80000E3\n", "no end record"},
      {"missing.bin", "", "cannot open"},
      // The firmware picked by mistake: nothing at the option bytes, RDP would stay 0xFF.
      {"firmware.hex", HexFile(0x08000000, Counting(64, 1)),
       "it provides no byte of the option-byte area 0x1FFFF800..0x1FFFF87F (its data begin at 0x08000000)"},
      {"end-only.hex", HexRecord(1, 0, {}), kNoArea},
      {"end-only.s19", "S9030000FC\n", kNoArea},
      {"no-rdp.hex", HexFile(kOb + 2, {0x7F, 0x80}), kNoRdp},
      {"complement-only.s19", SrecFile(kOb + 1, {0x5A}), kNoRdp},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Byte i holds i, so a stray preset or complement step would show: the pair 00 01 would turn
    // into 00 FF.
    for (std::size_t i = 0; i < ob.size(); ++i) ob[i] = static_cast<uint8_t>(i);
    const auto before = ob;
    const std::string path = dir.path(row.name);
    // This one row tests a file that cannot be opened, so it must not be created.
    if (std::string(row.name) != "missing.bin") WriteText(path, row.text);
    fake.view.information.clear();
    c.infoLog.clear();
    EXPECT_FALSE(ReadOptionByteFile(c, path));
    EXPECT_EQ(ob, before);
    ASSERT_EQ(fake.view.information.size(), 1u);
    EXPECT_NE(fake.view.information[0].find("\"" + path + "\""), std::string::npos);
    EXPECT_NE(fake.view.information[0].find(row.problem), std::string::npos) << fake.view.information[0];
    EXPECT_EQ(c.infoLog, std::vector<std::string>{"> 12:34:56 " + fake.view.information[0]});
  }
}

// Option bytes and OTP data straight from a linker: the ELF segment's bytes at their addresses.
TEST_F(DataFiles, ElfFiles) {
  // The linker script places the section at the option-byte address, so the loader can use the
  // segment's address as it stands.
  const std::string obElf = vx::test::BuildArmElf(dir.path(""), "ob.AXF", ".section .ob,\"a\",%progbits\n.byte 0xA5, 0x5A, 0xFF, 0x00\n",
                                                  "MEMORY { OB : ORIGIN = 0x1FFFF800, LENGTH = 128 }\n"
                                                  "SECTIONS { .ob : { *(.ob) } > OB }");
  // OTP data are addressed from 0, unlike the option bytes, so the origin here is 0.
  const std::string otpElf = vx::test::BuildArmElf(dir.path(""), "otp.out", ".section .otp,\"a\",%progbits\n.byte 1, 2, 3\n",
                                                   "MEMORY { OTP : ORIGIN = 0, LENGTH = 4K }\n"
                                                   "SECTIONS { .otp : { *(.otp) } > OTP }");
  // An empty path stands for a failed build; going on would test a file that is not there.
  ASSERT_FALSE(obElf.empty() || otpElf.empty());

  c.infoLog.clear();
  ASSERT_TRUE(ReadOptionByteFile(c, obElf));
  // Bytes 4 and 5 are filler, a pair of 0xFF and its complement, just as after a HEX file.
  EXPECT_EQ(std::vector<uint8_t>(ob.begin(), ob.begin() + 6), (std::vector<uint8_t>{0xA5, 0x5A, 0xFF, 0x00, 0xFF, 0x00}));
  EXPECT_EQ(ob[127], 0xFF);
  ASSERT_FALSE(c.infoLog.empty());
  EXPECT_EQ(c.infoLog[0], "> 12:34:56 ELF: 1 loadable segment taken (4 bytes), 0x1FFFF800..0x1FFFF803");

  // Zeros beforehand make the 0xFF after the three loaded bytes proof that the loader presets the
  // image.
  c.images.otp.fill(0x00);
  c.infoLog.clear();
  ASSERT_TRUE(ReadOtpFile(c, otpElf));
  EXPECT_EQ(std::vector<uint8_t>(c.images.otp.begin(), c.images.otp.begin() + 4), (std::vector<uint8_t>{1, 2, 3, 0xFF}));
  EXPECT_EQ(c.images.otp[4095], 0xFF);
  ASSERT_GE(c.infoLog.size(), 2u);
  // For OTP the ELF line has index 1, since the "Load OTP Data file" line comes first; for option
  // bytes it was index 0.
  EXPECT_EQ(c.infoLog[1], "> 12:34:56 ELF: 1 loadable segment taken (3 bytes), 0x00000000..0x00000002");

  // A refused ELF file changes neither image.
  const std::string bad = dir.path("bad.elf");
  // The literal is split because a hex escape takes as many hex digits as follow, and the E of ELF
  // would be read as part of it. The file is the 4-byte magic alone, short of the 16-byte
  // identification.
  WriteText(bad, "\x7F" "ELF");
  const auto obBefore = ob;
  const auto otpBefore = c.images.otp;
  EXPECT_FALSE(ReadOptionByteFile(c, bad));
  EXPECT_FALSE(ReadOtpFile(c, bad));
  EXPECT_EQ(ob, obBefore);
  EXPECT_EQ(c.images.otp, otpBefore);
  ASSERT_EQ(fake.view.information.size(), 2u);
  EXPECT_EQ(fake.view.information[1],
            "File \"" + bad + "\" has not been loaded: truncated: the ELF identification needs 16 bytes, the file has 4");
}

// A whole area is taken byte for byte (the complements of pairs 0..7 fixed); records
// that give an address twice keep the last value and say so once.
TEST_F(DataFiles, WholeOptionByteAreaAndOverlaps) {
  // Values run from 0x40 to 0xBF. The file's byte 1 is 0x41, but the image gets 0xBF, the
  // complement of 0x40.
  const std::vector<uint8_t> area = Counting(128, 0x40);
  const std::string path = dir.path("whole.hex");
  WriteText(path, HexFile(kOb, area));
  ASSERT_TRUE(ReadOptionByteFile(c, path));
  for (std::size_t i = 0; i < 16; i += 2) EXPECT_EQ(ob[i + 1], static_cast<uint8_t>(~area[i])) << i;
  for (std::size_t i = 16; i < 128; ++i) EXPECT_EQ(ob[i], area[i]) << i;
  // Replacing the file's complements must not be reported as data given twice.
  EXPECT_FALSE(fake.logContains("more than once"));

  // The second data record starts at 0xF802 and overwrites the values 1 and 2 of the first with 3
  // and 4, hence the reported range 0x1FFFF802..0x1FFFF803.
  WriteText(path, HexRecord(4, 0, {0x1F, 0xFF}) + HexRecord(0, 0xF800, {0xA5, 0x5A, 1, 2}) +
                      HexRecord(0, 0xF802, {3, 4}) + HexRecord(1, 0, {}));
  c.infoLog.clear();
  ASSERT_TRUE(ReadOptionByteFile(c, path));
  EXPECT_EQ(ob[2], 3);
  EXPECT_TRUE(fake.logHas("> 12:34:56 Data at 0x1FFFF802..0x1FFFF803 are given more than once in the file; the "
                          "last value given has been kept!"));
}

TEST_F(DataFiles, OptionByteSaveAndLoadRoundTrip) {
  struct Row {
    int filter;
    const char* name;
    char first;
  };
  // The filter number picks the format written: 1 binary, 2 Intel HEX, 3 S-records. The reader
  // goes by the extension, so name and filter have to agree for the round trip.
  for (const Row& row : {Row{1, "ob.bin", 0}, Row{2, "ob.hex", ':'}, Row{3, "ob.s19", 'S'}, Row{3, "ob.mot", 'S'}}) {
    SCOPED_TRACE(row.name);
    // 37 is odd, so the 128 values are all different and a shifted byte is noticed. For i = 7 the
    // value is 270, stored as 14.
    for (std::size_t i = 0; i < ob.size(); ++i) ob[i] = static_cast<uint8_t>(i * 37 + 11);
    FixComplements(c);  // the loader rewrites pairs 0..7; the rest is kept as is
    const auto saved = ob;
    const std::string path = dir.path(row.name);
    ASSERT_TRUE(SaveOptionBytes(c, path, row.filter));
    const std::vector<uint8_t> file = ReadBytes(path);
    if (row.filter == 1) {
      EXPECT_EQ(file, std::vector<uint8_t>(saved.begin(), saved.end()));
    } else {
      ASSERT_FALSE(file.empty());
      EXPECT_EQ(file[0], row.first);
    }
    // Without this the image would still equal saved, and the comparison would pass even if the
    // load stored nothing.
    ResetAt32Defaults(c);
    ASSERT_TRUE(ReadOptionByteFile(c, path));
    EXPECT_EQ(ob, saved);
  }
}

TEST_F(DataFiles, SaveOptionByteCommandUsesTheSecondChecksumRule) {
  // Starts from the other rule's result, 0x00FF, so that the change to 0x178E can be put down to
  // the confirmed save.
  ChecksumFirstRule(c);
  ASSERT_EQ(c.sums.obChecksum, 0x00FF);
  SaveOptionBytesAs(c);  // dialog cancelled
  EXPECT_EQ(c.sums.obChecksum, 0x00FF);

  const std::string path = dir.path("opt.hex");
  fake.view.fileAnswers.push_back(FileChoice{path, 2});
  SaveOptionBytesAs(c);
  EXPECT_EQ(fake.view.fileDialogs, (std::vector<FileDialog>{FileDialog::MemorySave, FileDialog::MemorySave}));
  EXPECT_EQ(c.sums.obChecksum, 0x178E);
  // The bitwise complement of the checksum: 0x178E with its 16 bits inverted is 0xE871.
  EXPECT_EQ(c.sums.obChecksumInv, 0xE871);
  std::array<uint8_t, 128> back{};
  uint32_t start = 0, end = 0;
  // Reads the file without the option-byte loader, whose complement step could hide a wrongly
  // saved byte. The range must span the whole area, kOb to kOb + 127.
  const ObjResult r = ReadIntelHex(path, kOb, back.data(), back.size(), start, end);
  ASSERT_TRUE(r.ok) << r.message;
  EXPECT_EQ(start, kOb);
  EXPECT_EQ(end, kOb + 127);
  EXPECT_EQ(back, ob);
}

TEST_F(DataFiles, FailedSavesAreReported) {
  // The folder "none" does not exist, so the file cannot be created.
  const std::string path = dir.path("none/ob.bin");
  EXPECT_FALSE(SaveOptionBytes(c, path, 1));
  EXPECT_EQ(c.sums.obChecksum, 0x178E);  // computed on confirming, written or not
  // With size 0 the OTP save would be refused earlier, with an information box, and the write
  // would not be tried.
  c.chip.eepSize = 16;
  EXPECT_FALSE(SaveOtpData(c, dir.path("none/otp.bin")));
  ASSERT_EQ(fake.view.messages.size(), 2u);
  EXPECT_NE(fake.view.messages[0].find("\"" + path + "\""), std::string::npos);
}

// The OTP reader compares the whole extension without regard to case.
TEST_F(DataFiles, OtpFilesByExtension) {
  struct Row {
    const char* name;
    std::string text;
    std::vector<uint8_t> expected;  // the first bytes of the OTP image
  };
  // There is no address record, so the data lie at address 0, the start of the OTP image.
  const std::string hex = HexRecord(0, 0, {1, 2, 3}) + HexRecord(1, 0, {});
  const std::string srec = "S1060000010203F3\nS9030000FC\n";
  // For names taken as binary the expected bytes are the characters of the HEX text itself, ":030"
  // being its first four.
  const Row rows[] = {
      {"otp.hex", hex, {1, 2, 3, 0xFF}},
      {"otp.s19", srec, {1, 2, 3, 0xFF}},
      {"otp.mot", srec, {1, 2, 3, 0xFF}},
      {"otp.S37", SrecFile(0, {1, 2, 3}), {1, 2, 3, 0xFF}},
      {"otp.bin", "ABC", {'A', 'B', 'C', 0xFF}},
      {"otp.dat", hex, {':', '0', '3', '0'}},  // anything else is binary
      {"otp.hexa", hex, {':', '0', '3', '0'}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    c.images.otp.fill(0x00);
    const std::string path = dir.path(row.name);
    WriteText(path, row.text);
    c.infoLog.clear();
    ASSERT_TRUE(ReadOtpFile(c, path));
    EXPECT_TRUE(std::equal(row.expected.begin(), row.expected.end(), c.images.otp.begin()));
    EXPECT_EQ(c.images.otp[4095], 0xFF);
    ASSERT_EQ(c.infoLog.size(), 3u);
    EXPECT_EQ(c.infoLog[0], "> Load OTP Data file of \"" + path + "\" at 2021-5-25,12:34:56");
    EXPECT_EQ(c.infoLog[1].substr(0, 30), "> 12:34:56 OTP Data CRC  Sum =");
    EXPECT_TRUE(c.controls.otpPageVisible);
  }
}

TEST_F(DataFiles, OtpDataBeyondTheImageIsNotStored) {
  const std::string big = dir.path("big.bin");
  // 5000 bytes are 0x1388 and the image holds 0x1000, so 0x1000..0x1387 are reported.
  WriteBytes(big, std::vector<uint8_t>(5000, 0x33));
  ASSERT_TRUE(ReadOtpFile(c, big));
  EXPECT_EQ(c.images.otp[4095], 0x33);
  EXPECT_TRUE(fake.logHas("> 12:34:56 Data at 0x00001000..0x00001387 lie outside the OTP data image and have not been stored!"));

  const std::string far = dir.path("far.hex");
  // The single byte lies just past the image. The file is accepted all the same and leaves 0xFF
  // throughout, whereas the option-byte reader refuses a file that misses its area.
  WriteText(far, HexFile(0x1000, {1}));
  ASSERT_TRUE(ReadOtpFile(c, far));
  EXPECT_EQ(c.images.otp[0], 0xFF);
  EXPECT_TRUE(fake.logHas("> 12:34:56 Data at 0x00001000..0x00001000 lie outside the OTP data image and have not been stored!"));
}

TEST_F(DataFiles, RefusedOtpFileChangesNothing) {
  c.images.otp.fill(0x5A);
  const std::string path = dir.path("bad.hex");
  // The first record's bytes add up to 9, so its checksum would have to be F7.
  WriteText(path, ":0300000001020300\n:00000001FF\n");
  EXPECT_FALSE(ReadOtpFile(c, path));
  EXPECT_EQ(c.images.otp[0], 0x5A);
  EXPECT_EQ(c.images.otp[4095], 0x5A);
  ASSERT_EQ(fake.view.information.size(), 1u);
  EXPECT_NE(fake.view.information[0].find("line 1"), std::string::npos);
  EXPECT_FALSE(fake.logContains("Load OTP Data file"));
}

TEST_F(DataFiles, LoadCommandsNeedAChip) {
  // A second console on which no chip has been chosen. Both commands must stop before opening a
  // file dialog.
  FakeConsole fresh;
  OpenOptionByteFile(fresh.console);
  OpenOtpFile(fresh.console);
  EXPECT_EQ(fresh.view.information, (std::vector<std::string>{"请先选择芯片型号！", "请先选择芯片型号！"}));
  EXPECT_TRUE(fresh.view.fileDialogs.empty());

  // With a chip but no OTP support, the OTP grid's "Load File" still loads.
  ASSERT_FALSE(c.chip.otpSupported);
  const std::string otp = dir.path("o.bin");
  WriteBytes(otp, {9});
  fake.view.fileAnswers.push_back(FileChoice{otp, 1});
  OpenOtpFile(c);
  EXPECT_EQ(c.images.otp[0], 9);
  const std::string obFile = dir.path("ob.bin");
  WriteBytes(obFile, {0x00});
  fake.view.fileAnswers.push_back(FileChoice{obFile, 5});
  OpenOptionByteFile(c);
  // A one-byte file: byte 1 is the computed complement, 0xFF.
  EXPECT_EQ(ob[0], 0x00);
  EXPECT_EQ(ob[1], 0xFF);
  EXPECT_EQ(fake.view.fileDialogs, (std::vector<FileDialog>{FileDialog::OtpOpen, FileDialog::ObjectFileOpen}));
}

TEST_F(DataFiles, SavingOtpData) {
  const std::string none = dir.path("none.bin");
  SaveOtpDataAs(c);  // eepSize 0: said, no dialog, no file
  EXPECT_TRUE(fake.view.fileDialogs.empty());
  ASSERT_EQ(fake.view.information.size(), 1u);
  EXPECT_FALSE(SaveOtpData(c, none));
  EXPECT_FALSE(std::filesystem::exists(none));
  EXPECT_EQ(fake.view.information.size(), 2u);

  c.chip.eepSize = 20;
  // Fills more than the 20 bytes to be saved, so a save running past eepSize would show in the
  // file's length.
  for (std::size_t i = 0; i < 32; ++i) c.images.otp[i] = static_cast<uint8_t>(i);
  const std::string path = dir.path("otp.hex");  // written as binary whatever the name
  fake.view.fileAnswers.push_back(FileChoice{path, 2});
  SaveOtpDataAs(c);
  EXPECT_EQ(ReadBytes(path), Counting(20, 0));
}

}  // namespace
}  // namespace vx
