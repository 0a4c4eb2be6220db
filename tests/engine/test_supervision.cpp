#include <gtest/gtest.h>

#include "engine/dispatch.h"
#include "engine/logfile.h"
#include "engine/supervision.h"
#include "fakes.h"

namespace vx::test {
namespace {

TEST(ChannelTexts, PrefixesAndTimeoutsOfTheFourChannels) {
  struct Case {
    Language language;
    int channel;
    const char* programmer;
    const char* chip;
    const char* programmerTimeout;
    const char* chipTimeout;
  } cases[] = {
      {Language::Chinese, 1, "编程器1  ：X", "芯片1 ：X", "编程器 1 ：操作超时！", "芯片 1 ：操作超时！"},
      {Language::Chinese, 2, "编程器2  ：X", "芯片2 ：X", "编程器 2 ：操作超时！", "芯片 2 ：操作超时！"},
      {Language::Chinese, 3, "编程器3 ：X", "芯片3 ：X", "编程器 3 ：操作超时！", "芯片 3 ：操作超时！"},
      {Language::Chinese, 4, "编程器4 ：X", "芯片4 ：X", "编程器 4 ：操作超时！", "芯片 4 ：操作超时！"},
      {Language::English, 1, "Programmer 1: X", "Chip 1: X", "Programmer 1: timed out!", "Chip 1: timed out!"},
      {Language::English, 4, "Programmer 4: X", "Chip 4: X", "Programmer 4: timed out!", "Chip 4: timed out!"},
  };
  for (const Case& c : cases) {
    Console console;
    console.setLanguage(c.language);
    EXPECT_EQ(ProgrammerPrefix(console, c.channel, "X"), c.programmer);
    EXPECT_EQ(ChipPrefix(console, c.channel, "X"), c.chip);
    EXPECT_EQ(ProgrammerTimeoutText(console, c.channel), c.programmerTimeout);
    EXPECT_EQ(ChipTimeoutText(console, c.channel), c.chipTimeout);
  }
}

TEST(FailOperation, PrefixByKindAndBeepOnSuccessCodes) {
  struct Case {
    int channel;
    uint8_t code;
    OpKind kind;
    const char* line;
    int beeps;
  } cases[] = {
      {1, 42, OpKind::Verify, "> 10:20:30 芯片1 ：数据包错误！", 0},
      {3, 35, OpKind::Download, "> 10:20:30 编程器3 ：数据包校验错误！", 0},
      {2, 255, OpKind::Download, "> 10:20:30 编程器2  ：操作失败！错误代码: 0255(0xFF)！", 0},
      {4, 81, OpKind::Idle, "> 10:20:30 芯片4 ：Flash的大小与芯片不匹配", 0},
      {1, 6, OpKind::ReadChipId, "> 10:20:30 芯片1 ：操作成功！", 1},
      {2, 0, OpKind::Download, "> 10:20:30 编程器2  ：操作成功！", 1},
  };
  for (const Case& c : cases) {
    Rig rig;
    rig.connect(c.channel);
    rig.ch(c.channel).opKind = c.kind;
    ArmChannel(rig.console, c.channel, 100);
    FailOperation(rig.console, c.channel, static_cast<ResultCode>(c.code), c.kind);
    ASSERT_EQ(rig.log().size(), 1u);
    EXPECT_EQ(rig.log()[0], c.line);
    EXPECT_EQ(rig.events.beeps(), c.beeps) << int(c.code);
  }
}

TEST(ArmAndEnd, ArmResetsTheTransferAndEndShowsTheOutcome) {
  Rig rig;
  rig.console.chip.flashSizeKB = 256;
  ChannelState& ch = rig.ch(2);
  ch.opKind = OpKind::Program;
  ch.transferPhase = 1;
  ch.blockPos = 40 * 1024;
  ch.rxLength = 17;
  ch.timeoutTicks = 7;
  ch.gauge.color = GaugeColor::Red;
  ArmChannel(rig.console, 2, 256);
  EXPECT_EQ(ch.transferPhase, 0);
  EXPECT_EQ(ch.blockPos, 0);
  EXPECT_EQ(ch.rxLength, 0);
  EXPECT_TRUE(ch.busy);
  EXPECT_EQ(ch.blockTotal, 256u * 1024);
  EXPECT_EQ(ch.timeoutTicks, 1000);
  EXPECT_EQ(ch.opKind, OpKind::Program);  // the caller's
  EXPECT_EQ(ch.gauge.progress, 1);
  EXPECT_EQ(ch.gauge.maximum, 256);
  EXPECT_EQ(ch.gauge.color, GaugeColor::Blue);

  for (Ending ending : {Ending::Succeeded, Ending::Failed, Ending::TimedOut}) {
    ArmChannel(rig.console, 2, 300);
    EndChannel(rig.console, 2, ending);
    EXPECT_FALSE(ch.busy);
    EXPECT_EQ(ch.opKind, OpKind::Idle);
    EXPECT_EQ(ch.gauge.progress, 300);
    EXPECT_EQ(ch.gauge.color, ending == Ending::Succeeded ? GaugeColor::Blue : GaugeColor::Red);
  }
  EXPECT_TRUE(rig.log().empty());
}

// Each operation with the bar maximum and time-out its starter gives it.
TEST(OnTick, BudgetsAndBarsOfEveryOperation) {
  struct Case {
    OpKind kind;
    uint16_t barMaximum;
    int ticksAfterArm;  // written after arming, or -1 for ArmChannel's 1000
    bool climbs;
    bool programmerText;
  } cases[] = {
      {OpKind::Download, 128, 300, false, true},
      {OpKind::Erase, 128 / 5 + 900, 128 / 5 + 1000, true, false},  // Erase command
      {OpKind::Erase, 500, -1, true, false},                        // in the chain
      {OpKind::BlankCheck, 500, -1, true, false},
      {OpKind::Program, 128, -1, false, false},
      {OpKind::Verify, 128, 300, false, false},
      {OpKind::Verify, 256, 300, false, false},
      {OpKind::ReadChipMemory, 128, 300, false, false},
      {OpKind::WriteOptionBytes, 500, -1, true, false},
      {OpKind::ReadOptionBytes, 500, -1, true, false},
      {OpKind::ReadChipId, 128, -1, false, false},
      {OpKind::ProgramOtp, 4, -1, false, false},
      {OpKind::ReadOtp, 128, -1, false, false},
      {OpKind::ReadAddress, 500, -1, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.kind));
    Rig rig;
    ChannelState& ch = rig.ch(3);
    ch.opKind = c.kind;
    ArmChannel(rig.console, 3, c.barMaximum);
    if (c.ticksAfterArm >= 0) ch.timeoutTicks = static_cast<uint16_t>(c.ticksAfterArm);
    const int budget = c.ticksAfterArm >= 0 ? c.ticksAfterArm : 1000;
    for (int t = 1; t < budget; ++t) {
      OnTick(rig.console);
      if (t == 10) {
        EXPECT_EQ(ch.gauge.progress, c.climbs ? 11 : 1);
      }
    }
    EXPECT_TRUE(ch.busy);
    EXPECT_TRUE(rig.log().empty());
    if (c.climbs) {
      EXPECT_EQ(ch.gauge.progress, std::min<int>(budget, c.barMaximum));
    }
    OnTick(rig.console);
    EXPECT_FALSE(ch.busy);
    EXPECT_EQ(ch.opKind, OpKind::Idle);
    EXPECT_EQ(ch.gauge.color, GaugeColor::Red);
    EXPECT_EQ(ch.gauge.progress, c.barMaximum);
    ASSERT_EQ(rig.log().size(), 1u);
    EXPECT_EQ(rig.log()[0], rig.stamped(c.programmerText ? "编程器 3 ：操作超时！" : "芯片 3 ：操作超时！"));
    const std::vector<SeenEvent> events = rig.events.of(3);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].kind, EventKind::Ended);
    EXPECT_EQ(events[0].ending, Ending::TimedOut);
    EXPECT_EQ(events[0].operation, c.kind);
    OnTick(rig.console);  // idle now: nothing more
    EXPECT_EQ(rig.log().size(), 1u);
  }
}

