/*
 * Checks how the replies to an OTP program, an OTP read and an option byte read end their
 * operation. Each test arms a channel by hand, feeds it one reply and then looks at the log line,
 * the gauge colour and, for reads, what reached the image or the log. The same code can mean
 * different things: 6 is success for programming and for option bytes, but a failure for an OTP
 * read, which needs data.
 */
#include <gtest/gtest.h>

#include "engine/otp.h"
#include "engine/supervision.h"
#include "fakes.h"

namespace vx::test {
namespace {

// Puts the channel into the waiting state without sending a command. The operation is set before
// arming, and it decides how the next reply is read.
void Start(Rig& rig, int n, OpKind kind, uint16_t barMaximum) {
  rig.connect(n);
  rig.ch(n).opKind = kind;
  ArmChannel(rig.console, n, barMaximum);
}

TEST(OtpProgram, ZeroAndSixSucceed) {
  for (uint8_t code : {uint8_t{0}, uint8_t{6}}) {
    Rig rig;
    Start(rig, 3, OpKind::ProgramOtp, 4);
    rig.feed(3, CodeReply(code));
    EXPECT_EQ(rig.log(), std::vector<std::string>{rig.stamped("芯片3 ：OTP数据编程操作成功！")});
    EXPECT_EQ(rig.ch(3).gauge.color, GaugeColor::Blue);
    EXPECT_EQ(rig.ch(3).gauge.progress, 4);
    EXPECT_EQ(rig.events.beeps(), 0);
  }
}

TEST(OtpRead, CopiesEepSizeBytesAndShowsTheData) {
  Rig rig;
  rig.console.chip.eepSize = 512;
  // A filler that shows which bytes the read has written.
  rig.console.images.otp.fill(0xEE);
  Start(rig, 1, OpKind::ReadOtp, 128);
  // 16 bytes more than eepSize: the surplus must not reach the image.
  Bytes payload(528);
  for (std::size_t i = 0; i < payload.size(); ++i) payload[i] = static_cast<uint8_t>(i * 3);
  rig.feed(1, DataReply(payload));
  EXPECT_EQ(rig.log().at(0), rig.stamped("芯片1 ：读取OTP数据成功！"));
  EXPECT_TRUE(std::equal(payload.begin(), payload.begin() + 512, rig.console.images.otp.begin()));
  EXPECT_EQ(rig.console.images.otp[512], 0xEE);  // only eepSize bytes
  EXPECT_FALSE(rig.ch(1).busy);
  EXPECT_EQ(rig.ch(1).gauge.color, GaugeColor::Blue);
  EXPECT_FALSE(rig.view.otpRebuilds.empty());  // the OTP view was rebuilt
}

// 511 bytes is one short of eepSize. Code 6 logs its success text, yet the gauge turns red because
// no data came.
TEST(OtpRead, ShortReplyOrCodeSixFailsAndLeavesTheImage) {
  struct Case {
    Bytes reply;
    const char* line;
  } cases[] = {
      {DataReply(Bytes(511, 0x12)), "芯片1 ：数据包错误！"},
      {CodeReply(6), "芯片1 ：操作成功！"},
      {CodeReply(45), "芯片1 ：写EEP/OTP数据错误！"},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.console.chip.eepSize = 512;
    rig.console.images.otp.fill(0xEE);
    Start(rig, 1, OpKind::ReadOtp, 128);
    rig.feed(1, c.reply);
    EXPECT_EQ(rig.log(), std::vector<std::string>{rig.stamped(c.line)});
    EXPECT_EQ(rig.ch(1).gauge.color, GaugeColor::Red);
    EXPECT_TRUE(std::all_of(rig.console.images.otp.begin(), rig.console.images.otp.end(),
                            [](uint8_t b) { return b == 0xEE; }));
    EXPECT_TRUE(rig.view.otpRebuilds.empty());
  }
  // With no OTP area an empty data reply is enough.
  Rig none;
  Start(none, 1, OpKind::ReadOtp, 128);
  none.feed(1, DataReply({}));
  EXPECT_EQ(none.log().at(0), none.stamped("芯片1 ：读取OTP数据成功！"));
}

TEST(OptionByteReadBack, TwentyFourValuesSkippingTheComplements) {
  for (int n : {1, 4}) {
    Rig rig;
    Start(rig, n, OpKind::ReadOptionBytes, 500);
    Bytes payload(48);
    for (std::size_t i = 0; i < 48; i += 2) {
      // Value and complement alternate: A0 5F, A1 5E, up to B7 48. Only the 24 values may appear
      // in the line, so it ends with "B6 B7 ".
      payload[i] = static_cast<uint8_t>(0xA0 + i / 2);
      payload[i + 1] = static_cast<uint8_t>(~payload[i]);
    }
    rig.feed(n, DataReply(payload));
    std::string values;
    for (std::size_t i = 0; i < 48; i += 2) values += strf("%02X ", payload[i]);
    EXPECT_EQ(values.size(), 24u * 3);
    EXPECT_EQ(rig.log(), std::vector<std::string>{rig.stamped(strf("Read Chip %d Option Byte : ", n) + values)});
    EXPECT_EQ(rig.log()[0].substr(rig.log()[0].size() - 6), "B6 B7 ");
    EXPECT_EQ(rig.ch(n).gauge.color, GaugeColor::Blue);
    EXPECT_FALSE(rig.ch(n).busy);
  }
}

TEST(OptionByteReadBack, ShortDataReplyFailsWithTheMalformedPacketCode) {
  // 47 bytes is one short of the 24 pairs; code 0 brings no values at all. Both count as a
  // malformed packet.
  for (const Bytes& reply : {DataReply(Bytes(47, 0x11)), CodeReply(0)}) {
    Rig rig;
    Start(rig, 2, OpKind::ReadOptionBytes, 500);
    rig.feed(2, reply);
    EXPECT_EQ(rig.log(), std::vector<std::string>{rig.stamped("芯片2 ：数据包错误！")});
    EXPECT_EQ(rig.ch(2).gauge.color, GaugeColor::Red);
  }
}

TEST(OptionByteReadBack, CodeSixWithoutValuesShowsDashes) {
  Rig rig;
  Start(rig, 2, OpKind::ReadOptionBytes, 500);
  rig.feed(2, CodeReply(6));
  std::string none;
  // One dash pair for each of the 24 values, keeping the line's layout.
  for (int i = 0; i < 24; ++i) none += "-- ";
  EXPECT_EQ(rig.log(), std::vector<std::string>{rig.stamped("Read Chip 2 Option Byte : " + none)});
  EXPECT_EQ(rig.ch(2).gauge.color, GaugeColor::Blue);
  EXPECT_FALSE(rig.ch(2).busy);
}

}  // namespace
}  // namespace vx::test
