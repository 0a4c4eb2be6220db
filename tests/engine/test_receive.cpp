#include <gtest/gtest.h>

#include "engine/dispatch.h"
#include "engine/receive.h"
#include "engine/supervision.h"
#include "fakes.h"

namespace vx::test {
namespace {

// A connected channel waiting for the reply to a blank check (not chained).
void StartBlankCheck(Rig& rig, int n) {
  rig.connect(n);
  rig.ch(n).opKind = OpKind::BlankCheck;
  ArmChannel(rig.console, n, 500);
}

TEST(ReceivePath, SplitReplyReloadsTheBudgetAndIsHandledAtItsClosingFlag) {
  Rig rig;
  StartBlankCheck(rig, 1);
  const Bytes reply = CodeReply(6);
  const std::size_t cuts[] = {1, 5, reply.size() - 6};  // the closing flag is 6 bytes from the end
  std::size_t at = 0;
  for (std::size_t cut : cuts) {
    rig.ch(1).timeoutTicks = 3;
    rig.feed(1, Bytes(reply.begin() + at, reply.begin() + cut));
    at = cut;
    EXPECT_EQ(rig.ch(1).timeoutTicks, 1000);
    EXPECT_TRUE(rig.ch(1).busy);
    EXPECT_TRUE(rig.log().empty());
  }
  rig.feed(1, Bytes(reply.begin() + at, reply.end()));
  EXPECT_FALSE(rig.ch(1).busy);
  EXPECT_EQ(rig.log(), std::vector<std::string>{rig.stamped("芯片1 ：当前芯片为空!")});
  EXPECT_EQ(rig.ch(1).rxLength, 0);  // the five trailing 0xFF are noise
}

TEST(ReceivePath, PartialFramesEveryFewSecondsKeepTheChannelAlive) {
  Rig rig;
  StartBlankCheck(rig, 2);
  const Bytes reply = CodeReply(0);
  for (std::size_t i = 0; i + 7 < reply.size(); ++i) {
    for (int t = 0; t < 900; ++t) OnTick(rig.console);
    rig.feed(2, {reply[i]});
  }
  EXPECT_TRUE(rig.ch(2).busy);
  rig.feed(2, Bytes(reply.end() - 7, reply.end()));
  EXPECT_EQ(rig.log(), std::vector<std::string>{rig.stamped("芯片2 ：当前芯片为空!")});
}

TEST(ReceivePath, EveryReportOfOneChunkIsCounted) {
  Rig rig;
  rig.connect(3);
  rig.feed(3, Concat({Report(0xF0, 6), Report(0xF0, 0x21), Report(0xF0, 6)}));
  EXPECT_EQ(rig.ch(3).passCount, 2u);
  EXPECT_EQ(rig.ch(3).failCount, 1u);
  EXPECT_EQ(rig.console.values.totalOk, 2u);
  EXPECT_EQ(rig.console.values.totalNg, 1u);
  EXPECT_EQ(rig.count(rig.stamped("Channel 3 : Progrmming Completed : Successed!")), 2u);
}

TEST(ReceivePath, UnfinishedTailWaitsForTheNextChunk) {
  Rig rig;
  rig.connect(1);
  const Bytes second = Report(0xF0, 6);
  Bytes chunk = Concat({Report(0x20, 0), Bytes(second.begin(), second.begin() + 6)});
  rig.feed(1, chunk);
  EXPECT_EQ(rig.log(), std::vector<std::string>{rig.stamped("Channel 1 : Chip Blank Checking....")});
  EXPECT_EQ(rig.ch(1).rxLength, 6);
  rig.feed(1, Bytes(second.begin() + 6, second.end()));
  EXPECT_EQ(rig.ch(1).passCount, 1u);
  EXPECT_EQ(rig.ch(1).rxLength, 0);
}

TEST(ReceivePath, NoiseBeforeAFrameAndDoubleOpeningFlags) {
  Rig rig;
  rig.connect(1);
  Bytes report = ReportPacket(0x30, 0);
  Bytes framed = Frame(report);
  // Two flags in a row open one frame; the frame is not complete before its close.
  Bytes chunk = Concat({{0x11, 0x22, 0xFF}, {0xC0}, Bytes(framed.begin(), framed.begin() + 4)});
  rig.feed(1, chunk);
  EXPECT_TRUE(rig.log().empty());
  EXPECT_EQ(rig.ch(1).gauge.color, GaugeColor::Blue);
  rig.feed(1, Bytes(framed.begin() + 4, framed.end()));
  EXPECT_EQ(rig.log(), std::vector<std::string>{rig.stamped("Channel 1 : Do Chip Erasing....")});
}

// The handler of the first frame re-arms the channel: the second frame of the same
// chunk is the reply to the command the chain sent next.
TEST(ReceivePath, LaterFramesAreRoutedByTheOpKindTheHandlerLeft) {
  Rig rig;
  rig.connect(1);
  rig.ch(1).autoChain = true;
  rig.ch(1).opKind = OpKind::BlankCheck;
  ArmChannel(rig.console, 1, 500);
  rig.feed(1, Concat({CodeReply(0), CodeReply(0)}));
  EXPECT_EQ(rig.ch(1).opKind, OpKind::Program);
  EXPECT_EQ(rig.ch(1).blockPos, 4096u);  // the first program block was acknowledged
  ASSERT_EQ(rig.port(1).written.size(), 2u);
  EXPECT_EQ(rig.port(1).packet(1)[0], 0x95);
  EXPECT_EQ(rig.port(1).packet(1)[1], 4);

  // A failure ends the channel; the next frame is then a status report.
  Rig other;
  other.connect(2);
  other.ch(2).opKind = OpKind::ReadChipId;
  ArmChannel(other.console, 2, 128);
  other.feed(2, Concat({CodeReply(11), Report(0xF0, 6)}));
  EXPECT_TRUE(other.logged(other.stamped("芯片2 ：芯片没有响应！")));
  EXPECT_EQ(other.ch(2).passCount, 1u);
}

TEST(ReceivePath, MalformedFrameFailsAndTheNextFrameOfTheChunkIsStillHandled) {
  Rig rig;
  rig.connect(1);
  rig.ch(1).opKind = OpKind::Erase;
  ArmChannel(rig.console, 1, 500);
  // A bad escape (DB 55) inside the first frame.
  rig.feed(1, Concat({{0xC0, 0x01, 0x02, 0xDB, 0x55, 0x03, 0x04, 0xC0}, Report(0xF0, 6)}));
  EXPECT_EQ(rig.log()[0], rig.stamped("芯片1 ：数据包错误！"));
  EXPECT_EQ(rig.ch(1).gauge.color, GaugeColor::Red);
  EXPECT_EQ(rig.ch(1).passCount, 1u);
  // The rest of the bad frame was not taken for another frame.
  EXPECT_EQ(rig.count(rig.stamped("芯片1 ：数据包错误！")), 1u);
}

TEST(ReceivePath, OverrunKeepsTheBufferBoundedAndLosesOnlyTheOversizedFrame) {
  for (bool busy : {false, true}) {
    SCOPED_TRACE(busy);
    Rig rig;
    rig.connect(1);
    if (busy) {
      rig.ch(1).opKind = OpKind::Verify;
      ArmChannel(rig.console, 1, 256);
    }
    Bytes oversized(20000, 0x5A);
    oversized[0] = 0xC0;
    for (std::size_t at = 0; at < oversized.size(); at += 3000) {
      rig.feed(1, Bytes(oversized.begin() + at, oversized.begin() + std::min(oversized.size(), at + 3000)));
      EXPECT_LE(rig.ch(1).rxLength, kRxBufferSize);
    }
    // More of it, its closing flag and a whole report, in one chunk larger than the buffer.
    Bytes tail(16000, 0x5A);
    tail.push_back(0xC0);
    rig.feed(1, Concat({tail, Report(busy ? 0x20 : 0xF0, 6)}));
    EXPECT_LE(rig.ch(1).rxLength, kRxBufferSize);
    if (!busy) {
      // Nothing was made of the lost frame; the report after it counted.
      EXPECT_EQ(rig.ch(1).passCount, 1u);
      EXPECT_EQ(rig.ch(1).gauge.color, GaugeColor::Blue);
      EXPECT_FALSE(rig.logged(rig.stamped("芯片1 ：数据包错误！")));
    } else {
      // The next whole frame is taken as the reply (here a short read block).
      EXPECT_EQ(rig.log(), std::vector<std::string>{rig.stamped("芯片1 ：数据包错误！")});
    }
  }
}

// Whatever the line carries, a frame that fits the buffer is decoded: a bad escape
// right after the opening flag is a malformed frame, reported as such.
TEST(ReceivePath, BadEscapeRightAfterTheOpeningFlagIsReported) {
  struct Case {
    OpKind kind;  // Idle: no operation pending
    Bytes bad;
  } cases[] = {
      {OpKind::Idle, {0xC0, 0xDB, 0x00, 0x01, 0x02, 0xC0}},
      {OpKind::Erase, {0xC0, 0xDB, 0x00, 0x01, 0x02, 0xC0}},
      {OpKind::Idle, {0xC0, 0xC0, 0xDB, 0x00, 0xC0}},
      {OpKind::Erase, {0xC0, 0xDB, 0x01, 0xC0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind));
    Rig rig;
    rig.connect(1);
    if (c.kind != OpKind::Idle) {
      rig.ch(1).opKind = c.kind;
      ArmChannel(rig.console, 1, 500);
    }
    // The bad frame split after its first bytes, then a whole report.
    rig.feed(1, Bytes(c.bad.begin(), c.bad.begin() + 3));
    rig.feed(1, Concat({Bytes(c.bad.begin() + 3, c.bad.end()), Report(0xF0, 6)}));
    ASSERT_FALSE(rig.log().empty());
    EXPECT_EQ(rig.log()[0], rig.stamped("芯片1 ：数据包错误！"));
    EXPECT_EQ(rig.count(rig.stamped("芯片1 ：数据包错误！")), 1u);
    EXPECT_FALSE(rig.ch(1).busy);
    EXPECT_EQ(rig.ch(1).passCount, 1u);
  }
}

TEST(ReceivePath, AnOversizedReplyEndsItsOperationByTheTimeOut) {
  Rig rig;
  rig.connect(2);
  rig.ch(2).opKind = OpKind::Verify;
  ArmChannel(rig.console, 2, 256);
  Bytes oversized(kRxBufferSize + 100, 0x33);
  oversized[0] = 0xC0;
  oversized.push_back(0xC0);
  rig.feed(2, oversized);
  EXPECT_TRUE(rig.ch(2).busy);
  EXPECT_TRUE(rig.log().empty());
  for (int t = 0; t < 1000; ++t) OnTick(rig.console);
  EXPECT_EQ(rig.log(), std::vector<std::string>{rig.stamped("芯片 2 ：操作超时！")});
}

TEST(ReceivePath, FramesInAChunkLargerThanTheBufferAreAllHandled) {
  Rig rig;
  rig.connect(4);
  Bytes chunk;
  for (int i = 0; i < 2000; ++i) chunk = Concat({chunk, Report(0x20, 0)});
  ASSERT_GT(chunk.size(), kRxBufferSize);
  rig.feed(4, Concat({chunk, Report(0xF0, 6)}));
  EXPECT_EQ(rig.count(rig.stamped("Channel 4 : Chip Blank Checking....")), 2000u);
  EXPECT_EQ(rig.ch(4).passCount, 1u);
}

TEST(ReceivePath, ReceiveErrorEndsABusyChannelAndIsLoggedOnceOnAnIdleOne) {
  Rig rig;
  StartBlankCheck(rig, 2);
  rig.feed(2, {0xC0, 0x01});
  rig.ch(2).gauge.setProgress(77);
  HandleReceiveError(rig.console, 2);
  EXPECT_EQ(rig.ch(2).rxLength, 0);
  EXPECT_FALSE(rig.ch(2).busy);
  EXPECT_EQ(rig.ch(2).opKind, OpKind::Idle);
  EXPECT_EQ(rig.ch(2).gauge.color, GaugeColor::Red);
  EXPECT_EQ(rig.ch(2).gauge.progress, rig.ch(2).gauge.maximum);
  EXPECT_EQ(rig.log(), std::vector<std::string>{rig.stamped("编程器2  ：串口通讯错误！")});
  for (int t = 0; t < 1200; ++t) OnTick(rig.console);
  EXPECT_EQ(rig.log().size(), 1u);
  // A late reply no longer drives the operation: it is taken as a report.
  rig.feed(2, CodeReply(21));
  EXPECT_FALSE(rig.logged(rig.stamped("芯片2 ：当前芯片不为空!")));
  EXPECT_FALSE(rig.ch(2).busy);

  // Idle: one line however many errors come, until the next operation.
  rig.console.infoLog.clear();
  for (int i = 0; i < 5; ++i) HandleReceiveError(rig.console, 2);
  EXPECT_EQ(rig.log(), std::vector<std::string>{rig.stamped("编程器2  ：串口通讯错误！")});
  EXPECT_EQ(rig.ch(2).gauge.color, GaugeColor::Red);
  StartBlankCheck(rig, 2);
  rig.feed(2, CodeReply(0));
  HandleReceiveError(rig.console, 2);
  EXPECT_EQ(rig.count(rig.stamped("编程器2  ：串口通讯错误！")), 2u);
  // Channel 3, programmer prefix with one blank.
  HandleReceiveError(rig.console, 3);
  EXPECT_TRUE(rig.logged(rig.stamped("编程器3 ：串口通讯错误！")));
}

// The compare dialog is modal but the window keeps delivering the port's events:
// bytes of the same channel that arrive meanwhile queue behind the frame in hand.
TEST(ReceivePath, BytesArrivingWhileTheCompareDialogIsOpenAreHandledAfterIt) {
  Rig rig;
  rig.connect(1);
  rig.ch(1).opKind = OpKind::Verify;
  ArmChannel(rig.console, 1, 256);
  Bytes block(4096, 0x00);
  rig.console.images.memory[5] = 0x01;
  const Bytes report = Report(0xF0, 6);
  rig.view.whileCompareOpen = [&] {
    rig.feed(1, Bytes(report.begin(), report.begin() + 3));
    rig.feed(1, Bytes(report.begin() + 3, report.end()));
    EXPECT_EQ(rig.ch(1).passCount, 0u);  // not yet: the verify reply is still in hand
  };
  const Bytes reply = DataReply(block);
  rig.feed(1, Concat({reply, Report(0x20, 0)}));
  ASSERT_EQ(rig.view.compareTexts.size(), 1u);
  EXPECT_EQ(rig.log(), (std::vector<std::string>{rig.stamped("芯片1 ：数据校验错误！"),
                                                 rig.stamped("Channel 1 : Chip Blank Checking...."),
                                                 rig.stamped("Channel 1 : OK=1, NG=0."),
                                                 "Total OK Number is : 1, NG is 0",
                                                 rig.stamped("Channel 1 : Progrmming Completed : Successed !")}));
}

TEST(FrameReady, OnlyWhatTheDecoderCanTakeWhole) {
  struct Case {
    Bytes rx;
    bool ready;
  } cases[] = {
      {{}, false},
      {{0xC0}, false},
      {{0xC0, 0xC0}, false},
      {{0xC0, 0xC0, 0x01, 0x02}, false},
      {{0xC0, 0xC0, 0x01, 0xC0}, true},
      {{0xC0, 0x01, 0xC0}, true},
      {{0x01, 0x02, 0xC0, 0x03}, false},
      {{0x01, 0xC0, 0x03, 0xC0, 0xFF}, true},
  };
  for (const Case& c : cases) EXPECT_EQ(FrameReady(c.rx.data(), c.rx.size()), c.ready);
}

}  // namespace
}  // namespace vx::test
