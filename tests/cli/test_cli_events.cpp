// vexlonart-cli --events against vexlon-sim: every line one JSON object, as an outside
// reader (a real JSON parser) takes it, and per channel the sequence a handler follows;
// the report and the exit status as without the events.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <nlohmann/json.hpp>

#include "cli_fixture.h"

namespace vx {
namespace {

using Json = nlohmann::json;

// Each line of the events, parsed; a line that is no JSON object fails the test.
std::vector<Json> EventLines(const std::string& text) {
  std::vector<Json> out;
  EXPECT_TRUE(text.empty() || text.back() == '\n') << "the last line is cut";
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    Json j = Json::parse(line, nullptr, false);
    EXPECT_FALSE(j.is_discarded()) << line;
    if (j.is_discarded()) continue;
    EXPECT_TRUE(j.is_object()) << line;
    EXPECT_EQ(j.value("schema", 0), 1) << line;
    out.push_back(std::move(j));
  }
  // One sequence over the run, from 1, in the order of the lines.
  for (std::size_t i = 0; i < out.size(); ++i) EXPECT_EQ(out[i].value("seq", 0u), i + 1);
  return out;
}

// The kinds of one channel's events in order, the progress left out.
std::vector<std::string> Kinds(const std::vector<Json>& events, int channel) {
  std::vector<std::string> kinds;
  for (const Json& e : events)
    if (e["channel"] == channel && e["kind"] != "progress") kinds.push_back(e["kind"]);
  return kinds;
}

std::vector<Json> OfKind(const std::vector<Json>& events, int channel, const std::string& kind) {
  std::vector<Json> out;
  for (const Json& e : events)
    if (e["channel"] == channel && e["kind"] == kind) out.push_back(e);
  return out;
}

class CliEventsTest : public CliTest {
 protected:
  // The events' texts are the log's lines, in the log's order.
  static void ExpectTextsInTheLogsOrder(const std::vector<Json>& events, const std::string& log) {
    const std::vector<std::string> lines = TimedTexts(log);
    std::size_t at = 0;
    for (const Json& e : events) {
      const std::string text = e.value("text", "");
      if (text.empty()) continue;
      while (at < lines.size() && lines[at] != text) ++at;
      ASSERT_LT(at, lines.size()) << "not in the log, or out of its order: " << text;
      ++at;
    }
  }
};

TEST_F(CliEventsTest, AutoOnFourUnits) {
  StartSim(4, {});
  const std::string project = MakeProject();
  RunResult r = Cli({"--project", project, "auto", "--report", "auto.json", "--events", "events.jsonl"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<Json> events = EventLines(Slurp(work / "events.jsonl"));
  ExpectTextsInTheLogsOrder(events, r.out);
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    const std::string chip = "芯片" + std::to_string(n) + " ：";
    EXPECT_EQ(Kinds(events, n), (std::vector<std::string>{"found", "started", "stage", "stage", "stage", "stage",
                                                          "stage", "stage", "ended"}));
    const Json found = OfKind(events, n, "found").at(0);
    EXPECT_EQ(found["port"], "sim" + std::to_string(n));
    EXPECT_EQ(found["programmer"], "VexlonMG-4 sim V1.0");
    const Json started = OfKind(events, n, "started").at(0);
    EXPECT_EQ(started["command"], "auto");
    EXPECT_EQ(started["operation"], "blank-check");
    EXPECT_EQ(started["text"], chip + "芯片查空......");
    const Json ended = OfKind(events, n, "ended").at(0);
    EXPECT_EQ(ended["outcome"], "ok");
    EXPECT_EQ(ended["code"], 0);
    EXPECT_EQ(ended["result_text"], "操作成功！");
    EXPECT_EQ(ended["operation"], "write-option-bytes");
    EXPECT_EQ(ended["text"], chip + "写Option Byte操作成功!");
    EXPECT_EQ(ended["image_crc"], started["image_crc"]);
    EXPECT_TRUE(ended["serial_number"].is_null());
    // The bar of each step, in per cent.
    const std::vector<Json> progress = OfKind(events, n, "progress");
    ASSERT_FALSE(progress.empty());
    for (const Json& p : progress) {
      EXPECT_GE(p["percent"].get<int>(), 0);
      EXPECT_LE(p["percent"].get<int>(), 100);
    }
  }
  // The report is the one a run without events writes.
  const std::string json = Slurp(work / "auto.json");
  for (int n = 1; n <= 4; ++n)
    EXPECT_NE(json.find("{\"channel\": " + std::to_string(n) + ", \"port\": \"sim" + std::to_string(n) +
                        "\", \"identity\": \"VexlonMG-4 sim V1.0\", \"command\": \"auto\", \"result\": \"ok\", "
                        "\"text\": \"芯片" + std::to_string(n) + " ：写Option Byte操作成功!\"}"),
              std::string::npos)
        << json;
}

TEST_F(CliEventsTest, ADownloadWithAWatchOnStandardOutput) {
  // Each unit programs three chips on its own; unit 2's second fails at verify.
  StartSim(2, {"--standalone", "3", "--period", "20", "--fault", "2:status=0x70:0x31@2"});
  const std::string project = MakeProject();
  RunResult r = Cli({"--project", project, "download", "--watch", "6", "--report", "watch.json", "--events", "-"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;  // an NG report came
  // Standard output holds the events alone; the log went to standard error.
  const std::vector<Json> events = EventLines(r.out);
  EXPECT_TRUE(HasLine(r.err, "Channel 2 : OK=2, NG=1.")) << r.err;
  ExpectTextsInTheLogsOrder(events, r.err);
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    const std::vector<std::string> kinds = Kinds(events, n);
    ASSERT_GE(kinds.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(kinds.begin(), kinds.begin() + 3),
              (std::vector<std::string>{"found", "started", "ended"}));
    const Json ended = OfKind(events, n, "ended").at(0);
    EXPECT_EQ(ended["command"], "download");
    EXPECT_EQ(ended["outcome"], "ok");
    EXPECT_EQ(ended["text"], "编程器" + std::to_string(n) + " : 下载操作成功!");
    // Then the unit's own reports, three chips each ending in a completion.
    std::vector<Json> completions;
    for (const Json& e : OfKind(events, n, "report"))
      if (e["stage"] == 240) completions.push_back(e);
    ASSERT_EQ(completions.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      const bool ng = n == 2 && i == 1;
      EXPECT_EQ(completions[i]["command"], "standalone");
      EXPECT_EQ(completions[i]["outcome"], ng ? "failed" : "ok");
      EXPECT_EQ(completions[i]["code"], ng ? 0x31 : 6);
      EXPECT_EQ(completions[i]["ok"], n == 2 && i >= 1 ? i : i + 1);
      EXPECT_EQ(completions[i]["ng"], ng || (n == 2 && i == 2) ? 1 : 0);
      // The image is the one the unit was downloaded with.
      EXPECT_EQ(completions[i]["image_crc"], ended["image_crc"]);
    }
    EXPECT_EQ(kinds.back(), "report");
  }
  EXPECT_NE(Slurp(work / "watch.json").find("\"ok\": 2, \"ng\": 1}"), std::string::npos);
}

TEST_F(CliEventsTest, AWornSocketIsSaidOncePerRunInTheLogTheEventsAndTheReport) {
  // Unit 2 fails every chip it programs on its own, unit 1 none.
  StartSim(2, {"--standalone", "7", "--period", "20", "--fault", "2:status=0x70:0x31/1"});
  const std::string project = MakeProject();
  RunResult r = Cli({"--project", project, "download", "--watch", "14", "--ng-alarm", "3", "--report", "watch.json",
                     "--events", "events.jsonl"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;  // the NG reports, as without the alarm
  const std::vector<Json> events = EventLines(Slurp(work / "events.jsonl"));
  ExpectTextsInTheLogsOrder(events, r.out);
  EXPECT_TRUE(OfKind(events, 1, "ng-alarm").empty());
  // Once, when the third NG chip in a row completed: not again at the sixth.
  const std::vector<Json> alarms = OfKind(events, 2, "ng-alarm");
  ASSERT_EQ(alarms.size(), 1u);
  const Json& alarm = alarms[0];
  EXPECT_EQ(alarm["port"], "sim2");
  EXPECT_EQ(alarm["command"], "standalone");
  EXPECT_EQ(alarm["operation"], nullptr);
  EXPECT_EQ(alarm["ng_in_a_row"], 3);
  EXPECT_EQ(alarm["ng_alarm"], 3);
  EXPECT_EQ(alarm["text"], "芯片2 ：连续 3 片NG，请检查烧录座！");
  int ngBefore = 0;
  for (const Json& e : events) {
    if (e["seq"] == alarm["seq"]) break;
    if (e["channel"] == 2 && e["kind"] == "report" && e["stage"] == 240) ngBefore += e["outcome"] == "failed";
  }
  EXPECT_EQ(ngBefore, 3);
  const std::vector<std::string> lines = TimedTexts(r.out);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "芯片2 ：连续 3 片NG，请检查烧录座！"), 1) << r.out;
  const std::string json = Slurp(work / "watch.json");
  EXPECT_NE(json.find("  \"ng_alarm\": 3,\n  \"ng_alarms\": [{\"channel\": 2, \"port\": \"sim2\", \"ng_in_a_row\": 3}],\n"),
            std::string::npos)
      << json;
  // The channel's result and text are its own, not the alarm's.
  EXPECT_NE(json.find("\"text\": \"Channel 2 : Progrmming Completed : Failed : Error=0x31!\", \"ok\": 0, \"ng\": 7}"),
            std::string::npos)
      << json;
}

TEST_F(CliEventsTest, AnAlarmAtOneNamesTheChannelWhoseChipFailed) {
  StartSim(3, {"--fault", "2:verify-diff=0x08000100"});
  const std::string project = MakeProject();
  RunResult r = Cli({"--project", project, "auto", "--ng-alarm", "1", "--report", "auto.json", "--events", "-"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::vector<Json> events = EventLines(r.out);
  for (int n : {1, 3}) EXPECT_EQ(Kinds(events, n).back(), "ended") << n;
  const std::vector<std::string> kinds = Kinds(events, 2);
  ASSERT_GE(kinds.size(), 2u);
  EXPECT_EQ(kinds[kinds.size() - 2], "ended");
  EXPECT_EQ(kinds.back(), "ng-alarm");
  const Json alarm = OfKind(events, 2, "ng-alarm").at(0);
  EXPECT_EQ(alarm["command"], "auto");
  EXPECT_EQ(alarm["ng_in_a_row"], 1);
  EXPECT_TRUE(HasLine(r.err, "芯片2 ：连续 1 片NG，请检查烧录座！")) << r.err;
  const std::string json = Slurp(work / "auto.json");
  EXPECT_NE(json.find("\"ng_alarms\": [{\"channel\": 2, \"port\": \"sim2\", \"ng_in_a_row\": 1}]"), std::string::npos)
      << json;
  // The channel's text is its result, which the alarm's line follows.
  EXPECT_NE(json.find("\"result\": \"failed\", \"text\": \"芯片2 ：数据校验错误！\""), std::string::npos) << json;
  // Without the option the report has no alarms at all.
  RunResult plain = Cli({"--project", project, "auto", "--report", "plain.json"});
  EXPECT_EQ(plain.status, 1) << plain.out << plain.err;
  EXPECT_EQ(Slurp(work / "plain.json").find("ng_alarm"), std::string::npos);
  EXPECT_EQ(plain.out.find("连续"), std::string::npos) << plain.out;
}

TEST_F(CliEventsTest, AHangUpEndsTheOperationThenSaysSo) {
  StartSim(2, {"--fault", "2:hangup=3"});
  const std::string project = MakeProject();
  RunResult r = Cli({"--project", project, "program", "--report", "program.json", "--events", "events.jsonl"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::vector<Json> events = EventLines(Slurp(work / "events.jsonl"));
  ExpectTextsInTheLogsOrder(events, r.out);
  EXPECT_EQ(Kinds(events, 1), (std::vector<std::string>{"found", "started", "ended"}));
  EXPECT_EQ(Kinds(events, 2), (std::vector<std::string>{"found", "started", "ended", "hung-up"}));
  const Json ended = OfKind(events, 2, "ended").at(0);
  EXPECT_EQ(ended["outcome"], "failed");
  EXPECT_EQ(ended["code"], 224);
  EXPECT_EQ(ended["result_text"], "串口通讯错误！");
  EXPECT_EQ(ended["text"], "编程器2  ：串口通讯错误！串口 sim2 已断开！");
  EXPECT_NE(Slurp(work / "program.json")
                .find("\"result\": \"failed\", \"text\": \"编程器2  ：串口通讯错误！串口 sim2 已断开！\""),
            std::string::npos);
}

TEST_F(CliEventsTest, APortThatCannotBeOpenedAndOneThatDoesNotAnswer) {
  StartSim(2, {"--fault", "2:mute"});
  const std::string missing = (root / "no-such-port").string();
  RunResult r =
      Cli({"--ports", missing + "," + Port(1) + "," + Port(2), "search", "--report", "s.json", "--events", "e.jsonl"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::vector<Json> events = EventLines(Slurp(work / "e.jsonl"));
  EXPECT_EQ(Kinds(events, 1), std::vector<std::string>{"port-error"});
  EXPECT_EQ(OfKind(events, 1, "port-error").at(0)["text"], "串口 " + missing + " 无法打开：设备不存在");
  EXPECT_EQ(OfKind(events, 1, "port-error").at(0)["port"], missing);
  EXPECT_EQ(Kinds(events, 2), std::vector<std::string>{"found"});
  // No line of the log says that nothing answered; the event does, as standard error.
  EXPECT_EQ(Kinds(events, 3), std::vector<std::string>{"port-error"});
  EXPECT_EQ(OfKind(events, 3, "port-error").at(0)["text"], Port(2) + ": no programmer answered the probe");
  EXPECT_NE(r.err.find("vexlonart-cli: channel 3: " + Port(2) + ": no programmer answered the probe\n"),
            std::string::npos)
      << r.err;
}

TEST_F(CliEventsTest, EventsThatCannotBeWrittenAreSaidAndGiveStatus4) {
  StartSim(1, {});
  const std::string project = MakeProject();
  // A full disk: the run goes on, its report is written, the status says the loss.
  RunResult r = Cli({"--project", project, "blank-check", "--report", "full.json", "--events", "/dev/full"});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_NE(r.err.find("vexlonart-cli: /dev/full: No space left on device\n"), std::string::npos) << r.err;
  EXPECT_TRUE(HasLine(r.out, "芯片1 ：当前芯片为空!")) << r.out;
  EXPECT_NE(Slurp(work / "full.json").find("\"result\": \"ok\""), std::string::npos);

  // A file that cannot be made: nothing is run.
  const std::string nowhere = (root / "no-dir" / "e.jsonl").string();
  r = Cli({"--project", project, "blank-check", "--events", nowhere});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_NE(r.err.find("vexlonart-cli: " + nowhere + ": No such file or directory\n"), std::string::npos) << r.err;
  EXPECT_FALSE(HasLine(r.out, "芯片1 ：芯片查空......")) << r.out;

  // A reader that takes nothing (a pipe of one page): the chips are done all the same,
  // and the run ends with the loss said.
  const std::string fifo = (root / "events.fifo").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const int reader = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  ASSERT_GE(::fcntl(reader, F_SETPIPE_SZ, 4096), 4096);
  const auto start = std::chrono::steady_clock::now();
  r = Cli({"--project", project, "auto", "--events", fifo});
  const auto took = std::chrono::steady_clock::now() - start;
  ::close(reader);
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.out, "芯片1 ：写Option Byte操作成功!")) << r.out;
  EXPECT_NE(r.err.find("vexlonart-cli: " + fifo + ": the reader did not take the last events within 5 s\n"),
            std::string::npos)
      << r.err;
  EXPECT_LT(took, std::chrono::seconds(30));
}

}  // namespace
}  // namespace vx
