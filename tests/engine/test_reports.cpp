#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include <unistd.h>

#include "engine/logfile.h"
#include "engine/reports.h"
#include "engine/supervision.h"
#include "fakes.h"

namespace vx::test {
namespace {

namespace fs = std::filesystem;

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// A fresh directory under the test's temporary directory.
fs::path TempDir(const std::string& name) {
  fs::path dir = fs::temp_directory_path() / ("vx_engine_" + name + "_" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  return dir;
}

TEST(StatusReport, StageTextsOfChannelOneAndTheOthers) {
  struct Case {
    uint8_t stage;
    const char* one;
    const char* three;
    GaugeLabel label;  // what the bar says of the step
  } cases[] = {
      {0x10, "Channel 1 : Initial Programming Interface ....", "Channel 3 : Start Auto-Programming....",
       GaugeLabel::Starting},
      {0x20, "Channel 1 : Chip Blank Checking....", "Channel 3 : Chip Blank Checking....", GaugeLabel::BlankCheck},
      {0x30, "Channel 1 : Do Chip Erasing....", "Channel 3 : Do Chip Erasing....", GaugeLabel::Erase},
      {0x40, "Channel 1 : Do Main Flash Programming....", "Channel 3 : Do Main Flash Programming....",
       GaugeLabel::Program},
      {0x50, "Channel 1 : Do EEP Data Programming....", "Channel 3 : Do EEP Data Programming....", GaugeLabel::Program},
      {0x70, "Channel 1 : Do Main Flash Verification....", "Channel 3 : Do Main Flash Verification....",
       GaugeLabel::Verify},
      {0x80, "Channel 1 : Do EEP Data Verification....", "Channel 3 : Do EEP Data Verification....",
       GaugeLabel::Verify},
      {0xA0, "Channel 1 : Do Chip Option Byte Programming....", "Channel 3 : Do Chip Option Byte Programming....",
       GaugeLabel::OptionBytes},
      {0x60, "", "", GaugeLabel::Failed},  // unknown stages leave the bar
      {0x00, "", "", GaugeLabel::Failed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.stage));
    for (int n : {1, 3}) {
      Rig rig;
      rig.connect(n);
      rig.ch(n).gauge.setMaximum(100);
      rig.ch(n).gauge.setProgress(33);
      rig.ch(n).gauge.color = GaugeColor::Red;
      rig.ch(n).gauge.label = GaugeLabel::Failed;
      rig.feed(n, Report(c.stage, 0));
      EXPECT_EQ(rig.log(), std::vector<std::string>{rig.stamped(n == 1 ? c.one : c.three)});
      const Gauge& g = rig.ch(n).gauge;
      EXPECT_EQ(g.label, c.label);
      switch (c.stage) {
        case 0x10:
          EXPECT_EQ(g.progress, 5);
          EXPECT_EQ(g.color, GaugeColor::Blue);
          break;
        case 0x20: case 0x30: case 0x70: case 0x80: case 0xA0:
          EXPECT_EQ(g.progress, 50);
          EXPECT_EQ(g.maximum, 100);
          EXPECT_EQ(g.color, GaugeColor::Red);  // only stage 0x10 sets blue
          break;
        case 0x40: case 0x50:
          break;
        default:
          EXPECT_EQ(g.progress, 33);  // unknown stages leave the bar
          break;
      }
      EXPECT_FALSE(rig.ch(n).busy);
    }
  }
}

TEST(StatusReport, ProgressStagesLogOnlyAtZero) {
  for (uint8_t stage : {uint8_t{0x40}, uint8_t{0x50}}) {
    Rig rig;
    rig.connect(1);
    rig.feed(1, Report(stage, 0, 0, 128));
    EXPECT_EQ(rig.ch(1).gauge.progress, 2);
    EXPECT_EQ(rig.ch(1).gauge.maximum, 128);
    rig.feed(1, Report(stage, 0, 64, 128));
    EXPECT_EQ(rig.ch(1).gauge.progress, 66);
    rig.feed(1, Report(stage, 0, 200, 128));
    EXPECT_EQ(rig.ch(1).gauge.progress, 128);  // clamped
    EXPECT_EQ(rig.log().size(), 1u);
  }
}

TEST(StatusReport, WrongHeaderSumIsIgnoredWrongFrameCrcIsNot) {
  Rig rig;
  rig.connect(2);
  Bytes p = ReportPacket(0xF0, 6);
  p[7] = static_cast<uint8_t>(p[7] + 1);
  rig.feed(2, Frame(p));
  EXPECT_TRUE(rig.log().empty());
  EXPECT_EQ(rig.ch(2).passCount, 0u);
  EXPECT_EQ(rig.ch(2).gauge.color, GaugeColor::Blue);

  Bytes crc = ReportPacket(0xF0, 6);
  crc[8] ^= 0x5A;
  rig.feed(2, Frame(crc));
  EXPECT_EQ(rig.ch(2).passCount, 1u);
}

TEST(StatusReport, CompletionLinesInOrderAndCounters) {
  Rig rig;
  rig.connect(1);
  rig.feed(1, Report(0xF0, 6));
  EXPECT_EQ(rig.log(), (std::vector<std::string>{rig.stamped("Channel 1 : OK=1, NG=0."),
                                                 "Total OK Number is : 1, NG is 0",
                                                 rig.stamped("Channel 1 : Progrmming Completed : Successed !")}));
  EXPECT_EQ(rig.ch(1).gauge.progress, rig.ch(1).gauge.maximum);
  EXPECT_EQ(rig.ch(1).gauge.color, GaugeColor::Blue);

  struct Case {
    int channel;
    uint8_t status;
    const char* completion;
    GaugeColor color;
  } cases[] = {
      {2, 6, "Channel 2 : Progrmming Completed : Successed!", GaugeColor::Blue},
      {4, 6, "Channel 4 : Progrmming Completed : Successed!", GaugeColor::Blue},
      {1, 0x1E, "Channel 1 : Progrmming Completed : Error：芯片未设定读保护！", GaugeColor::Red},
      {3, 0x21, "Channel 3 : Progrmming Completed : Failed : Error=0x21!", GaugeColor::Red},
      {2, 0xAB, "Channel 2 : Progrmming Completed : Failed : Error=0xAB!", GaugeColor::Red},
      {1, 0, "Channel 1 : Progrmming Completed : Failed : Error=0x00!", GaugeColor::Red},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.completion);
    rig.connect(c.channel);
    rig.ch(c.channel).gauge.color = GaugeColor::Blue;
    rig.feed(c.channel, Report(0xF0, c.status));
    ASSERT_GE(rig.log().size(), 3u);
    const std::size_t end = rig.log().size();
    EXPECT_EQ(rig.log()[end - 3], rig.stamped(strf("Channel %d : OK=%u, NG=%u.", c.channel,
                                                   rig.ch(c.channel).passCount, rig.ch(c.channel).failCount)));
    EXPECT_EQ(rig.log()[end - 2], strf("Total OK Number is : %u, NG is %u", rig.console.values.totalOk,
                                       rig.console.values.totalNg));
    EXPECT_EQ(rig.log()[end - 1], rig.stamped(c.completion));
    EXPECT_EQ(rig.ch(c.channel).gauge.color, c.color);
    // The bar says OK or NG, not a figure that reads alike for both.
    EXPECT_EQ(rig.ch(c.channel).gauge.label, c.status == 6 ? GaugeLabel::Ok : GaugeLabel::Failed);
  }
  EXPECT_EQ(rig.ch(1).passCount, 1u);
  EXPECT_EQ(rig.ch(1).failCount, 2u);
  EXPECT_EQ(rig.ch(2).passCount, 1u);
  EXPECT_EQ(rig.ch(2).failCount, 1u);
  EXPECT_EQ(rig.ch(3).failCount, 1u);
  EXPECT_EQ(rig.ch(4).passCount, 1u);
  EXPECT_EQ(rig.console.values.totalOk, 3u);
  EXPECT_EQ(rig.console.values.totalNg, 4u);
  EXPECT_EQ(rig.console.values.reportsSinceSave, 7u);
}

TEST(SummaryLog, WrittenAtThe500thAndThe1000thReportEachWithTheLinesSinceThePrevious) {
  for (bool store : {false, true}) {
    SCOPED_TRACE(store ? "from the log store" : "from memory");
    const fs::path dir = TempDir("summary");
    const fs::path logDir = TempDir("summary_store");
    Rig rig;
    rig.console.values.workDir = dir.string();
    if (store) {
      ASSERT_EQ(AttachLogSpool(rig.console, logDir.string()), "");
    }
    for (int n = 1; n <= 4; ++n) rig.connect(n);
    rig.clock.time = "14:03:07";
    for (int i = 0; i < 499; ++i) rig.feed(i % 4 + 1, Report(0xF0, i % 10 == 0 ? 0x21 : 6));
    EXPECT_TRUE(fs::is_empty(dir));
    EXPECT_EQ(rig.console.values.reportsSinceSave, 499u);
    rig.feed(4, Report(0xF0, 6));
    EXPECT_EQ(rig.console.values.reportsSinceSave, 0u);
    const fs::path first = dir / "ZERa_2021_5_25_14_03_07.log";
    ASSERT_TRUE(fs::exists(first));
    // Every line of the log up to the totals line of the 500th report, each with CR LF;
    // the completion line comes after the save.
    std::string expected;
    for (std::size_t i = 0; i + 1 < rig.log().size(); ++i) expected += rig.log()[i] + "\r\n";
    EXPECT_EQ(ReadFile(first), expected);
    EXPECT_EQ(rig.log()[rig.log().size() - 2], "Total OK Number is : 450, NG is 50");
    const std::size_t firstEnd = rig.log().size() - 1;

    // The second holds only what came after the first, up to its own totals line.
    rig.clock.time = "14:09:59";
    for (int i = 0; i < 500; ++i) rig.feed(i % 4 + 1, Report(0xF0, 6));
    const fs::path second = dir / "ZERa_2021_5_25_14_09_59.log";
    ASSERT_TRUE(fs::exists(second));
    expected.clear();
    for (std::size_t i = firstEnd; i + 1 < rig.log().size(); ++i) expected += rig.log()[i] + "\r\n";
    EXPECT_EQ(ReadFile(second), expected);
    EXPECT_EQ(rig.log()[firstEnd], "> 14:03:07 Channel 4 : Progrmming Completed : Successed!");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 2);
    EXPECT_EQ(rig.console.values.totalOk, 950u);
    fs::remove_all(dir);
    rig.console.logStore.reset();
    EXPECT_TRUE(fs::is_empty(logDir));  // the store goes with its console
    fs::remove_all(logDir);
  }
}

