#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "core/console.h"
#include "link/codec.h"
#include "link/configblock.h"
#include "link/packets.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

class RecordingPort : public SerialPort {
 public:
  bool open(const std::string&) override { return true; }
  void close() override {}
  bool isOpen() const override { return true; }
  bool write(const uint8_t* data, std::size_t size) override {
    frames.emplace_back(data, data + size);
    return true;
  }
  std::vector<Bytes> frames;
};

class CountingRandom : public Random {
 public:
  uint8_t next() override { return static_cast<uint8_t>(n++ % 255); }
  unsigned n = 0;
};

// Decodes a written frame back into the packet it carried (CRC included).
Bytes Unframe(const Bytes& frame) {
  Bytes rx = frame;
  uint16_t length = static_cast<uint16_t>(rx.size());
  Bytes packet(kPacketSize);
  uint32_t count = 0;
  EXPECT_EQ(DecodeFrame(rx.data(), length, packet.data(), packet.size(), count), kLinkOk);
  packet.resize(count);
  EXPECT_EQ(CheckReply(packet.data(), packet.size()) == kCrcMismatch, false);
  return packet;
}

class PacketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    console.random = &random;
    for (int n = 1; n <= 4; ++n) console.channel(n).port = &ports[n - 1];
    console.chip.familyCode = 0x2E;
    console.chip.seriesCode = 0x48;
    console.chip.chipIndex = 11;
    console.chip.flashSizeKB = 1024;
    console.chip.sectorCount = 1024;
    console.chip.flashEnd = 0x080FFFFF;
    for (std::size_t i = 0; i < console.images.memory.size(); ++i)
      console.images.memory[i] = static_cast<uint8_t>(i * 7 + (i >> 12));
  }
  Bytes Last(int n) { return Unframe(ports[n - 1].frames.back()); }

  Console console;
  CountingRandom random;
  RecordingPort ports[4];
};

TEST_F(PacketTest, SizesOfEveryCommand) {
  struct Case {
    const char* what;
    void (*send)(Console&);
    std::size_t size;
    uint8_t code;
  } cases[] = {
      {"config", [](Console& c) { SendConfigPacket(c, 1, 0); }, kConfigPacketSize, 0x53},
      {"config with otp", [](Console& c) { c.chip.otpSupported = 1; SendConfigPacket(c, 1, 0); c.chip.otpSupported = 0; },
       kConfigPacketOtpSize, 0x53},
      {"download block", [](Console& c) { c.channel(1).transferPhase = 1; SendDownloadStep(c, 1); c.channel(1).transferPhase = 0; }, kDownloadBlockPacketSize, 0x55},
      {"end of download", [](Console& c) { SendEndDownload(c, 1); }, kEndDownloadPacketSize, 0x8A},
      {"erase", [](Console& c) { SendCommand(c, 1, kCmdChipOp, kOpErase); }, kChipOpPacketSize, 0x93},
      {"write option bytes", [](Console& c) { SendOptionBytes(c, 1); }, kWriteOptionBytesPacketSize, 0x93},
      {"program block", [](Console& c) { SendProgramBlock(c, 1); }, kProgramBlockPacketSize, 0x95},
      {"program otp", [](Console& c) { SendOtpProgram(c, 1); }, kProgramOtpPacketSize, 0x99},
      {"read block", [](Console& c) { SendReadBlock(c, 1); }, kChipOpPacketSize, 0x9B},
      {"read otp", [](Console& c) { SendCommand(c, 1, kCmdReadOtpBlock, 0); }, kChipOpPacketSize, 0x9D},
      {"read address", [](Console& c) { SendReadAddress(c, 1); }, kChipOpPacketSize, 0x93},
  };
  for (const auto& c : cases) {
    c.send(console);
    Bytes p = Last(1);
    EXPECT_EQ(p.size(), c.size) << c.what;
    EXPECT_EQ(p[0], c.code) << c.what;
    // The length field counts the bytes between header and CRC.
    if (c.code != 0x8A) {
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
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 8), (Bytes{0x93, 0x05, 0x00, 0x2E, 0x48, 11, 0x40, 0x00}));
  const uint8_t* b = p.data() + 8;
  EXPECT_EQ(b[3], 0x2E);
  EXPECT_EQ(b[4], 0x48);
  EXPECT_EQ(b[5], 11);
  EXPECT_EQ(b[7], 0x0F);
  EXPECT_EQ(GetU32(b + 16), 4096u * 256);  // bytes 17-18 hold KB x 4
  EXPECT_EQ(GetU16(b + 20), 1024);
  EXPECT_EQ(GetU16(b + 24), 1024);
  EXPECT_EQ(b[29], 1);
  EXPECT_EQ(GetU16(b + 30), 0x0000);  // low half of 0x08080000
  EXPECT_EQ(b[32], 0x5C);
  EXPECT_EQ(b[35], 0x80);
  EXPECT_EQ(GetU32(b + 38), 0x08000000u);
  EXPECT_EQ(GetU16(b + 48), 0xA1A2);
  EXPECT_EQ(GetU16(b + 56), 0xFF00);
  EXPECT_EQ(GetU16(b + 58), 0x00FF);
  EXPECT_EQ(b[60], 48);
  EXPECT_EQ(GetU16(b + 62), 0x1234);
  for (int i : {0, 1, 2, 8, 9, 12, 13, 14, 15, 28, 61}) EXPECT_EQ(b[i], 0) << i;
  for (int i : {6, 10, 11}) EXPECT_LE(b[i], 254) << i;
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
  ch.blockTotal = 128;
  for (ch.blockPos = 0; ch.blockPos < ch.blockTotal; ch.blockPos += 4) SendProgramBlock(console, 1);
  ASSERT_EQ(ports[0].frames.size(), 32u);
  for (std::size_t i = 0; i < 32; ++i) {
    Bytes p = Unframe(ports[0].frames[i]);
    EXPECT_EQ(GetU16(&p[1]) & 0x7FFF, i * 4);
    EXPECT_EQ((p[2] & 0x80) != 0, i == 31) << i;
    EXPECT_EQ(0, std::memcmp(p.data() + 72, console.images.memory.data() + i * 4096, 4096));
  }
  // A 3 MiB chip's block at 2048 KB comes from image offset 0x200000.
  ch.blockTotal = 3072;
  ch.blockPos = 2048;
  SendProgramBlock(console, 1);
  Bytes p = Last(1);
  EXPECT_EQ(p[1], 0x00);
  EXPECT_EQ(p[2], 0x08);
  EXPECT_EQ(0, std::memcmp(p.data() + 72, console.images.memory.data() + 0x200000, 4096));
}