TEST(OnTick, ChannelsAreServedInOrderAndIdleOnesAreSkipped) {
  Rig rig;
  for (int n : {4, 2, 1}) {
    rig.ch(n).opKind = n == 2 ? OpKind::Download : OpKind::Program;
    ArmChannel(rig.console, n, 10);
    rig.ch(n).timeoutTicks = 2;
  }
  rig.ch(3).timeoutTicks = 1;  // not busy: never counted
  OnTick(rig.console);
  EXPECT_TRUE(rig.log().empty());
  OnTick(rig.console);
  ASSERT_EQ(rig.log().size(), 3u);
  EXPECT_EQ(rig.log()[0], rig.stamped("芯片 1 ：操作超时！"));
  EXPECT_EQ(rig.log()[1], rig.stamped("编程器 2 ：操作超时！"));
  EXPECT_EQ(rig.log()[2], rig.stamped("芯片 4 ：操作超时！"));
  EXPECT_EQ(rig.ch(3).timeoutTicks, 1);
}

// A port that fails one write after the other (a unit's own noise is watched apart,
// engine/reports.h).
TEST(RepeatedResultLine, LoggedOnceThenItsCountEverySecondAndWhenItStops) {
  Rig rig;
  rig.connect(1);
  rig.connect(2);
  const std::string text = "/dev/ttyACM0: Input/output error";
  const std::string line = rig.stamped("编程器1  ：串口错误：" + text);
  auto faults = [&](int n) {
    for (int i = 0; i < n; ++i) HandlePortFault(rig.console, 1, text);
  };
  faults(1000);
  EXPECT_EQ(rig.log(), std::vector<std::string>{line});
  EXPECT_EQ(rig.view.problems.size(), 1u);
  // Still coming a second later: its count so far.
  for (int t = 0; t < 99; ++t) {
    OnTick(rig.console);
    faults(10);
  }
  EXPECT_EQ(rig.log().size(), 1u);
  OnTick(rig.console);
  EXPECT_EQ(rig.log().back(), line + " (repeated 1989 times)");
  // It stops: what came since is counted once, then nothing more.
  faults(5);
  for (int t = 0; t < 300; ++t) OnTick(rig.console);
  ASSERT_EQ(rig.log().size(), 3u);
  EXPECT_EQ(rig.log()[2], line + " (repeated 5 times)");
  // Quiet for a second: the next one is logged as news again.
  faults(1);
  EXPECT_EQ(rig.log().size(), 4u);
  EXPECT_EQ(rig.log().back(), line);

  // Another channel counts its own; a new operation gets its own result line.
  const std::string two = rig.stamped("编程器2  ：串口错误：" + text);
  HandlePortFault(rig.console, 2, text);
  HandlePortFault(rig.console, 2, text);
  EXPECT_EQ(rig.count(two), 1u);
  rig.ch(2).opKind = OpKind::BlankCheck;
  ArmChannel(rig.console, 2, 500);
  EXPECT_EQ(rig.log().back(), two + " (repeated 1 times)");
  HandlePortFault(rig.console, 2, text);
  EXPECT_EQ(rig.count(two), 2u);
  // A different line of the channel comes after the count of the earlier one.
  faults(3);
  FailOperation(rig.console, 1, ResultCode::CrcMismatch, OpKind::Verify);
  const std::size_t n = rig.log().size();
  EXPECT_EQ(rig.log()[n - 2], line + " (repeated 3 times)");
  EXPECT_EQ(rig.log()[n - 1], rig.stamped("芯片1 ：数据包校验错误！"));
}

