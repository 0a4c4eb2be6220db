// Worn sockets: the run of NG chips on each channel, the alarm once per run at K, and
// what counts as a chip (the records' chips: auto, program, a unit's own completion).
#include <gtest/gtest.h>

#include <algorithm>

#include "engine/commands.h"
#include "engine/ng_alarm.h"
#include "engine/supervision.h"
#include "fakes.h"

namespace vx::test {
namespace {

// The chips of one channel as letters (N an NG chip, O an OK one) under the alarm at
// k: the positions (1-based) of the chips that raise it, and the mark after each.
TEST(NgRun, TheAlarmComesOncePerRunAtK) {
  const struct Case {
    const char* chips;
    uint32_t k;
    std::vector<int> alarms;
    const char* marked;  // after each chip: 1 marked, 0 not
  } cases[] = {
      {"NNNNN", 0, {}, "00000"},                 // off
      {"N", 1, {1}, "1"},                        // the first NG chip
      {"NNN", 1, {1}, "111"},                    // once per run, not at 2K
      {"NONON", 1, {1, 3, 5}, "10101"},          // each run its own
      {"NNNNNNN", 3, {3}, "0011111"},            // at K, not again at 2K
      {"NNONNN", 3, {6}, "000001"},              // an OK chip resets the count
      {"NNNONNNO", 3, {3, 7}, "00100010"},       // the mark stays until an OK chip
      {"ONNNO", 3, {4}, "00010"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.chips) + " at " + std::to_string(c.k));
    NgRun run;
    std::vector<int> alarms;
    std::string marked;
    for (int i = 0; c.chips[i]; ++i) {
      if (run.take(c.chips[i] == 'N', c.k)) alarms.push_back(i + 1);
      marked += run.alarmed ? '1' : '0';
    }
    EXPECT_EQ(alarms, c.alarms);
    EXPECT_EQ(marked, c.marked);
  }
}

TEST(NgRun, ANewKJudgesTheMarkAgain) {
  NgRun run;
  for (int i = 0; i < 3; ++i) run.take(true, 3);
  ASSERT_TRUE(run.alarmed);
  run.rejudge(5);  // the run no longer reaches K
  EXPECT_FALSE(run.alarmed);
  EXPECT_FALSE(run.take(true, 5));  // 4
  EXPECT_TRUE(run.take(true, 5));   // 5
  run.rejudge(2);  // still reached: the mark stays, no second alarm
  EXPECT_TRUE(run.alarmed);
  EXPECT_FALSE(run.take(true, 2));
  run.rejudge(0);  // off
  EXPECT_FALSE(run.alarmed);
  EXPECT_EQ(run.count, 6u);
  EXPECT_TRUE(run.take(true, 4));  // on again: the run is long enough, its next NG chip
}

struct AlarmRig : Rig {
  explicit AlarmRig(uint32_t k) {
    console.chip.flashSizeKB = 4;
    ReadyForChipCommands(console);
    console.controls.pcSerialNumbersOn = false;
    console.controls.ngAlarmOn = k != 0;
    console.controls.ngAlarmCountText = std::to_string(k);
    for (int n = 1; n <= 4; ++n) connect(n);
  }
  void chip(int n, bool ok) { feed(n, Report(0xF0, ok ? 6 : 0x31)); }
  std::vector<SeenEvent> alarms(int channel) const {
    std::vector<SeenEvent> out;
    for (const SeenEvent& e : events.of(channel))
      if (e.kind == EventKind::NgAlarm) out.push_back(e);
    return out;
  }
};

TEST(NgAlarm, FourChannelsCountApart) {
  AlarmRig rig(3);
  // Channel 1 fails three in a row, channel 2 fails two then passes, channel 3 passes,
  // channel 4 fails two, passes, fails one; interleaved.
  const char* chips[4] = {"NNN", "NNO", "OOO", "NNON"};
  for (int i = 0; i < 4; ++i)
    for (int n = 1; n <= 4; ++n)
      if (chips[n - 1][i]) rig.chip(n, chips[n - 1][i] == 'O');
  ASSERT_EQ(rig.alarms(1).size(), 1u);
  for (int n = 2; n <= 4; ++n) EXPECT_TRUE(rig.alarms(n).empty()) << n;
  EXPECT_EQ(rig.ch(1).ngRun.count, 3u);
  EXPECT_EQ(rig.ch(2).ngRun.count, 0u);
  EXPECT_EQ(rig.ch(4).ngRun.count, 1u);
  EXPECT_TRUE(rig.ch(1).ngRun.alarmed);
  EXPECT_EQ(rig.count(rig.stamped("芯片1 ：连续 3 片NG，请检查烧录座！")), 1u);

  // The alarm follows its chip: the completion's line and event, then its own.
  const std::vector<SeenEvent> seen = rig.events.of(1);
  ASSERT_GE(seen.size(), 2u);
  const SeenEvent& completion = seen[seen.size() - 2];
  const SeenEvent& alarm = seen.back();
  EXPECT_EQ(completion.kind, EventKind::Report);
  EXPECT_EQ(alarm.kind, EventKind::NgAlarm);
  EXPECT_EQ(alarm.command, "standalone");
  EXPECT_EQ(alarm.operation, OpKind::Idle);
  EXPECT_EQ(alarm.count, 3u);
  EXPECT_EQ(alarm.ngAlarm, 3u);
  EXPECT_EQ(alarm.port, rig.ch(1).portName);
  EXPECT_EQ(alarm.text, "芯片1 ：连续 3 片NG，请检查烧录座！");
  const std::vector<std::string>& log = rig.log();
  const auto line = std::find(log.begin(), log.end(), rig.stamped(alarm.text));
  ASSERT_NE(line, log.end());
  ASSERT_NE(line, log.begin());
  EXPECT_EQ(*(line - 1), rig.stamped(completion.text));

  // An OK chip ends the run and its mark.
  rig.chip(1, true);
  EXPECT_FALSE(rig.ch(1).ngRun.alarmed);
  EXPECT_EQ(rig.ch(1).ngRun.count, 0u);
}

TEST(NgAlarm, ConsoleDrivenChipsCountAndOtherCommandsDoNot) {
  AlarmRig rig(2);
  // A program that fails: a chip, NG.
  ASSERT_TRUE(RunProgram(rig.console).ok());
  rig.feed(1, CodeReply(0x2C));
  EXPECT_EQ(rig.ch(1).ngRun.count, 1u);
  // A blank check that fails, a read of the chip ID that succeeds: no chips, the run
  // neither grows nor ends.
  ASSERT_TRUE(RunBlankCheck(rig.console).ok());
  rig.feed(1, CodeReply(21));
  EXPECT_EQ(rig.ch(1).ngRun.count, 1u);
  ASSERT_TRUE(RunReadChipId(rig.console).ok());
  rig.feed(1, DataReply(Bytes(12, 0xAB)));
  EXPECT_EQ(rig.ch(1).ngRun.count, 1u);
  EXPECT_TRUE(rig.alarms(1).empty());
  // The automatic chain that times out: the second NG chip, the alarm.
  ASSERT_TRUE(RunAuto(rig.console).ok());
  for (int i = 0; i < 1000; ++i) OnTick(rig.console);
  ASSERT_FALSE(rig.ch(1).busy);
  const std::vector<SeenEvent> alarms = rig.alarms(1);
  ASSERT_EQ(alarms.size(), 1u);
  EXPECT_EQ(alarms[0].command, "auto");
  EXPECT_EQ(alarms[0].count, 2u);
  EXPECT_TRUE(rig.logged(rig.stamped("芯片1 ：连续 2 片NG，请检查烧录座！")));
  // The other channels' units stayed silent: their program timed out (the later
  // commands found them busy), one NG chip each.
  for (int n = 2; n <= 4; ++n) {
    EXPECT_EQ(rig.ch(n).ngRun.count, 1u) << n;
    EXPECT_TRUE(rig.alarms(n).empty()) << n;
  }
}

TEST(NgAlarm, TheSettingOffAndItsCount) {
  AlarmRig rig(0);
  for (int i = 0; i < 5; ++i) rig.chip(2, false);
  EXPECT_TRUE(rig.alarms(2).empty());
  EXPECT_EQ(rig.ch(2).ngRun.count, 5u);  // counted all the same
  // Switched on at 4: the run already reaches it, so its next NG chip raises it.
  rig.console.controls.ngAlarmOn = true;
  rig.console.controls.ngAlarmCountText = "4";
  UpdateNgAlarmControls(rig.console);
  EXPECT_TRUE(rig.console.controls.ngAlarmFieldEnabled);
  EXPECT_TRUE(rig.alarms(2).empty());
  rig.chip(2, false);
  ASSERT_EQ(rig.alarms(2).size(), 1u);
  EXPECT_EQ(rig.alarms(2)[0].count, 6u);
  EXPECT_EQ(rig.alarms(2)[0].ngAlarm, 4u);
  // Off again: the mark goes.
  rig.console.controls.ngAlarmOn = false;
  UpdateNgAlarmControls(rig.console);
  EXPECT_FALSE(rig.ch(2).ngRun.alarmed);
  EXPECT_FALSE(rig.console.controls.ngAlarmFieldEnabled);
}

TEST(NgAlarm, TheLineInBothLanguages) {
  AlarmRig rig(1);
  rig.chip(4, false);
  rig.console.setLanguage(Language::English);
  rig.chip(4, true);
  rig.chip(4, false);
  EXPECT_EQ(rig.count(rig.stamped("芯片4 ：连续 1 片NG，请检查烧录座！")), 1u);
  EXPECT_EQ(rig.count(rig.stamped("Chip 4: 1 NG in a row, check the socket!")), 1u);
}

TEST(NgAlarm, TheCountFieldReadsIntoItsRange) {
  Controls c;
  EXPECT_EQ(NgAlarmAt(c), 0u);  // off by default
  c.ngAlarmOn = true;
  const std::pair<const char*, uint32_t> cases[] = {{"5", 5}, {"1", 1}, {"0", 1}, {"-3", 1}, {"abc", 1},
                                                    {"999", 999}, {"100000", 999}, {"0x10", 16}};
  for (const auto& [text, k] : cases) {
    c.ngAlarmCountText = text;
    EXPECT_EQ(NgAlarmAt(c), k) << text;
  }
}

}  // namespace
}  // namespace vx::test