TEST_F(PacketTest, EndOfDownloadIsFixed) {
  SendEndDownload(console, 3);
  Bytes p = Last(3);
  EXPECT_EQ(Bytes(p.begin(), p.begin() + 10), (Bytes{0x8A, 'R', 'E', 'S', 'T', 0xA8, 0x02, 0, 0, 0}));
}

TEST_F(PacketTest, ReadAddressReplacesChecksumFields) {
  console.values.readAddress = 0x08000120;
  console.values.readLength = 64;
  console.sums.flashCrc = 0xFFFF;
  SendReadAddress(console, 1);
  Bytes p = Last(1);
  EXPECT_EQ(GetU16(&p[1]), 0x79);
  EXPECT_EQ(GetU32(p.data() + 8 + 48), 0x08000120u);
  EXPECT_EQ(GetU16(p.data() + 8 + 52), 64);
}

TEST_F(PacketTest, ConfigurationBlockChecksAndUnscrambles) {
  console.settings.serialOn = 0x0F;
  console.settings.serialWidth = 4;
  console.settings.serialAddress = 0x08001FF0;
  console.settings.serialStart = {1, 2, 3, 4};
  console.settings.countLimit = 0xFFFFFFFF;
  console.controls.mcuNameEdit = "AT32F415R8T7-7";
  console.controls.productEdit = "";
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
    EXPECT_EQ(0, std::memcmp(block + 240, "AT32F415R8T7-7\0\0", 16));
    EXPECT_EQ(block[256], '?');
    for (int i = 257; i < 304; ++i) ASSERT_EQ(block[i], 0) << i;
    EXPECT_EQ(0, std::memcmp(block + 112, console.images.optionBytes.data(), 128));
    // Any changed byte breaks the block's own checks.
    Bytes copy(block, block + 512);
    copy[100] ^= 1;
    EXPECT_FALSE(ConfigBlockChecks(copy.data()));
  }
}

TEST_F(PacketTest, ConfigurationWithOtpCarriesScrambledOtpData) {
  console.chip.otpSupported = 1;
  for (std::size_t i = 0; i < console.images.otp.size(); ++i) console.images.otp[i] = static_cast<uint8_t>(i);
  SendConfigPacket(console, 2, 0);
  Bytes p = Last(2);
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
  EXPECT_NE(a, b);
  auto [k0, k1] = ScrambleKeys(0);
  ScrambleBytes(a.data() + 8, 1024, k0, k1);
  ScrambleBytes(b.data() + 8, 1024, k0, k1);
  // Settings bytes agree; pad and checksums differ.
  EXPECT_EQ(0, std::memcmp(a.data() + 8 + 68, b.data() + 8 + 68, 236));
  EXPECT_NE(0, std::memcmp(a.data() + 8 + 304, b.data() + 8 + 304, 204));
}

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
  };
  for (const auto& c : cases) {
    Bytes field(c.width, 0xEE);
    PutTextField(field.data(), c.width, c.text);
    EXPECT_EQ(field, c.expect) << c.text;
  }
}

}  // namespace
}  // namespace vx
