/*
 * Checks the bytes that the packet senders put on the line: a test sets chip, settings or checksum
 * values on the console, calls a sender, takes the frame from a fake port and compares fields at
 * fixed offsets. A packet is an 8-byte header, a body and a 2-byte CRC, so body offsets count from
 * packet byte 8. Configuration bodies are scrambled and must go through ScrambleBytes, with the
 * keys of the packet's argument, before their fields can be read. The text field test at the end
 * needs no console.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/console.h"
#include "core/null_view.h"
#include "link/codec.h"
#include "link/configblock.h"
#include "link/packets.h"
#include "support/fakes.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

// Decodes a written frame back into the packet it carried (CRC included).
Bytes Unframe(const Bytes& frame) {
  // The decoder works on a copy, so the frame recorded by the port stays as it was written.
  Bytes rx = frame;
  uint16_t length = static_cast<uint16_t>(rx.size());
  Bytes packet(kPacketSize);
  uint32_t count = 0;
  EXPECT_EQ(DecodeFrame(rx.data(), length, packet.data(), packet.size(), count), ResultCode::Ok);
  // Cut to the decoded length, CRC included, because the size checks compare p.size() with the
  // whole packet.
  packet.resize(count);
  // Only a CRC mismatch fails here. These packets are commands, not replies, so any other result
  // of CheckReply is accepted.
  EXPECT_EQ(CheckReply(packet.data(), packet.size()) == ResultCode::CrcMismatch, false);
  return packet;
}

// Gives each test a fresh console wired to a random source and four ports that live in the same
// fixture, so the pointers set in SetUp stay valid for the whole test.
class PacketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console.random = &random;
    // Channels count from 1 and the array from 0, hence n - 1 here and in Last.
    for (int n = 1; n <= 4; ++n) console.channel(n).port = &ports[n - 1];
    console.chip.familyCode = 0x2E;
    console.chip.seriesCode = 0x48;
    console.chip.chipIndex = 11;
    console.chip.flashSizeKB = 1024;
    console.chip.sectorCount = 1024;
    console.chip.flashEnd = 0x080FFFFF;
    // i * 7 alone repeats every 256 bytes, which would make all 4096-byte blocks equal. Adding the
    // block number sets neighbours apart: block 0 starts with 0, block 1 with 1. A block sent from
    // the wrong place then fails the comparison.
    for (std::size_t i = 0; i < console.images.memory.size(); ++i)
      console.images.memory[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  }
  // Needs at least one earlier send on channel n, since back() on an empty list is undefined.
  Bytes Last(int n) { return Unframe(ports[n - 1].written.back()); }

  Console console;
  CountingRandom random;
  test::FakePort ports[4];
};

// Sizes are 10 bytes of header and CRC plus the body. A plain command has a 64-byte system block:
// 10 + 64 = 74. Option bytes add 128 (202), a program block adds 4096 (4170) and OTP data adds 528
// (602). Two configuration copies of 512 give 1034, or 1562 with OTP data.
TEST_F(PacketTest, SizesOfEveryCommand) {
  // The sizes the programmers expect, spelled out: the constants that the senders take
  // them from follow from the block layouts.
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas capture nothing. Rows share one
    // console, so a row that changes a flag or phase sets it back for the rows after it.
    void (*send)(Console&);
    std::size_t size;
    uint8_t code;
  } cases[] = {
      {"config", [](Console& c) { SendConfigPacket(c, 1, 0); }, 1034, 0x53},
      {"config with otp", [](Console& c) { c.chip.otpSupported = true; SendConfigPacket(c, 1, 0); c.chip.otpSupported = false; },
       1562, 0x53},
      {"download block", [](Console& c) { c.channel(1).transferPhase = 1; SendDownloadStep(c, 1); c.channel(1).transferPhase = 0; }, 4106, 0x55},
      {"end of download", [](Console& c) { SendEndDownload(c, 1); }, 12, 0x8A},
      {"erase", [](Console& c) { SendCommand(c, 1, kCmdChipOp, kOpErase); }, 74, 0x93},
      {"write option bytes", [](Console& c) { SendOptionBytes(c, 1); }, 202, 0x93},
      {"program block", [](Console& c) { SendProgramBlock(c, 1); }, 4170, 0x95},
      {"program otp", [](Console& c) { SendOtpProgram(c, 1); }, 602, 0x99},
      {"read block", [](Console& c) { SendReadBlock(c, 1); }, 74, 0x9B},
      {"read otp", [](Console& c) { SendCommand(c, 1, kCmdReadOtpBlock, 0); }, 74, 0x9D},
      {"read address", [](Console& c) { SendReadAddress(c, 1); }, 74, 0x93},
  };
  for (const auto& c : cases) {
    c.send(console);
    Bytes p = Last(1);
    EXPECT_EQ(p.size(), c.size) << c.what;
    EXPECT_EQ(p[0], c.code) << c.what;
    // The length field counts the bytes between header and CRC.
    if (c.code != 0x8A) {
      // For the erase command, 74 - 10 = 64.
      EXPECT_EQ(GetU16(&p[6]), p.size() - 10) << c.what;
    }
  }
}

TEST_F(PacketTest, HeaderAndSystemBlockFields) {
  console.settings.chipOptions = 0x5C;
  console.settings.autoDetect = 0x0F;
  console.settings.runShutTime = 0x1234;
  console.sums.flashCrc = 0xA1A2;
  console.sums.obChecksum = 0x00FF;
  console.sums.obChecksumInv = 0xFF00;
  console.chip.optionByteCount = 48;
  SendCommand(console, 1, kCmdChipOp, kOpBlankCheck);
  Bytes p = Last(1);
  // Code, argument 0x0005 with its low byte first, the three chip codes, then the body length
  // 0x0040, also low byte first.
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 8), (Bytes{0x93, 0x05, 0x00, 0x2E, 0x48, 11, 0x40, 0x00}));
  const uint8_t* b = p.data() + 8;
  EXPECT_EQ(b[3], 0x2E);
  EXPECT_EQ(b[4], 0x48);
  EXPECT_EQ(b[5], 11);
  EXPECT_EQ(b[7], 0x0F);
  // 1024 KB x 4 is 0x1000. Reading four bytes from 16 puts that value one byte up, hence the
  // factor 256, and also proves bytes 16 and 19 to be zero.
  EXPECT_EQ(GetU32(b + 16), 4096u * 256);  // bytes 17-18 hold KB x 4
  EXPECT_EQ(GetU16(b + 20), 1024);
  EXPECT_EQ(GetU16(b + 24), 1024);
  EXPECT_EQ(b[29], 1);
  EXPECT_EQ(GetU16(b + 30), 0x0000);  // low half of 0x08080000
  EXPECT_EQ(b[32], 0x5C);
  EXPECT_EQ(b[35], 0x80);
  EXPECT_EQ(GetU32(b + 38), 0x08000000u);
  EXPECT_EQ(GetU16(b + 48), 0xA1A2);
  // The inverted checksum comes first, at 56, and the plain one follows at 58.
  EXPECT_EQ(GetU16(b + 56), 0xFF00);
  EXPECT_EQ(GetU16(b + 58), 0x00FF);
  EXPECT_EQ(b[60], 48);
  EXPECT_EQ(GetU16(b + 62), 0x1234);
  for (int i : {0, 1, 2, 8, 9, 12, 13, 14, 15, 28, 61}) EXPECT_EQ(b[i], 0) << i;
  // The values of these three bytes are not fixed, only their range: 0xFF must not appear. The
  // field table of the next test leaves them out for the same reason.
  for (int i : {6, 10, 11}) EXPECT_LE(b[i], 254) << i;
}

// Every source field set to a value of its own, each read back at its offset.
TEST_F(PacketTest, EveryFieldOfBothBlocksAtItsOffset) {
  TargetChip& c = console.chip;
  ProgSettings& s = console.settings;
  Checksums& k = console.sums;
  c.flashSizeKB = 0x4321;  // x 4 wraps: 0x0C84
  c.sectorCount = 0x0A0B;
  c.sectorSize = 0x0C0D;
  c.eepSize = 0x0E0F;
  c.eepStart = 0x08087654;
  c.optionByteCount = 0x30;
  s.chipOptions = 0xC1;
  s.progOptions = 0xC2;
  s.outputOptions = 0xC3;
  s.deviceFlags = 0xC4;
  s.blankOptions = 0xC5;
  s.extraOptions = 0xC6;
  s.autoDetect = 0x0F;
  s.powerOnDelay = 0xD1;
  s.powerOffDelay = 0xD2;
  s.insertSettle = 0xD4D3;
  s.removeSettle = 0xD6D5;
  s.runShutTime = 0xD8D7;
  s.serialOn = 0x0F;
  s.serialWidth = 4;
  s.serialStep = 0xE2E1;
  s.serialAddress = 0xE6E5E4E3;
  s.serialStart = {0x11111111, 0x22222222, 0x33333333, 0x44444444};
  s.countLimitOn = 0x0F;
  s.countLimit = 0xF4F3F2F1;
  // The two option byte sums land in swapped order, 0xACAB at 56 and 0xAAA9 at 58. The file sum
  // 0xAEAD has no place in the system block and shows up only in the configuration block, at 82.
  k = {0xA2A1, 0xA4A3, 0xA6A5, 0xA8A7, 0xAAA9, 0xACAB, 0xAEAD};  // crc, sum, otp crc, otp sum, ob, ob inv, file

  struct Field {
    std::size_t offset;
    std::size_t width;
    uint32_t value;
  };
  // Offsets count from the start of the system block, so one table serves both packets. It covers
  // all 64 bytes except 6, 10 and 11.
  const Field systemBlock[] = {
      {0, 3, 0},          {3, 1, 0x2E},       {4, 1, 0x48},       {5, 1, 11},         {7, 1, 0x0F},
      {8, 2, 0},          {12, 4, 0},         {16, 1, 0},         {17, 2, 0x0C84},    {19, 1, 0},
      {20, 2, 0x4321},    {22, 2, 0x0A0B},    {24, 2, 0x0C0D},    {26, 2, 0x0E0F},    {28, 1, 0},
      {29, 1, 1},         {30, 2, 0x7654},    {32, 1, 0xC1},      {33, 1, 0xC2},      {34, 1, 0xC3},
      {35, 1, 0xC4},      {36, 1, 0xC5},      {37, 1, 0xC6},      {38, 4, 0x08000000}, {42, 1, 0xD1},
      {43, 1, 0xD2},      {44, 2, 0xD4D3},    {46, 2, 0xD6D5},    {48, 2, 0xA2A1},    {50, 2, 0xA4A3},
      {52, 2, 0xA6A5},    {54, 2, 0xA8A7},    {56, 2, 0xACAB},    {58, 2, 0xAAA9},    {60, 1, 0x30},
      {61, 1, 0},         {62, 2, 0xD8D7},
  };
  // Puts the lowest byte first: 0x84, 0x0C reads as 0x0C84. The result has 32 bits, so width must
  // not exceed 4.
  auto read = [](const uint8_t* p, std::size_t width) {
    uint32_t v = 0;
    for (std::size_t i = 0; i < width; ++i) v |= static_cast<uint32_t>(p[i]) << (8 * i);
    return v;
  };
  SendCommand(console, 1, kCmdChipOp, kOpReadChipId);
  Bytes p = Last(1);
  for (const Field& f : systemBlock) EXPECT_EQ(read(p.data() + 8 + f.offset, f.width), f.value) << f.offset;

  SendConfigPacket(console, 2, 0);
  p = Last(2);
  auto [k0, k1] = ScrambleKeys(0);
  // Scrambling a second time with the same keys restores the plain bytes. The range is the
  // 1024-byte body only, as header and CRC are sent unscrambled.
  ScrambleBytes(p.data() + 8, 1024, k0, k1);
  const uint8_t* block = p.data() + 8;
  // The system block sits behind the 4-byte tag of the configuration block, so each offset moves
  // up by 4.
  for (const Field& f : systemBlock) {
    // Channels 2 to 4 are not told where flash starts.
    EXPECT_EQ(read(block + 4 + f.offset, f.width), f.offset == 38 ? 0u : f.value) << f.offset;
  }
  // These offsets count from the tag, unlike those of the table above. The first is 4 + 64 = 68.
  // Channel 2 gets the second serial start value, 0x22222222.
  const Field configBlock[] = {
      {68, 1, 0x0F},       {69, 1, 4},    {70, 2, 0xE2E1}, {72, 4, 0xE6E5E4E3}, {76, 4, 0x22222222},
      {80, 2, 0xA4A3},     {82, 2, 0xAEAD}, {84, 1, 0x0F}, {85, 1, 0},           {86, 4, 0xF4F3F2F1},
  };
  for (const Field& f : configBlock) EXPECT_EQ(read(block + f.offset, f.width), f.value) << f.offset;
  for (std::size_t i = 90; i < 112; ++i) EXPECT_EQ(block[i], 0) << i;
  EXPECT_TRUE(ConfigBlockChecks(block));
}

// Each key is one argument byte XORed with a constant, with the top bit then forced on. For 0x1234
// the low byte gives 0x34 ^ 0xBC = 0x88 and the high byte 0x12 ^ 0xC3 = 0xD1. In the last row both
// XORs cancel and only the forced bit is left, 0x80, so a key is never zero.
TEST_F(PacketTest, ScrambleKeysFollowTheArgument) {
  struct Case {
    uint16_t argument;
    uint8_t k0, k1;
  } cases[] = {
      {0x0000, 0xBC, 0xC3},
      {0x00FF, 0xC3, 0xC3},
      {0x1234, 0x88, 0xD1},
      {0xC3BC, 0x80, 0x80},
  };
  for (const Case& c : cases) {
    auto [k0, k1] = ScrambleKeys(c.argument);
    EXPECT_EQ(k0, c.k0) << c.argument;
    EXPECT_EQ(k1, c.k1) << c.argument;
  }
  // The configuration packet is scrambled with the keys of its argument.
  SendConfigPacket(console, 1, 0x1234);
  Bytes p = Last(1);
  EXPECT_EQ(GetU16(&p[1]), 0x1234);
  EXPECT_EQ(p[8], 'Z' ^ 0x88);
  EXPECT_EQ(p[9], 'W' ^ 0xD1);
  EXPECT_EQ(p[520], 'Z' ^ 0x88);  // the second copy too
}

TEST_F(PacketTest, OnlyChannelOneCarriesTheFlashStart) {
  for (int n = 1; n <= 4; ++n) {
    SendCommand(console, n, kCmdChipOp, kOpErase);
    EXPECT_EQ(GetU32(Last(n).data() + 8 + 38), n == 1 ? 0x08000000u : 0u) << n;
  }
}

TEST_F(PacketTest, ProgramBlocksAndLastFlag) {
  ChannelState& ch = console.channel(1);
  console.chip.flashSizeKB = 128;
  ch.blockTotal = 128 * 1024;
  // The sender takes its position from the channel and the loop moves it on, giving one frame per
  // 4096 bytes: 128 KB / 4 KB = 32.
  for (ch.blockPos = 0; ch.blockPos < ch.blockTotal; ch.blockPos += 4096) SendProgramBlock(console, 1);
  ASSERT_EQ(ports[0].written.size(), 32u);
  for (std::size_t i = 0; i < 32; ++i) {
    Bytes p = Unframe(ports[0].written[i]);
    // The argument's low 15 bits are the position in KB and its top bit marks the last block.
    // Block 31 carries 124 with the bit set, 0x807C.
    EXPECT_EQ(GetU16(&p[1]) & 0x7FFF, i * 4);
    EXPECT_EQ((p[2] & 0x80) != 0, i == 31) << i;
    // Data starts at 72, after the 8-byte header and the 64-byte system block.
    EXPECT_EQ(0, std::memcmp(p.data() + 72, console.images.memory.data() + i * 4096, 4096));
  }
  // A 3 MiB chip's block at 2048 KB comes from image offset 0x200000.
  ch.blockTotal = 3072 * 1024;
  ch.blockPos = 2048 * 1024;
  SendProgramBlock(console, 1);
  Bytes p = Last(1);
  // 2048 KB is 0x0800, low byte first. The top bit stays clear because more blocks follow up to
  // 3072 KB.
  EXPECT_EQ(p[1], 0x00);
  EXPECT_EQ(p[2], 0x08);
  EXPECT_EQ(0, std::memcmp(p.data() + 72, console.images.memory.data() + 0x200000, 4096));
}

TEST_F(PacketTest, EndOfDownloadIsFixed) {
  SendEndDownload(console, 3);
  Bytes p = Last(3);
  // Bytes 1 to 5 are constants where other commands carry an argument and the chip codes. The 2
  // bytes left out of the comparison are the CRC.
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 10), (Bytes{0x8A, 'R', 'E', 'S', 'T', 0xA8, 0x02, 0, 0, 0}));
}

TEST_F(PacketTest, ReadAddressReplacesChecksumFields) {
  console.values.readAddress = 0x08000120;
  console.values.readLength = 64;
  // A checksum left in place would read as 0xFFFF at 48, so the address check would notice it.
  console.sums.flashCrc = 0xFFFF;
  SendReadAddress(console, 1);
  Bytes p = Last(1);
  EXPECT_EQ(GetU16(&p[1]), 0x79);
  // The 4-byte address covers the places of the flash CRC and sum at 48 and 50, and the length
  // that of the OTP CRC at 52.
  EXPECT_EQ(GetU32(p.data() + 8 + 48), 0x08000120u);
  EXPECT_EQ(GetU16(p.data() + 8 + 52), 64);
}

TEST_F(PacketTest, ConfigurationBlockChecksAndUnscrambles) {
  console.settings.serialOn = 0x0F;
  console.settings.serialWidth = 4;
  console.settings.serialAddress = 0x08001FF0;
  console.settings.serialStart = {1, 2, 3, 4};
  console.settings.countLimit = 0xFFFFFFFF;
  console.controls.chipNameText = "AT32F415R8T7-7";
  console.controls.productNameText = "";
  // Channel 1 is told the flash start and channel 3 is not. Each must also get its own entry of
  // serialStart, whose values 1 to 4 equal the channel numbers.
  for (int n : {1, 3}) {
    SendConfigPacket(console, n, 0);
    Bytes p = Last(n);
    auto [k0, k1] = ScrambleKeys(0);
    EXPECT_EQ(k0, (0x00 ^ kScrambleC1) | 0x80);
    EXPECT_EQ(k1, (0x00 ^ kScrambleC2) | 0x80);
    ScrambleBytes(p.data() + 8, 1024, k0, k1);
    const uint8_t* block = p.data() + 8;
    EXPECT_EQ(0, std::memcmp(block, "ZWLP", 4));
    EXPECT_EQ(0, std::memcmp(block, block + 512, 512)) << "two copies";
    EXPECT_TRUE(ConfigBlockChecks(block));
    EXPECT_EQ(GetU32(block + 76), static_cast<uint32_t>(n));
    EXPECT_EQ(GetU32(block + 4 + 38), n == 1 ? 0x08000000u : 0u);
    EXPECT_EQ(GetU32(block + 86), 0xFFFFFFFFu);
    // The name has 14 characters, so two zeros fill its 16-byte field.
    EXPECT_EQ(0, std::memcmp(block + 240, "AT32F415R8T7-7\0\0", 16));
    EXPECT_EQ(block[256], '?');
    for (int i = 257; i < 304; ++i) ASSERT_EQ(block[i], 0) << i;
    EXPECT_EQ(0, std::memcmp(block + 112, console.images.optionBytes.data(), 128));
    // Any changed byte breaks the block's own checks.
    Bytes copy(block, block + 512);
    // Byte 100 lies in the stretch that is always zero (90 to 111), so the checks must cover bytes
    // that carry no setting too.
    copy[100] ^= 1;
    EXPECT_FALSE(ConfigBlockChecks(copy.data()));
  }
}

TEST_F(PacketTest, ConfigurationWithOtpCarriesScrambledOtpData) {
  console.chip.otpSupported = true;
  for (std::size_t i = 0; i < console.images.otp.size(); ++i) console.images.otp[i] = static_cast<uint8_t>(i);
  SendConfigPacket(console, 2, 0);
  Bytes p = Last(2);
  // 0x0610 is 1552, the 1024 bytes of both copies plus 528 of OTP data, which therefore starts at
  // packet byte 8 + 1024 = 1032.
  EXPECT_EQ(GetU16(&p[6]), 0x0610);
  auto [k0, k1] = ScrambleKeys(0);
  ScrambleBytes(p.data() + 1032, 528, k0, k1);
  EXPECT_EQ(0, std::memcmp(p.data() + 1032, console.images.otp.data(), 528));
}

TEST_F(PacketTest, BlocksBuiltTwiceDifferInTheirPad) {
  SendConfigPacket(console, 1, 0);
  Bytes a = Last(1);
  SendConfigPacket(console, 1, 0);
  Bytes b = Last(1);
  // Both packets use argument 0 and so the same keys; the difference must come from the blocks
  // themselves.
  EXPECT_NE(a, b);
  auto [k0, k1] = ScrambleKeys(0);
  ScrambleBytes(a.data() + 8, 1024, k0, k1);
  ScrambleBytes(b.data() + 8, 1024, k0, k1);
  // Settings bytes agree; pad and checksums differ.
  EXPECT_EQ(0, std::memcmp(a.data() + 8 + 68, b.data() + 8 + 68, 236));
  // 68 + 236 = 304 is where the settings end and the pad begins. One differing byte in the 204
  // that follow is enough to pass.
  EXPECT_NE(0, std::memcmp(a.data() + 8 + 304, b.data() + 8 + 304, 204));
}

// Empty text becomes a question mark, short text is filled with zeros, and text as wide as the
// field or wider is cut with no terminator. A zero byte ends the text early. Chinese characters go
// out as two GBK bytes each, and the cut counts bytes, so it can split one.
TEST(TextField, RulesOfTheFixedWidthFields) {
  struct Case {
    std::string text;
    std::size_t width;
    Bytes expect;
  } cases[] = {
      {"", 4, {'?', 0, 0, 0}},
      {"AB", 4, {'A', 'B', 0, 0}},
      {"ABCD", 4, {'A', 'B', 'C', 'D'}},
      {"ABCDEF", 4, {'A', 'B', 'C', 'D'}},
      {std::string("A\0B", 3), 4, {'A', 0, 0, 0}},
      {"芯片", 6, {0xD0, 0xBE, 0xC6, 0xAC, 0, 0}},
      // The start-up prompt is 22 bytes: its first 16, cut inside a character.
      {"请选择目标MCU的型号...", 16,
       {0xC7, 0xEB, 0xD1, 0xA1, 0xD4, 0xF1, 0xC4, 0xBF, 0xB1, 0xEA, 0x4D, 0x43, 0x55, 0xB5, 0xC4, 0xD0}},
  };
  for (const auto& c : cases) {
    // Filled with 0xEE first, so zeros in the result can only come from PutTextField.
    Bytes field(c.width, 0xEE);
    PutTextField(field.data(), c.width, c.text);
    EXPECT_EQ(field, c.expect) << c.text;
  }
}

}  // namespace
}  // namespace vx