TEST(LogFileName, SeparatorsFromTheSeventhCharacterBecomeUnderscores) {
  struct Case {
    const char* prefix;
    const char* date;
    const char* time;
    const char* name;
  } cases[] = {
      {"\\ZERa_", "2021-5-25", "14:03:07", "/ZERa_2021_5_25_14_03_07.log"},
      {"\\ZERa_", "2021/05/25", "9:03:07", "/ZERa_2021_05_25_9_03_07.log"},
      {"\\Log\\GD_", "2021-5-25", "14:03:07", "/Log/GD_2021_5_25_14_03_07.log"},
      {"\\Log\\GD_", "25/5/2021", "14:03:07", "/Log/GD_25_5_2021_14_03_07.log"},
  };
  for (const Case& c : cases) EXPECT_EQ(LogFileName(c.prefix, c.date, c.time), c.name);
}

// The bar says what the channel does while it works, then how it ended.
TEST(GaugeLabel, TheStepWhileItWorksThenTheEnd) {
  const struct {
    OpKind kind;
    GaugeLabel working;
  } cases[] = {
      {OpKind::Download, GaugeLabel::Download},         {OpKind::Erase, GaugeLabel::Erase},
      {OpKind::BlankCheck, GaugeLabel::BlankCheck},     {OpKind::Program, GaugeLabel::Program},
      {OpKind::Verify, GaugeLabel::Verify},             {OpKind::ReadChipMemory, GaugeLabel::ReadMemory},
      {OpKind::WriteOptionBytes, GaugeLabel::OptionBytes}, {OpKind::ReadOptionBytes, GaugeLabel::ReadOptionBytes},
      {OpKind::ReadChipId, GaugeLabel::ChipId},         {OpKind::ProgramOtp, GaugeLabel::Otp},
      {OpKind::ReadOtp, GaugeLabel::ReadOtp},           {OpKind::ReadAddress, GaugeLabel::ReadAddress},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(int(c.kind));
    Rig rig;
    ChannelState& ch = rig.ch(1);
    EXPECT_EQ(ch.gauge.label, GaugeLabel::None);
    const std::pair<Ending, GaugeLabel> endings[] = {
        {Ending::Succeeded, GaugeLabel::Ok}, {Ending::Failed, GaugeLabel::Failed}, {Ending::TimedOut, GaugeLabel::TimedOut}};
    for (const auto& [ending, label] : endings) {
      ch.opKind = c.kind;
      ArmChannel(rig.console, 1, 100);
      EXPECT_EQ(ch.gauge.label, c.working);
      EXPECT_TRUE(Working(ch.gauge.label));
      EndChannel(rig.console, 1, ending);
      EXPECT_EQ(ch.gauge.label, label);
      EXPECT_FALSE(Working(ch.gauge.label));
    }
    ch.opKind = c.kind;
    ArmChannel(rig.console, 1, 100);
    const std::size_t notices = rig.view.gaugeChanges.size();
    for (int t = 0; t < 1000 && ch.busy; ++t) OnTick(rig.console);
    EXPECT_EQ(ch.gauge.label, GaugeLabel::TimedOut);
    EXPECT_GT(rig.view.gaugeChanges.size(), notices);  // the window hears of it
  }
  // A step of the chain shows the next step.
  Rig rig;
  rig.ch(2).opKind = OpKind::BlankCheck;
  ArmChannel(rig.console, 2, 500);
  rig.ch(2).opKind = OpKind::Erase;
  ArmChannel(rig.console, 2, 500);
  EXPECT_EQ(rig.ch(2).gauge.label, GaugeLabel::Erase);
}

}  // namespace
}  // namespace vx::test
