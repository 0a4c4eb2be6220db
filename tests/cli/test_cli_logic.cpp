// The command line, the reading of the log and the report of vexlonart-cli.
#include <gtest/gtest.h>

#include "cli.h"
#include "engine/supervision.h"

namespace vx::cli {
namespace {

TEST(CliArgs, AcceptsTheDocumentedForms) {
  const struct {
    std::vector<std::string> args;
    CliCommand command;
    std::optional<uint32_t> watch;
    std::vector<std::string> ports;
  } cases[] = {
      {{"--project", "job.prj", "auto"}, CliCommand::Auto, std::nullopt, {}},
      {{"blank-check", "--project=job.prj"}, CliCommand::BlankCheck, std::nullopt, {}},
      {{"--ports", "/dev/a, /dev/b", "--project", "j", "read-chip-id"}, CliCommand::ReadChipId, std::nullopt,
       {"/dev/a", "/dev/b"}},
      {{"--project", "j", "download", "--watch", "5"}, CliCommand::Download, 5u, {}},
      {{"--watch=12"}, CliCommand::Watch, 12u, {}},
      {{"--expect", "4", "search"}, CliCommand::Search, std::nullopt, {}},
      {{"search"}, CliCommand::Search, std::nullopt, {}},
      {{"--project", "j", "write-otp"}, CliCommand::WriteOtp, std::nullopt, {}},
      {{"-p/dev/a,/dev/b", "-r", "out.json", "--project", "j", "erase"}, CliCommand::Erase, std::nullopt,
       {"/dev/a", "/dev/b"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args.back());
    ParsedArgs p = ParseArgs(c.args);
    ASSERT_EQ(p.error, "");
    EXPECT_EQ(p.options.command, c.command);
    EXPECT_EQ(p.options.watch, c.watch);
    EXPECT_EQ(p.options.ports.value_or(std::vector<std::string>{}), c.ports);
  }
  EXPECT_EQ(ParseArgs({"--expect", "4", "search"}).options.expect, 4u);
  EXPECT_EQ(ParseArgs({"search"}).options.expect, std::nullopt);
}

TEST(CliArgs, RefusesBadUsage) {
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"auto"},                                   // no project
      {"--project", "j"},                         // no command
      {"--project", "j", "auto", "erase"},        // two commands
      {"--project", "j", "flash"},                // unknown command
      {"--project", "j", "auto", "--watch", "3"}, // watch only after download
      {"--watch", "0"},
      {"--watch", "x"},
      {"--watch"},
      {"--expect", "0", "search"},
      {"--expect", "5", "search"},
      {"--expect", "search"},
      {"--ports", "a,,b", "search"},
      {"--ports", "a,b,c,d,e", "search"},
      {"--speed", "search"},
      {"--project", "j", "watch"},                // not a command name
  };
  for (const auto& args : cases) {
    std::string joined;
    for (const std::string& a : args) joined += a + " ";
    SCOPED_TRACE(joined);
    EXPECT_NE(ParseArgs(args).error, "");
  }
  EXPECT_EQ(ParseArgs({"--help"}).ask, cmdline::Parsed::Ask::Help);
  EXPECT_EQ(ParseArgs({"--project", "j", "flash"}).ask, cmdline::Parsed::Ask::BadUsage);
}

TEST(CliLog, LinesAreAttributedToTheirChannel) {
  const struct {
    std::string text;
    int channel;
  } cases[] = {
      {"芯片1 ：当前芯片为空!", 1},
      {"芯片 3 ：操作超时！", 3},
      {"编程器2  ：操作成功！", 2},
      {"编程器4 ：数据包错误！", 4},
      {"编程器 4 ：操作超时！", 4},
      {"编程器3 : 下载操作成功!", 3},
      {"Channel 2 : OK=1, NG=0.", 2},
      {"芯片 ：Main Flash读取成功!", 0},
      {"Option Byte Setting: A5 FF ", 0},
      {"查找设备1............", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ChannelOfText(c.text), c.channel) << c.text;

  Tracker t;
  t.line("> 10:00:00 找到设备2 ：VexlonMG-4 sim V1.0!");
  t.line("> 10:00:01 芯片2 ：芯片查空......");
  t.line("0x08000000 : FF FF ");  // a listing line has no time stamp
  EXPECT_EQ(t.channel(2).identity, "VexlonMG-4 sim V1.0");
  EXPECT_EQ(t.channel(2).lastText, "芯片2 ：芯片查空......");
  t.beginCommand();
  EXPECT_EQ(t.channel(2).lastText, "");

  // An ended channel keeps its result while the others work; a channel the watch
  // listens to follows the reports; a unit that hung up keeps its last text.
  t.beginCommand();
  t.line("> 10:01:00 编程器1 : 下载操作成功!");
  t.channel(1).outcome = Outcome::Ok;
  t.line("> 10:01:01 Channel 1 : Initial Programming Interface ....");
  EXPECT_EQ(t.channel(1).lastText, "编程器1 : 下载操作成功!");
  t.channel(2).outcome = Outcome::Running;  // a report in the chunk of its failure reply
  t.line("> 10:01:01 编程器2  ：命令执行错误！");
  t.line("> 10:01:01 Channel 2 : Start Auto-Programming....");
  EXPECT_EQ(t.channel(2).lastText, "编程器2  ：命令执行错误！");
  t.channel(1).listening = true;
  t.line("> 10:01:02 Channel 1 : Chip Blank Checking....");
  EXPECT_EQ(t.channel(1).lastText, "Channel 1 : Chip Blank Checking....");
  t.channel(1).hungUp = true;
  t.line("> 10:01:03 Channel 1 : Do Chip Erasing....");
  EXPECT_EQ(t.channel(1).lastText, "Channel 1 : Chip Blank Checking....");
}

// The outcome comes from how the engine ended the operation, never from the bar: a
// stand-alone report repaints the bar of an idle channel blue.
TEST(CliOutcome, SettledFromTheChannelsEnding) {
  const struct {
    const char* name;
    uint8_t busy;
    uint32_t endings;
    Ending ending;
    GaugeColor color;
    Outcome expected;
  } cases[] = {
      {"succeeded", 0, 1, Ending::Succeeded, GaugeColor::Blue, Outcome::Ok},
      {"failed, bar repainted", 0, 1, Ending::Failed, GaugeColor::Blue, Outcome::Failed},
      {"timed out", 0, 1, Ending::TimedOut, GaugeColor::Red, Outcome::TimedOut},
      {"receive error", 0, 0, Ending::None, GaugeColor::Blue, Outcome::Failed},
      {"still busy", 1, 0, Ending::None, GaugeColor::Blue, Outcome::Running},
      {"an earlier ending only", 1, 0, Ending::Succeeded, GaugeColor::Blue, Outcome::Running},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Console console;
    ChannelState& ch = console.channel(1);
    ch.endings = 5;
    ChannelRecord r;
    r.endingsBefore = 5;
    r.outcome = Outcome::Running;
    ch.busy = c.busy;
    ch.endings += c.endings;
    ch.lastEnding = c.ending;
    ch.gauge.color = c.color;
    SettleChannel(console, 1, r);
    EXPECT_EQ(r.outcome, c.expected);
  }
}

TEST(CliOutcome, WatchCountsFromListeningAndAHangUpIsNeverOk) {
  Console console;
  ChannelState& ch = console.channel(2);
  ch.connected = 1;
  ch.passCount = 4;  // reports before the unit took the download
  ch.failCount = 1;
  ChannelRecord r;
  r.found = true;
  r.outcome = Outcome::Ok;
  r.passBefore = 4;
  r.failBefore = 1;
  r.listening = true;
  ch.passCount = 6;
  ch.failCount = 2;
  Observe(console, 2, r);
  EXPECT_EQ(r.ok, 2u);
  EXPECT_EQ(r.ng, 1u);
  std::array<ChannelRecord, 4> all{};
  all[1] = r;
  EXPECT_EQ(Completions(all), 3u);
  EXPECT_TRUE(AnyListening(all));

  ch.connected = 0;
  r.latestText = "编程器2  ：串口 sim2 已断开！";
  Observe(console, 2, r);
  EXPECT_TRUE(r.hungUp);
  EXPECT_EQ(r.outcome, Outcome::Failed);
  EXPECT_EQ(r.lastText, "编程器2  ：串口 sim2 已断开！");
  all[1] = r;
  EXPECT_FALSE(AnyListening(all));
}

TEST(CliOutcome, ExitStatusAndReport) {
  RunSummary run;
  run.command = CliCommand::BlankCheck;
  auto& r = run.channels;
  EXPECT_EQ(ExitStatus(run), kExitNoChannel);
  r[0].outcome = Outcome::Ok;
  r[2].outcome = Outcome::Ok;
  EXPECT_EQ(ExitStatus(run), kExitOk);
  r[2].outcome = Outcome::TimedOut;
  EXPECT_EQ(ExitStatus(run), kExitFailed);
  r[2].outcome = Outcome::Ok;
  r[1].ng = 1;
  EXPECT_EQ(ExitStatus(run), kExitFailed);
  r[1].ng = 0;
  r[3].portFailure = "/dev/ttyACM3: Permission denied";
  EXPECT_EQ(ExitStatus(run), kExitFailed);
  r[3].portFailure.clear();
  r[0].found = r[2].found = true;
  run.expected = 2;
  EXPECT_EQ(ExpectShortfall(run), "");
  EXPECT_EQ(ExitStatus(run), kExitOk);
  run.expected = 3;
  EXPECT_EQ(ExpectShortfall(run), "3 programmers expected, 2 found");
  EXPECT_EQ(ExitStatus(run), kExitFailed);
  EXPECT_NE(ReportJson(run).find("\"command\": \"blank-check\",\n  \"expected\": 3, \"found\": 2,\n"),
            std::string::npos)
      << ReportJson(run);

  RunSummary search;
  search.command = CliCommand::Search;
  EXPECT_EQ(ExitStatus(search), kExitNoChannel);
  ChannelRecord& four = search.channels[3];
  four.found = true;
  four.outcome = Outcome::Ok;
  four.port = "/tmp/p/sim4";
  four.identity = "VexlonMG \"4\"";
  four.lastText = "芯片4 ：UID=01 ";
  search.channels[0].port = "/tmp/p/gone";
  EXPECT_EQ(ExitStatus(search), kExitOk);
  std::string json = ReportJson(search);
  EXPECT_NE(json.find("{\"channel\": 4, \"port\": \"/tmp/p/sim4\", \"identity\": \"VexlonMG \\\"4\\\"\", "
                      "\"command\": \"search\", \"result\": \"ok\", \"text\": \"芯片4 ：UID=01 \"}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"channel\": 1, \"port\": \"/tmp/p/gone\", \"identity\": \"\", \"command\": \"search\", "
                      "\"result\": \"not started\", \"text\": \"\"}"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("\"ok\":"), std::string::npos);
  EXPECT_EQ(json.find("\"expected\""), std::string::npos);
  search.channels[0].portFailure = "/tmp/p/gone: No such file or directory";
  EXPECT_EQ(ExitStatus(search), kExitFailed);
  EXPECT_NE(ReportJson(search).find("\"result\": \"failed\", \"text\": \"/tmp/p/gone: No such file or directory\"}"),
            std::string::npos)
      << ReportJson(search);
  four.ok = 7;
  four.ng = 2;
  search.command = CliCommand::Watch;
  search.watched = true;
  json = ReportJson(search);
  EXPECT_NE(json.find("\"ok\": 7, \"ng\": 2}"), std::string::npos) << json;
  EXPECT_EQ(JsonString(std::string("a\x01\n", 3)), "\"a\\u0001\\n\"");
}

TEST(CliRefusal, WriteOtpOnlyWhereTheWindowOffersIt) {
  Console console;
  EXPECT_NE(CommandRefusal(console, CliCommand::WriteOtp).find("no OTP data"), std::string::npos);
  EXPECT_EQ(CommandRefusal(console, CliCommand::Program), "");
  console.controls.otpMenusVisible = true;
  EXPECT_EQ(CommandRefusal(console, CliCommand::WriteOtp), "");
}

TEST(CliProgress, OneItemPerProgrammer) {
  Console console;
  std::array<ChannelRecord, 4> r{};
  EXPECT_EQ(ProgressText(console, r), "");
  r[0].found = r[1].found = r[3].found = true;
  r[0].outcome = Outcome::Running;
  console.channel(1).gauge.setMaximum(16);
  console.channel(1).gauge.setProgress(4);
  r[1].outcome = Outcome::TimedOut;
  r[3].outcome = Outcome::Ok;
  r[3].listening = true;
  r[3].ok = 3;
  r[3].ng = 1;
  console.channel(4).gauge.setMaximum(100);
  console.channel(4).gauge.setProgress(50);
  EXPECT_EQ(ProgressText(console, r), "1:  25%   2: timed out   4:  50% OK=3 NG=1");
  r[3].hungUp = true;
  EXPECT_EQ(ProgressText(console, r), "1:  25%   2: timed out   4: hung up OK=3 NG=1");
}

}  // namespace
}  // namespace vx::cli
