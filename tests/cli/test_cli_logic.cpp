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
  t.line("> 10:00:11 芯片 2 ：操作超时！");
  EXPECT_TRUE(t.channel(2).timeoutLogged);
  EXPECT_FALSE(t.channel(1).timeoutLogged);

  // An ended channel keeps its result while the others work; a watch follows the
  // reports again.
  t.beginCommand();
  t.line("> 10:01:00 编程器1 : 下载操作成功!");
  t.channel(1).outcome = Outcome::Ok;
  t.line("> 10:01:01 Channel 1 : Initial Programming Interface ....");
  EXPECT_EQ(t.channel(1).lastText, "编程器1 : 下载操作成功!");
  t.beginWatch();
  t.line("> 10:01:02 Channel 1 : Chip Blank Checking....");
  EXPECT_EQ(t.channel(1).lastText, "Channel 1 : Chip Blank Checking....");
}

TEST(CliOutcome, SettledFromTheChannelsEnd) {
  Console console;
  const struct {
    const char* name;
    uint8_t busy, opKind;
    GaugeColor color;
    bool timeoutLogged;
    Outcome expected;
  } cases[] = {
      {"blue", 0, Idle, GaugeColor::Blue, false, Outcome::Ok},
      {"red", 0, Idle, GaugeColor::Red, false, Outcome::Failed},
      {"time-out", 0, Idle, GaugeColor::Red, true, Outcome::TimedOut},
      {"receive error", 0, Verify, GaugeColor::Blue, false, Outcome::Failed},
      {"still busy", 1, Verify, GaugeColor::Blue, false, Outcome::Running},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ChannelState& ch = console.channel(1);
    ch.busy = c.busy;
    ch.opKind = c.opKind;
    ch.gauge.color = c.color;
    ChannelRecord r;
    r.outcome = Outcome::Running;
    r.timeoutLogged = c.timeoutLogged;
    SettleChannel(console, 1, r);
    EXPECT_EQ(r.outcome, c.expected);
  }
}

TEST(CliOutcome, ExitStatusAndReport) {
  std::array<ChannelRecord, 4> r{};
  EXPECT_EQ(ExitStatus(CliCommand::BlankCheck, r, false), kExitNoChannel);
  r[0].outcome = Outcome::Ok;
  r[2].outcome = Outcome::Ok;
  EXPECT_EQ(ExitStatus(CliCommand::BlankCheck, r, false), kExitOk);
  r[2].outcome = Outcome::TimedOut;
  EXPECT_EQ(ExitStatus(CliCommand::BlankCheck, r, false), kExitFailed);
  r[2].outcome = Outcome::Ok;
  r[1].ng = 1;
  EXPECT_EQ(ExitStatus(CliCommand::Download, r, false), kExitOk);
  EXPECT_EQ(ExitStatus(CliCommand::Download, r, true), kExitFailed);

  std::array<ChannelRecord, 4> found{};
  EXPECT_EQ(ExitStatus(CliCommand::Search, found, false), kExitNoChannel);
  found[3].found = true;
  found[3].port = "/tmp/p/sim4";
  found[3].identity = "VexlonMG \"4\"";
  found[3].lastText = "芯片4 ：UID=01 ";
  EXPECT_EQ(ExitStatus(CliCommand::Search, found, false), kExitOk);
  std::string json = ReportJson(CliCommand::Search, found, false);
  EXPECT_NE(json.find("{\"channel\": 4, \"port\": \"/tmp/p/sim4\", \"identity\": \"VexlonMG \\\"4\\\"\", "
                      "\"command\": \"search\", \"result\": \"ok\", \"text\": \"芯片4 ：UID=01 \"}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"channel\": 1, \"port\": \"\", \"identity\": \"\", \"command\": \"search\", "
                      "\"result\": \"not started\", \"text\": \"\"}"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("\"ok\":"), std::string::npos);
  found[3].ok = 7;
  found[3].ng = 2;
  json = ReportJson(CliCommand::Watch, found, true);
  EXPECT_NE(json.find("\"ok\": 7, \"ng\": 2}"), std::string::npos) << json;
  EXPECT_EQ(JsonString(std::string("a\x01\n", 3)), "\"a\\u0001\\n\"");
}

}  // namespace
}  // namespace vx::cli
