// The PC serial number and the commands that run on channel 1 alone.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <functional>
#include <string>

#include "engine/commands.h"
#include "link/packets.h"
#include "fakes.h"

namespace vx {
namespace {

using testing::Bytes;
using testing::FakeClock;
using testing::FakePort;
using testing::RecordingView;
using testing::FixedRandom;
using testing::Unframe;

// Bitwise CRC-16 (poly 0x1021, init 0xFFFF), independent of the library's.
uint16_t ReferenceCrc(const uint8_t* p, std::size_t n) {
  uint16_t crc = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) {
    // Each byte enters at the high end and is worked off from its top bit. The arithmetic is done
    // in int, so the casts cut the value back to 16 bits after each shift. Nothing is reflected or
    // inverted at the end, and with n = 0 the start value comes back unchanged.
    crc = static_cast<uint16_t>(crc ^ (p[i] << 8));
    for (int b = 0; b < 8; ++b)
      crc = static_cast<uint16_t>((crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// Runs the rig with a 16 KB chip: flash from 0x08000000 to 0x08003FFF, small enough to checksum
// whole, yet four program blocks of 4 KB long.
class ChannelOneTest : public testing::CommandRig {
 protected:
  ChannelOneTest() : CommandRig(16) {}

  // Sets the controls as if serial numbering had been switched on and filled in by hand. Just the
  // first of the four start fields is written. Reset() replaces the whole console, so call this
  // after it, not before.
  void SerialNumbersOn(const std::string& address, const std::string& first, bool bigEndian) {
    Controls& c = console.controls;
    c.serialNumbersOn = true;
    c.pcSerialNumbersOn = true;
    c.serialControlsEnabled = true;
    c.serialAddressText = address;
    c.serialStartText[0] = first;
    c.serialBigEndian = bigEndian;
  }
};

TEST_F(ChannelOneTest, SerialNumberGoesIntoTheImageInEitherByteOrder) {
  const struct {
    const char* name;
    bool bigEndian;
    uint8_t bytes[4];
  } orders[] = {
      {"big-endian", true, {0x12, 0x34, 0x56, 0x78}},
      {"little-endian", false, {0x78, 0x56, 0x34, 0x12}},
  };
  for (const auto& o : orders) {
    SCOPED_TRACE(o.name);
    Reset();
    SerialNumbersOn("0x08001FF0", "0x12345678", o.bigEndian);
    console.controls.serialStartText[1] = "0x99999999";  // the image holds the first field's number

    CommandResult r = RunProgram(console);
    ASSERT_EQ(r.status, CommandStatus::Started);
    const uint8_t* image = console.images.memory.data();
    for (int i = 0; i < 4; ++i) EXPECT_EQ(image[0x1FF0 + i], o.bytes[i]) << i;
    // The bytes on both sides of the number must stay zero, which shows that exactly four bytes
    // were written, at the address less the flash start: 0x08001FF0 gives offset 0x1FF0.
    EXPECT_EQ(image[0x1FEF], 0);
    EXPECT_EQ(image[0x1FF4], 0);
    EXPECT_EQ(view.refreshedRows, std::vector<uint32_t>{0x1FF0});

    // The rest of the 16 KB image is zero: the sum is the negated sum of the serial bytes.
    EXPECT_EQ(console.sums.flashSum, 0x10000 - (0x12 + 0x34 + 0x56 + 0x78));
    // The sum cannot tell the two byte orders apart, since it adds the same four bytes, but the
    // CRC depends on their order.
    EXPECT_EQ(console.sums.flashCrc, ReferenceCrc(image, 16 * 1024));
    // Each chip's line: its own number (one step further each) and the sum of its image.
    std::vector<std::string> serialLines;
    for (const std::string& line : console.infoLog)
      if (line.find("序列号") != std::string::npos) serialLines.push_back(line);
    // The serial bytes add up to 0x114, and 0x10000 - 0x114 = 0xFEEC. Each following chip's last
    // byte is one higher, so its sum is one lower: 0xFEEB, 0xFEEA, 0xFEE9. These sums belong to
    // each chip's own data, while the sum checked above is that of the shared image.
    EXPECT_EQ(serialLines, (std::vector<std::string>{
                               "> 12:00:00 芯片1 ：序列号 = 0x12345678, Main Flash ACC CheckSum = 0x0000FEEC",
                               "> 12:00:00 芯片2 ：序列号 = 0x12345679, Main Flash ACC CheckSum = 0x0000FEEB",
                               "> 12:00:00 芯片3 ：序列号 = 0x1234567A, Main Flash ACC CheckSum = 0x0000FEEA",
                               "> 12:00:00 芯片4 ：序列号 = 0x1234567B, Main Flash ACC CheckSum = 0x0000FEE9"}));
  }
}

// The channels that start take consecutive numbers from the first field, each in its
// own program blocks; the fields then stand after the last one handed out.
TEST_F(ChannelOneTest, EachStartedChipGetsTheNextNumberInItsOwnBlocks) {
  enum Channel { Started, Busy, Absent };
  const struct {
    const char* name;
    std::array<Channel, 4> channels;
    const char* first;
    const char* step;
    bool bigEndian;
    bool decimal;
    std::array<uint32_t, 4> numbers;  // of the started channels
    std::array<const char*, 4> fieldsAfter;
  } cases[] = {
      {"four chips", {Started, Started, Started, Started}, "0x000000F8", "0x10", false, false,
       {0xF8, 0x108, 0x118, 0x128}, {"0x00000138", "0x40000040", "0x80000040", "0xC0000040"}},
      {"absent channels take no number; 32 bits wrap", {Absent, Started, Absent, Started}, "0xFFFFFFFF", "0x01",
       true, false, {0, 0xFFFFFFFF, 0, 0x00000000}, {"0x00000001", "0x40000002", "0x80000002", "0xC0000002"}},
      {"a busy channel keeps its chip", {Busy, Started, Started, Started}, "1000", "3", true, true,
       {0, 1000, 1003, 1006}, {"1009", "1073741833", "2147483657", "3221225481"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    SerialNumbersOn("0x08000FFE", c.first, c.bigEndian);  // across the end of block 0
    console.controls.serialStepText = c.step;
    console.controls.serialDecimal = c.decimal;
    // Markers at offsets 0, 977, 1954 and 2931, all in block 0 and clear of the serial bytes, so
    // that a block built from the wrong place in the image does not match by being all zero.
    for (std::size_t i = 0; i < 4; ++i) console.images.memory[i * 977] = static_cast<uint8_t>(0x5A + i);
    for (int n = 1; n <= 4; ++n) {
      ChannelState& ch = console.channel(n);
      // The rig has connected all four channels. Absent takes that away, while a busy channel
      // stays connected and is passed over for being busy.
      ch.connected = c.channels[static_cast<std::size_t>(n - 1)] != Absent;
      ch.busy = c.channels[static_cast<std::size_t>(n - 1)] == Busy;
    }
    // Started is expected as soon as some channels can start; the unavailable ones do not turn the
    // command into a failure.
    ASSERT_EQ(RunProgram(console).status, CommandStatus::Started);

    for (int n = 1; n <= 4; ++n) {
      SCOPED_TRACE(n);
      const std::size_t i = static_cast<std::size_t>(n - 1);
      if (c.channels[i] != Started) {
        EXPECT_TRUE(ports[i].written.empty());
        continue;
      }
      const uint32_t v = c.numbers[i];
      // The shifts put the low byte first whatever the host's own byte order, and big-endian rows
      // turn the four round: 1000 is 0x3E8, so E8 03 00 00 becomes 00 00 03 E8.
      uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                          static_cast<uint8_t>(v >> 24)};
      if (c.bigEndian) std::reverse(bytes, bytes + 4);
      // Block 0 ends with the first two bytes, block 4 KB starts with the other two;
      // every other byte is the shared image's.
      ASSERT_EQ(ports[i].written.size(), 1u);
      Bytes block0 = Unframe(ports[i].written[0]);
      // The image data starts at byte 72 of the packet and fills 4096 bytes, with two more bytes
      // after it.
      ASSERT_EQ(block0.size(), 72u + 4096u + 2u);
      // The expected block is taken from the shared image after the command ran, so it already
      // holds the first field's number. The lines below replace those bytes with this chip's own;
      // for channel 2 of the first row that is 0x108 in place of 0xF8.
      Bytes expected(console.images.memory.begin(), console.images.memory.begin() + 4096);
      expected[0xFFE] = bytes[0];
      expected[0xFFF] = bytes[1];
      EXPECT_EQ(Bytes(block0.begin() + 72, block0.begin() + 72 + 4096), expected);
      ChannelState& ch = console.channel(n);
      // No reply arrives in this test, so the position is moved on by hand and the second block is
      // asked for directly.
      ch.blockPos = 4096;
      SendProgramBlock(console, n);
      Bytes block4 = Unframe(ports[i].written.at(1));
      expected.assign(console.images.memory.begin() + 4096, console.images.memory.begin() + 8192);
      expected[0] = bytes[2];
      expected[1] = bytes[3];
      EXPECT_EQ(Bytes(block4.begin() + 72, block4.begin() + 72 + 4096), expected);
    }
    // The fields move on by the step times the number of started chips, not by four steps in all
    // cases: 0xF8 + 4 × 0x10 = 0x138, and 1000 + 3 × 3 = 1009. The other three move by the same
    // amount, so the last row ends with 0x40000000 + 9, written as 1073741833. Two chips from
    // 0xFFFFFFFF wrap round to 0x00000001.
    for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(console.controls.serialStartText[i], c.fieldsAfter[i]) << i;
  }
}

TEST_F(ChannelOneTest, AutoAndProgramCarryTheSerialNumberOnlyWithThePcOption) {
  const struct {
    const char* name;
    CommandResult (*command)(Console&);
    bool pcOption;
    bool written;
  } cases[] = {
      {"Program", RunProgram, true, true},       {"Auto", RunAuto, true, true},
      {"Program off", RunProgram, false, false}, {"Verify", RunVerify, true, false},
      {"Download", RunDownload, true, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    SerialNumbersOn("0x08000100", "0xA1B2C3D4", true);
    // This has to follow the helper, which switches the PC option on.
    console.controls.pcSerialNumbersOn = c.pcOption;
    ASSERT_EQ(c.command(console).status, CommandStatus::Started);
    // Reset() left the image zero, so 0xA1 at this offset can only come from the serial number.
    // Verify and Download must leave the image alone even with the option on.
    EXPECT_EQ(console.images.memory[0x100] == 0xA1, c.written);
    if (c.command == RunProgram && c.written) {
      // The first program block already carries the number.
      Bytes packet = Unframe(ports[0].written.at(0));
      ASSERT_GE(packet.size(), 72u + 0x104u);
      EXPECT_EQ(packet[72 + 0x100], 0xA1);
      EXPECT_EQ(packet[72 + 0x103], 0xD4);
    }
  }
}

// All four bytes must fit. On 16 KB the last good address is 0x08003FFC, whose number ends on
// 0x08003FFF. The row with 0xFFFFFFFE catches a check that adds 3 in 32 bits: the sum wraps to 1
// and would look as if it were below the end.
TEST_F(ChannelOneTest, SerialAddressOutsideTheFlashIsRefused) {
  const struct {
    uint16_t kb;
    const char* address;
    bool accepted;
    uint32_t offset;
  } cases[] = {
      {16, "0x08000000", true, 0},
      {16, "0x08003FFC", true, 0x3FFC},
      {16, "0x08003FFD", false, 0},   // last byte one past the end
      {16, "0x08004000", false, 0},
      {16, "0x07FFFFFF", false, 0},   // below the flash
      {16, "0xFFFFFFFE", false, 0},   // a + 3 wraps past 32 bits
      {2048, "0x08100010", true, 0x100010},  // beyond the first MiB: not its low 20 bits
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.address);
    Reset();
    // Reset() chose the rig's 16 KB chip again, so the row's size is set after it and before the
    // command reads the flash range.
    SelectChip(c.kb);
    SerialNumbersOn(c.address, "0x01020304", true);
    Bytes before(console.images.memory.begin(), console.images.memory.end());

    CommandResult r = RunAuto(console);
    if (c.accepted) {
      EXPECT_EQ(r.status, CommandStatus::Started);
      EXPECT_EQ(console.images.memory[c.offset], 0x01);
      EXPECT_EQ(console.images.memory[c.offset + 3], 0x04);
      EXPECT_TRUE(view.information.empty());
    } else {
      EXPECT_EQ(r.status, CommandStatus::SerialAddress);
      EXPECT_EQ(view.information, std::vector<std::string>{"地址空间超出芯片范围！"});
      EXPECT_TRUE(std::equal(before.begin(), before.end(), console.images.memory.begin()));
      EXPECT_EQ(Writes(), 0);
      // The address is checked before any channel is armed: no channel is left busy waiting for a
      // reply to a frame that was not sent.
      for (const ChannelState& ch : console.channels) EXPECT_FALSE(ch.busy);
      EXPECT_TRUE(view.refreshedRows.empty());
    }
  }
}

TEST_F(ChannelOneTest, ReadChipMemoryRestoresTheFlashSizeAndReadsBlockZero) {
  // The rig works with 16 KB, so a saved size of 64 shows which one is used. The command must go
  // back to the saved size and work out the range again: 0x08000000 + 64 × 1024 - 1 = 0x0800FFFF.
  console.chip.savedFlashKB = 64;  // the size of the chip as chosen
  // Set beforehand so that the check below proves the command clears it; on a fresh channel that
  // check could pass without the command doing anything.
  console.channel(1).autoChain = true;
  console.controls.page = Page::MainFlash;

  CommandResult r = RunReadChipMemory(console);
  ASSERT_EQ(r.status, CommandStatus::Started);
  EXPECT_EQ(r.started, (std::array<bool, 4>{true, false, false, false}));
  EXPECT_EQ(console.controls.page, Page::ChipSetting);
  EXPECT_EQ(console.chip.flashSizeKB, 64);
  EXPECT_EQ(console.chip.flashEnd, 0x0800FFFFu);
  EXPECT_EQ(console.chip.rangeStart, 0x08000000u);
  EXPECT_EQ(console.chip.rangeEnd, 0x0800FFFFu);
  const ChannelState& one = console.channel(1);
  EXPECT_EQ(one.opKind, OpKind::ReadChipMemory);
  EXPECT_FALSE(one.autoChain);
  EXPECT_TRUE(one.busy);
  EXPECT_EQ(one.gauge.maximum, 64);
  // 64 × 1024 is 65536, one more than 16 bits can hold, so this also catches a total kept in too
  // small a type.
  EXPECT_EQ(one.blockTotal, 64u * 1024);
  EXPECT_EQ(console.infoLog, std::vector<std::string>{"> 12:00:00 芯片1 ：开始读取芯片数据......"});
  ASSERT_EQ(ports[0].written.size(), 1u);
  Bytes packet = Unframe(ports[0].written[0]);
  ASSERT_GE(packet.size(), 8u);
  EXPECT_EQ(packet[0], 0x9B);
  // The block position is sent low byte first in bytes 1 and 2, and the first request asks for
  // position 0.
  EXPECT_EQ(packet[1] | (packet[2] << 8), 0);
  EXPECT_EQ(Writes(), 1);
}

TEST_F(ChannelOneTest, ChannelOneCommandsNeedAChipAndAnIdleConnectedChannelOne) {
  const struct {
    const char* name;
    CommandResult (*command)(Console&);
    bool needsChip;
  } commands[] = {
      {"ReadChipMemory", RunReadChipMemory, true},
      {"ReadOtp", RunReadOtp, true},
      {"ReadAddress", RunReadAddress, false},
  };
  enum State { NoChip, NotConnected, Busy };
  for (const auto& c : commands) {
    for (State s : {NoChip, NotConnected, Busy}) {
      SCOPED_TRACE(std::string(c.name) + " " + std::to_string(s));
      Reset();
      // The dialog is answered with OK and good values, so a ReadAddress that does not start was
      // stopped by the channel's state and not by the answer.
      view.readAddress = {true, "0x08000000", "16"};
      ChannelState& one = console.channel(1);
      if (s == NoChip) console.chip.chipSelected = false;
      if (s == NotConnected) one.connected = false;
      // The running operation gets recognisable values, so that a refused command which still
      // overwrote the channel's state would be noticed.
      if (s == Busy) {
        one.busy = true;
        one.opKind = OpKind::Program;
        one.timeoutTicks = 500;
      }
      CommandResult r = c.command(console);
      if (s == NoChip && !c.needsChip) {
        EXPECT_EQ(r.status, CommandStatus::Started);
        // ReadAddress does not need a chip, so here it starts and the checks for a refusal below
        // do not apply.
        continue;
      }
      const char* expected = s == NoChip ? "请选择并确认芯片型号！" : "请连接好设备！";
      EXPECT_EQ(view.information, std::vector<std::string>{expected});
      EXPECT_FALSE(r.ok());
      EXPECT_EQ(Writes(), 0);
      // The channel is checked before the user is asked: no dialog opens for a read that could not
      // start.
      EXPECT_TRUE(view.addressDialogs.empty());
      if (s == Busy) {
        // The running operation keeps its replies.
        EXPECT_EQ(one.opKind, OpKind::Program);
        EXPECT_EQ(one.timeoutTicks, 500);
      }
      // Other channels are never used by these commands.
      for (int n = 2; n <= 4; ++n) EXPECT_FALSE(console.channel(n).busy);
    }
  }
}

TEST_F(ChannelOneTest, ReadOtpArmsChannelOneAndAsksForBlockZero) {
  // Set to true first, so that the check below shows that this command, too, switches the chaining
  // off.
  console.channel(1).autoChain = true;
  console.controls.page = Page::MainFlash;
  CommandResult r = RunReadOtp(console);
  ASSERT_EQ(r.status, CommandStatus::Started);
  EXPECT_EQ(console.controls.page, Page::MainFlash);  // no page change
  EXPECT_EQ(console.channel(1).opKind, OpKind::ReadOtp);
  EXPECT_FALSE(console.channel(1).autoChain);
  EXPECT_EQ(console.channel(1).gauge.maximum, 16);
  EXPECT_EQ(console.infoLog, std::vector<std::string>{"> 12:00:00 芯片1 ：读取芯片OTP数据......"});
  ASSERT_EQ(ports[0].written.size(), 1u);
  Bytes packet = Unframe(ports[0].written[0]);
  ASSERT_GE(packet.size(), 8u);
  EXPECT_EQ(packet[0], 0x9D);
  EXPECT_EQ(packet[1] | (packet[2] << 8), 0);
}

// Addresses are rounded down to a multiple of 16, so 0x08000123 becomes 0x08000120. Leading
// blanks, a $ for hexadecimal and plain decimal are accepted; 134217744 is 0x08000010. Lengths are
// pulled into 16 to 4096, so 5000 gives 4096 and 8 gives 16.
TEST_F(ChannelOneTest, ReadAddressTakesTheDialogsAnswer) {
  const struct {
    const char* address;
    const char* length;
    uint32_t readAddress;
    uint16_t readLength;
  } cases[] = {
      {"0x08000123", "64", 0x08000120, 64},
      {"  $0800FFFF", "4096", 0x0800FFF0, 4096},
      {"134217744", "16", 0x08000010, 16},
      {"0x08000000", "5000", 0x08000000, 4096},  // the field pulls the length into range
      {"0x08000000", "8", 0x08000000, 16},
      {"0x08000000", "abc", 0x08000000, 16},     // no number counts as the minimum
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.length);
    Reset();
    view.readAddress = {true, c.address, c.length};
    CommandResult r = RunReadAddress(console);
    ASSERT_EQ(r.status, CommandStatus::Started);
    EXPECT_EQ(console.values.readAddress, c.readAddress);
    EXPECT_EQ(console.values.readLength, c.readLength);
    const ChannelState& one = console.channel(1);
    EXPECT_EQ(one.opKind, OpKind::ReadAddress);
    EXPECT_TRUE(one.busy);
    EXPECT_EQ(one.gauge.maximum, 500);
    EXPECT_EQ(one.gauge.progress, 250);
    EXPECT_EQ(one.timeoutTicks, 1000);
    EXPECT_TRUE(console.infoLog.empty());  // no log line
    EXPECT_EQ(view.gaugeChanges.back(), 1);
    ASSERT_EQ(ports[0].written.size(), 1u);
    Bytes packet = Unframe(ports[0].written[0]);
    ASSERT_GE(packet.size(), 72u);
    EXPECT_EQ(packet[0], 0x93);
    EXPECT_EQ(packet[1] | (packet[2] << 8), 0x79);
    // The packet has 8 bytes ahead of a 64-byte block, which explains the minimum of 72 asked for
    // above. Inside the block the address stands at 48 to 51 and the length at 52 and 53, both low
    // byte first: 0x08000120 travels as 20 01 00 08.
    const uint8_t* block = packet.data() + 8;
    // The top byte is widened to uint32_t before the shift, since as an int a byte of 0x80 or more
    // would be shifted into the sign bit.
    EXPECT_EQ(block[48] | (block[49] << 8) | (block[50] << 16) | (uint32_t(block[51]) << 24), c.readAddress);
    EXPECT_EQ(block[52] | (block[53] << 8), c.readLength);
  }
}

TEST_F(ChannelOneTest, ReadAddressDialogShowsTheLastRangeAndCancelChangesNothing) {
  view.readAddress = {true, "0x08000123", "64"};
  RunReadAddress(console);
  ASSERT_EQ(view.addressDialogs.size(), 1u);
  EXPECT_EQ(view.addressDialogs[0].address, "0x00000000");
  EXPECT_EQ(view.addressDialogs[0].length, 16);  // 0 pulled into 16..4096

  // No reply ends the first read here, so channel 1 is freed by hand; left busy, it would have the
  // second call refused before the dialog opens. Clearing the port lets the checks below count new
  // frames alone.
  console.channel(1).busy = false;
  ports[0].written.clear();
  view.readAddress = {false, "0x08001000", "128"};  // closed without OK
  CommandResult r = RunReadAddress(console);
  EXPECT_EQ(r.status, CommandStatus::Cancelled);
  ASSERT_EQ(view.addressDialogs.size(), 2u);
  // The dialog offers the range that was really used, rounded to 0x08000120, and not the
  // 0x08000123 that was typed.
  EXPECT_EQ(view.addressDialogs[1].address, "0x08000120");
  EXPECT_EQ(view.addressDialogs[1].length, 64);
  EXPECT_EQ(console.values.readAddress, 0x08000120u);
  EXPECT_EQ(console.values.readLength, 64);
  EXPECT_FALSE(console.channel(1).busy);
  EXPECT_TRUE(ports[0].written.empty());

  // An address that is no number: the error box, the previous range kept, nothing sent.
  view.readAddress = {true, "0x0800G000", "128"};
  // G is no hexadecimal digit, so the conversion fails after OK. The good length 128 must not be
  // stored either: address and length change together or not at all.
  r = RunReadAddress(console);
  EXPECT_EQ(r.status, CommandStatus::ConversionError);
  EXPECT_EQ(view.errors, std::vector<std::string>{"'0x0800G000' is not a valid integer value"});
  EXPECT_EQ(console.values.readAddress, 0x08000120u);
  EXPECT_EQ(console.values.readLength, 64);
  EXPECT_FALSE(console.channel(1).busy);
  EXPECT_TRUE(ports[0].written.empty());
}

// The channel can change while the dialog waits for the user, so the check made before it opens is
// not enough and has to be repeated after it closes. The user gets the same message as when the
// channel was missing from the start.
TEST_F(ChannelOneTest, ReadAddressStopsWhenChannelOneWentWhileTheDialogWasOpen) {
  const struct {
    const char* name;
    std::function<void(ChannelState&)> meanwhile;
  } cases[] = {
      {"hang-up", [](ChannelState& ch) { ch.connected = false; }},
      {"busy", [](ChannelState& ch) { ch.busy = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Reset();
    view.readAddress = {true, "0x08000000", "32"};
    // Installed after Reset(), which replaces the view and any hook in it. The hook refers to this
    // row and the console by reference, which holds because it runs inside the command below.
    view.whileAddressOpen = [&] { c.meanwhile(console.channel(1)); };
    CommandResult r = RunReadAddress(console);
    EXPECT_EQ(r.status, CommandStatus::NoChannel);
    EXPECT_EQ(view.information, std::vector<std::string>{"请连接好设备！"});
    // Still idle: the command must not arm the channel before the second check has passed.
    EXPECT_EQ(console.channel(1).opKind, OpKind::Idle);
    EXPECT_TRUE(ports[0].written.empty());
  }
}

}  // namespace
}  // namespace vx