TEST(SummaryLog, ASecondFileInTheSameSecondGetsItsOwnName) {
  const fs::path dir = TempDir("same-second");
  Rig rig;
  rig.console.values.workDir = dir.string();
  rig.connect(1);
  rig.clock.time = "14:03:07";
  const fs::path taken = dir / "ZERa_2021_5_25_14_03_07.log";
  std::ofstream(taken) << "another station's summary";
  for (int round = 0; round < 2; ++round) {
    rig.console.values.reportsSinceSave = 499;
    rig.feed(1, Report(0xF0, 6));
  }
  EXPECT_EQ(ReadFile(taken), "another station's summary");
  const std::string second = ReadFile(dir / "ZERa_2021_5_25_14_03_07_2.log");
  const std::string third = ReadFile(dir / "ZERa_2021_5_25_14_03_07_3.log");
  EXPECT_NE(second.find("Total OK Number is : 1, NG is 0\r\n"), std::string::npos) << second;
  EXPECT_NE(third.find("Total OK Number is : 2, NG is 0\r\n"), std::string::npos) << third;
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
  fs::remove_all(dir);
}

TEST(SummaryLog, AFileThatCannotBeWrittenGetsOneLineAndCountingGoesOn) {
  const fs::path dir = TempDir("unwritable");
  Rig rig;
  rig.console.values.workDir = (dir / "missing").string();  // no such directory
  rig.connect(2);
  rig.console.values.reportsSinceSave = 499;
  rig.feed(2, Report(0xF0, 6));
  const std::string path = (dir / "missing" / "ZERa_2021_5_25_10_20_30.log").string();
  ASSERT_EQ(rig.log().size(), 4u);
  EXPECT_EQ(rig.log()[1], "Total OK Number is : 1, NG is 0");
  EXPECT_EQ(rig.log()[2].rfind(rig.stamped(""), 0), 0u);
  EXPECT_NE(rig.log()[2].find(path), std::string::npos);
  EXPECT_EQ(rig.log()[3], rig.stamped("Channel 2 : Progrmming Completed : Successed!"));
  EXPECT_EQ(rig.ch(2).gauge.progress, rig.ch(2).gauge.maximum);
  EXPECT_EQ(rig.console.values.reportsSinceSave, 0u);
  rig.feed(2, Report(0xF0, 0x21));
  EXPECT_EQ(rig.console.values.totalNg, 1u);
  EXPECT_EQ(rig.console.values.reportsSinceSave, 1u);
  fs::remove_all(dir);
}

TEST(SummaryLog, TheFileAfterOneThatCouldNotBeWrittenHoldsItsLinesToo) {
  for (bool store : {false, true}) {
    SCOPED_TRACE(store ? "from the log store" : "from memory");
    const fs::path dir = TempDir("after_failure");
    const fs::path logDir = TempDir("after_failure_store");
    Rig rig;
    rig.console.values.workDir = (dir / "later").string();  // not there yet
    if (store) {
      ASSERT_EQ(AttachLogSpool(rig.console, logDir.string()), "");
    }
    rig.connect(1);
    rig.console.values.reportsSinceSave = 499;
    rig.feed(1, Report(0xF0, 6));
    ASSERT_TRUE(fs::is_empty(dir));
    fs::create_directories(dir / "later");
    rig.clock.time = "11:00:00";
    rig.console.values.reportsSinceSave = 499;
    rig.feed(1, Report(0xF0, 0x21));
    // Every line from the start, the failure's included, up to the second totals line.
    std::string expected;
    for (std::size_t i = 0; i + 1 < rig.log().size(); ++i) expected += rig.log()[i] + "\r\n";
    EXPECT_EQ(ReadFile(dir / "later" / "ZERa_2021_5_25_11_00_00.log"), expected);
    EXPECT_NE(expected.find("Total OK Number is : 1, NG is 0\r\n"), std::string::npos) << expected;
    EXPECT_NE(expected.find("Total OK Number is : 1, NG is 1\r\n"), std::string::npos) << expected;
    rig.console.logStore.reset();
    fs::remove_all(dir);
    fs::remove_all(logDir);
  }
}

TEST(SaveLogLines, CrLfAfterEveryLineAndTheReasonOnFailure) {
  const fs::path dir = TempDir("save");
  const fs::path path = dir / "a.log";
  std::ofstream(path) << "old content that is longer than the new";
  EXPECT_EQ(SaveLogLines({"> 10:20:30 芯片1 ：操作成功！", "", "plain"}, path.string()), "");
  EXPECT_EQ(ReadFile(path), "> 10:20:30 芯片1 ：操作成功！\r\n\r\nplain\r\n");
  EXPECT_EQ(SaveLogLines({}, path.string()), "");
  EXPECT_EQ(ReadFile(path), "");
  EXPECT_NE(SaveLogLines({"x"}, (dir / "no" / "b.log").string()), "");
  fs::remove_all(dir);
}

// A chip counts only from a frame that is a whole status report: 8 bytes, or 10 with a
// CRC (right or wrong), whose header sums to 0.
TEST(StatusReport, OnlyAWholeValidReportCounts) {
  const Bytes withCrc = ReportPacket(0xF0, 6);
  Bytes eight(withCrc.begin(), withCrc.begin() + 8);
  Bytes wrongCrc = withCrc;
  wrongCrc[9] ^= 0x5A;
  Bytes wrongSum = eight;
  wrongSum[7] = static_cast<uint8_t>(wrongSum[7] + 1);
  auto longer = [&](std::size_t size) {
    Bytes p = eight;
    p.resize(size, 0);
    return p;
  };
  const struct {
    const char* what;
    Bytes packet;
    bool counted;
  } cases[] = {
      {"8 bytes", eight, true},
      {"10 bytes with its CRC", withCrc, true},
      {"10 bytes, wrong CRC", wrongCrc, true},
      {"9 bytes", longer(9), false},
      {"11 bytes", longer(11), false},
      {"73 bytes", longer(73), false},
      {"header sum not 0", wrongSum, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Rig rig;
    FakeSink sink;
    rig.console.records = &sink;
    rig.connect(3);
    rig.feed(3, Frame(c.packet));
    EXPECT_EQ(rig.ch(3).passCount, c.counted ? 1u : 0u);
    EXPECT_EQ(rig.console.values.totalOk, c.counted ? 1u : 0u);
    EXPECT_EQ(sink.records.size(), c.counted ? 1u : 0u);
    EXPECT_EQ(rig.logged(rig.stamped("Channel 3 : Progrmming Completed : Successed!")), c.counted);
  }
}

// A unit that sends noise: after three bad frames in a row the channel says so once and
// counts nothing, good-looking reports included, until it has been quiet for 2 s; the
// other channels count on.
TEST(LineNoise, ABurstIsSaidOnceAndNothingCountsUntilItIsQuiet) {
  Bytes unknownStage = ReportPacket(0x60, 0);
  unknownStage.resize(8);
  Bytes wrongSum = ReportPacket(0xF0, 6);
  wrongSum[7] = static_cast<uint8_t>(wrongSum[7] + 1);
  Bytes nineBytes = ReportPacket(0xF0, 0x21);
  nineBytes.resize(9);
  const struct {
    const char* what;
    Bytes frame;
  } kinds[] = {
      {"too short to decode", {0xC0, 0x01, 0x02, 0xC0}},
      {"a bad escape", {0xC0, 0x01, 0xDB, 0x55, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0xC0}},
      {"no report's length", Frame(nineBytes)},
      {"a header that does not sum to 0", Frame(wrongSum)},
      {"an unknown stage", Frame(unknownStage)},
  };
  const std::string noisy =
      "编程器1  ：串口 sim1 线路噪声，停止计数 (noisy: nothing it sends is counted until it has been quiet for 2 s)";
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.what);
    Rig rig;
    FakeSink sink;
    rig.console.records = &sink;
    rig.connect(1);
    rig.connect(2);
    rig.ch(1).portName = "sim1";
    rig.feed(1, k.frame);
    rig.feed(1, k.frame);
    EXPECT_FALSE(rig.ch(1).noisy);
    rig.feed(1, k.frame);
    EXPECT_TRUE(rig.ch(1).noisy);
    EXPECT_EQ(rig.log().back(), rig.stamped(noisy));
    const std::size_t linesWhenNoisy = rig.log().size();
    // Good-looking reports among the noise, and a good unit on channel 2.
    rig.feed(1, Concat({Report(0x10, 0), Report(0xF0, 6), Report(0xF0, 0x21)}));
    for (int i = 0; i < 10; ++i) rig.feed(1, k.frame);
    rig.feed(2, Report(0xF0, 6));
    // Another bad frame a second and a half later: the quiet starts again from it.
    for (int t = 0; t < 150; ++t) OnTick(rig.console);
    rig.feed(1, k.frame);
    for (int t = 0; t < 199; ++t) OnTick(rig.console);
    EXPECT_TRUE(rig.ch(1).noisy);
    EXPECT_EQ(rig.ch(1).passCount + rig.ch(1).failCount, 0u);
    EXPECT_EQ(rig.console.values.totalOk, 1u);  // channel 2's
    EXPECT_EQ(rig.console.values.totalNg, 0u);
    ASSERT_EQ(sink.records.size(), 1u);
    EXPECT_EQ(sink.records[0].channel, 2);
    // Nothing of channel 1 since (but the count of its second bad frame's line, which
    // came before the burst was one).
    for (std::size_t i = linesWhenNoisy; i < rig.log().size(); ++i) {
      const std::string& line = rig.log()[i];
      if (line == rig.stamped("芯片1 ：数据包错误！ (repeated 1 times)") || line.rfind("Total OK", 0) == 0) continue;
      EXPECT_EQ(line.find("Channel 2"), 11u) << line;
    }
    OnTick(rig.console);
    EXPECT_FALSE(rig.ch(1).noisy);
    EXPECT_EQ(rig.log().back(), rig.stamped("编程器1  ：串口 sim1 线路恢复，重新计数 (quiet again; 15 frames ignored)"));
    EXPECT_EQ(rig.count(rig.stamped(noisy)), 1u);
    EXPECT_EQ(rig.ch(1).badFrames, 14u);
    // Quiet: its reports count again.
    rig.feed(1, Report(0xF0, 6));
    EXPECT_EQ(rig.ch(1).passCount, 1u);
    EXPECT_EQ(sink.records.size(), 2u);
  }
}

TEST(LineNoise, BadFramesASecondApartAreNoBurst) {
  Rig rig;
  rig.connect(1);
  for (int i = 0; i < 5; ++i) {
    rig.feed(1, {0xC0, 0x01, 0x02, 0xC0});
    for (int t = 0; t < kNoiseGapTicks; ++t) OnTick(rig.console);
  }
  EXPECT_FALSE(rig.ch(1).noisy);
  EXPECT_EQ(rig.count(rig.stamped("芯片1 ：数据包错误！")), 5u);
  rig.feed(1, Report(0xF0, 6));
  EXPECT_EQ(rig.ch(1).passCount, 1u);
}

}  // namespace
}  // namespace vx::test
