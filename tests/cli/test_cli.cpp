// vexlonart-cli against vexlon-sim over pseudo-terminals: each test has its own
// working directory and its own simulated-port directory.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <ctime>
#include <thread>

#include "cli_fixture.h"
#include "engine/supervision.h"

namespace vx {
namespace {

TEST_F(CliTest, AutoOnFourGoodUnits) {
  StartSim(4, {});
  std::string project = MakeProject();
  RunResult r = Cli({"--project", project, "auto", "--report", "auto.json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.out.substr(0, r.out.find('\n')), "Hello! VexlonMG User!");
  for (int n = 1; n <= 4; ++n) {
    SCOPED_TRACE(n);
    EXPECT_TRUE(HasLine(r.out, "找到设备" + std::to_string(n) + " ：VexlonMG-4 sim V1.0!")) << r.out;
    EXPECT_TRUE(HasLine(r.out, "芯片" + std::to_string(n) + " ：芯片查空......"));
    EXPECT_TRUE(HasLine(r.out, "芯片" + std::to_string(n) + " ：Flash数据校验成功!"));
    EXPECT_TRUE(HasLine(r.out, "芯片" + std::to_string(n) + " ：写Option Byte操作成功!"));
  }
  const std::string json = Slurp(work / "auto.json");
  for (int n = 1; n <= 4; ++n) {
    const std::string record = "{\"channel\": " + std::to_string(n) + ", \"port\": \"sim" + std::to_string(n) +
                               "\", \"identity\": \"VexlonMG-4 sim V1.0\", \"command\": \"auto\", \"result\": "
                               "\"ok\", \"text\": \"芯片" +
                               std::to_string(n) + " ：写Option Byte操作成功!\"}";
    EXPECT_NE(json.find(record), std::string::npos) << json;
  }
  // The exit log, as the console writes it, with the same lines as standard output.
  std::vector<fs::path> logs;
  for (const auto& e : fs::directory_iterator(work / "Log")) logs.push_back(e.path());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_TRUE(IsExitLogName(logs[0].filename().string())) << logs[0];
  std::string logText = Slurp(logs[0]);
  std::string expected;
  for (char c : r.out) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(logText, expected);
}

TEST_F(CliTest, BlankCheckWithOneChipNotBlank) {
  StartSim(2, {"--unit", "2:chip=programmed"});
  std::string project = MakeProject();
  RunResult r = Cli({"--project", project, "blank-check", "--report", "blank.json"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.out, "芯片1 ：当前芯片为空!")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "芯片2 ：当前芯片不为空!")) << r.out;
  EXPECT_FALSE(HasLine(r.out, "芯片2 ：当前芯片为空!"));
  const std::string json = Slurp(work / "blank.json");
  EXPECT_NE(json.find("\"command\": \"blank-check\", \"result\": \"ok\", \"text\": \"芯片1 ：当前芯片为空!\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"command\": \"blank-check\", \"result\": \"failed\", \"text\": \"芯片2 ：当前芯片不为空!\""),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("{\"channel\": 3, \"port\": \"\", \"identity\": \"\", \"command\": \"blank-check\", "
                      "\"result\": \"not started\", \"text\": \"\"}"),
            std::string::npos)
      << json;
}

TEST_F(CliTest, SilentUnitTimesOutAlone) {
  // Unit 2 answers the probe, then nothing: its download times out after 300 ticks.
  StartSim(2, {"--fault", "2:no-reply"});
  std::string project = MakeProject();
  RunResult r = Cli({"--project", project, "download", "--report", "download.json"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.out, "编程器1 : 下载操作成功!")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "编程器 2 ：操作超时！")) << r.out;
  const std::string json = Slurp(work / "download.json");
  EXPECT_NE(json.find("\"result\": \"ok\", \"text\": \"编程器1 : 下载操作成功!\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"result\": \"timed out\", \"text\": \"编程器 2 ：操作超时！\""), std::string::npos) << json;
}

TEST_F(CliTest, HangUpInTheMiddleOfAProgramFailsThatChannelAtOnce) {
  // Unit 2 goes away at its third program block.
  StartSim(2, {"--fault", "2:hangup=3"});
  std::string project = MakeProject();
  RunResult r = Cli({"--project", project, "program", "--report", "program.json"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.out, "芯片1 ：编程操作成功!")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "编程器2  ：串口通讯错误！串口 sim2 已断开！")) << r.out;
  EXPECT_FALSE(HasLine(r.out, "芯片 2 ：操作超时！")) << r.out;
  const std::string json = Slurp(work / "program.json");
  EXPECT_NE(json.find("\"result\": \"failed\", \"text\": \"编程器2  ：串口通讯错误！串口 sim2 已断开！\""),
            std::string::npos)
      << json;
}

TEST_F(CliTest, PortsThatDoNotOpenAreNamedWithTheirReasonOnStandardError) {
  StartSim(2, {});
  // Another program holds unit 2's terminal; a third port does not exist.
  int holder = ::open(Port(2).c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
  ASSERT_GE(holder, 0);
  ASSERT_EQ(::flock(holder, LOCK_EX | LOCK_NB), 0);
  const std::string absent = (root / "ttyACM9").string();
  RunResult r = Cli({"--ports", Port(1) + "," + Port(2) + "," + absent, "search"});
  ::close(holder);
  const std::string busy = "串口 " + Port(2) + " 无法打开：in use by another program";
  const std::string gone = "串口 " + absent + " 无法打开：设备不存在";
  EXPECT_NE(r.err.find("vexlonart-cli: " + busy + "\n"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("vexlonart-cli: " + gone + "\n"), std::string::npos) << r.err;
  EXPECT_TRUE(HasLine(r.out, busy)) << r.out;
  EXPECT_TRUE(HasLine(r.out, gone)) << r.out;
  EXPECT_TRUE(HasLine(r.out, "找到设备1 ：VexlonMG-4 sim V1.0!")) << r.out;
}

TEST_F(CliTest, ReportKeepsEachResultWhileTheUnitsRunOnTheirOwn) {
  // After the download the units start programming chips and reporting at once;
  // unit 2 then stays silent, so the run lasts until its time-out while unit 1
  // reports. Channel 1's result is still its download's.
  StartSim(2, {"--standalone", "1000", "--period", "20", "--fault", "2:no-reply@3"});
  std::string project = MakeProject();
  RunResult r = Cli({"--project", project, "download", "--report", "download.json"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.out, "Channel 1 : Initial Programming Interface ....")) << r.out;
  const std::string json = Slurp(work / "download.json");
  EXPECT_NE(json.find("\"result\": \"ok\", \"text\": \"编程器1 : 下载操作成功!\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"result\": \"timed out\", \"text\": \"编程器 2 ：操作超时！\""), std::string::npos) << json;
}

TEST_F(CliTest, VerifyDifferenceIsAnsweredAbortAndLogged) {
  StartSim(2, {"--fault", "2:verify-diff=0x08000100"});
  std::string project = MakeProject();
  RunResult r = Cli({"--project", project, "auto", "--report", "auto.json"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  // Image byte 0x100 is 0x100 * 13 + 1 = 0x01 (low byte).
  const std::string diff = "Chip 2 ：Buffer Address 0x08000100 = 0x01, Chip = 0x";
  bool logged = false;
  for (const std::string& t : TimedTexts(r.out))
    logged = logged || (t.size() == diff.size() + 2 && t.compare(0, diff.size(), diff) == 0 &&
                        std::isxdigit(static_cast<unsigned char>(t[diff.size()])));
  EXPECT_TRUE(logged) << r.out;
  EXPECT_TRUE(HasLine(r.out, "芯片2 ：数据校验错误！")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "芯片1 ：写Option Byte操作成功!")) << r.out;
  const std::string json = Slurp(work / "auto.json");
  EXPECT_NE(json.find("\"result\": \"failed\", \"text\": \"芯片2 ：数据校验错误！\""), std::string::npos) << json;
}

TEST_F(CliTest, NoProgrammerMeansNothingStarts) {
  std::string project = MakeProject();
  RunResult r = Cli({"--project", project, "blank-check", "--report", "none.json"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("请连接好设备！"), std::string::npos) << r.err;
  EXPECT_EQ(r.out.find("请连接好设备！"), std::string::npos);
  EXPECT_NE(Slurp(work / "none.json").find("\"result\": \"not started\""), std::string::npos);

  r = Cli({"search"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("请连接好设备！"), std::string::npos) << r.err;
  r = Cli({"--watch", "1"});
  EXPECT_EQ(r.status, 2) << r.out << r.err;
  EXPECT_NE(r.err.find("请连接好设备！"), std::string::npos) << r.err;
}

TEST_F(CliTest, DownloadThenWatchCountsTheStandAloneReports) {
  // Each unit programs three chips on its own; unit 2's second chip fails at verify.
  StartSim(2, {"--standalone", "3", "--period", "20", "--fault", "2:status=0x70:0x31@2"});
  std::string project = MakeProject();
  RunResult r = Cli({"--project", project, "download", "--watch", "6", "--report", "watch.json"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;  // an NG report came
  EXPECT_TRUE(HasLine(r.out, "Channel 1 : OK=3, NG=0.")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "Channel 2 : OK=2, NG=1.")) << r.out;
  EXPECT_NE(r.out.find("\nTotal OK Number is : 5, NG is 1"), std::string::npos) << r.out;
  const std::string json = Slurp(work / "watch.json");
  EXPECT_NE(json.find("\"command\": \"download\", \"result\": \"ok\", \"text\": \"Channel 1 : Progrmming "
                      "Completed : Successed !\", \"ok\": 3, \"ng\": 0}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"ok\": 2, \"ng\": 1}"), std::string::npos) << json;
}

TEST_F(CliTest, ALoneWatchFindsUnitsThatAreProgrammingOnTheirOwn) {
  // Downloaded by an earlier run, the units report their stages while the lone watch
  // searches: a stage report that comes before the probe's answer is no answer. They
  // go on programming however long the second run takes to start.
  StartSim(2, {"--standalone", "1000000", "--period", "30"});
  std::string project = MakeProject();
  ASSERT_EQ(Cli({"--project", project, "download"}).status, 0);
  RunResult r = Cli({"--watch", "4", "--report", "lone.json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.out, "找到设备1 ：VexlonMG-4 sim V1.0!")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "找到设备2 ：VexlonMG-4 sim V1.0!")) << r.out;
  const std::string json = Slurp(work / "lone.json");
  for (int n = 1; n <= 2; ++n)
    EXPECT_NE(json.find("{\"channel\": " + std::to_string(n) + ", \"port\": \"sim" + std::to_string(n) +
                        "\", \"identity\": \"VexlonMG-4 sim V1.0\", \"command\": \"watch\", \"result\": \"ok\""),
              std::string::npos)
        << json;
}

TEST_F(CliTest, WatchCountsReportsThatCameWhileAnotherUnitDownloaded) {
  // Unit 1 programs its three chips (the second fails at verify) while unit 2 is
  // still downloading: in the first case unit 2's download times out, in the second
  // it only takes long (each reply in 40 pieces). The watch counts the three reports,
  // ends, and the NG gives status 1.
  const struct {
    const char* name;
    std::vector<std::string> unit2;
    const char* result2;
    const char* text2;
  } cases[] = {
      {"time-out", {"--fault", "2:no-reply@3"}, "timed out", "编程器 2 ：操作超时！"},
      {"slow", {"--fault", "2:split=40"}, "ok", "编程器2 : 下载操作成功!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> options = {"--unit", "1:standalone=3", "--period", "20", "--fault", "1:status=0x70:0x31@2"};
    options.insert(options.end(), c.unit2.begin(), c.unit2.end());
    StartSim(2, options);
    std::string project = MakeProject();
    RunOptions o;
    o.timeoutMs = 20000;  // a watch that waits for reports already gone is killed
    RunResult r = Cli({"--project", project, "download", "--watch", "3", "--report", "watch.json"}, o);
    sim.stop();
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_TRUE(HasLine(r.out, "Channel 1 : OK=2, NG=1.")) << r.out;
    EXPECT_TRUE(HasLine(r.out, c.text2)) << r.out;
    const std::string json = Slurp(work / "watch.json");
    EXPECT_NE(json.find("\"result\": \"ok\", \"text\": \"Channel 1 : Progrmming Completed : Successed !\", "
                        "\"ok\": 2, \"ng\": 1}"),
              std::string::npos)
        << json;
    EXPECT_NE(json.find(std::string("\"result\": \"") + c.result2 + "\", \"text\": \"" + c.text2 +
                        "\", \"ok\": 0, \"ng\": 0}"),
              std::string::npos)
        << json;
  }
}

TEST_F(CliTest, ARefusedDownloadStaysFailedWhenAReportRepaintsTheBar) {
  // Unit 2 refuses the configuration packet, and a stage report comes right behind
  // the refusal: it turns the bar blue again, the channel stays failed.
  StartSim(2, {"--fault", "2:result=config:69", "--fault", "2:report=config:0x10"});
  std::string project = MakeProject();
  RunResult r = Cli({"--project", project, "download", "--report", "refused.json"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.out, "编程器2  ：命令执行错误！")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "Channel 2 : Start Auto-Programming....")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "编程器1 : 下载操作成功!")) << r.out;
  const std::string json = Slurp(work / "refused.json");
  EXPECT_NE(json.find("{\"channel\": 2, \"port\": \"sim2\", \"identity\": \"VexlonMG-4 sim V1.0\", "
                      "\"command\": \"download\", \"result\": \"failed\", \"text\": \"编程器2  ：命令执行错误！\"}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"result\": \"ok\", \"text\": \"编程器1 : 下载操作成功!\"}"), std::string::npos) << json;
}

// The last "Channel N : OK=.., NG=.." line of the output, as {ok, ng}; {-1, -1} if none.
std::pair<int, int> LastCounts(const std::string& out, int channel) {
  const std::string key = "Channel " + std::to_string(channel) + " : OK=";
  std::pair<int, int> counts{-1, -1};
  for (std::size_t at = out.find(key); at != std::string::npos; at = out.find(key, at + 1))
    std::sscanf(out.c_str() + at + key.size(), "%d, NG=%d.", &counts.first, &counts.second);
  return counts;
}

TEST_F(CliTest, WatchStopsListeningAtItsCount) {
  // The unit goes on programming chips after the count is reached: nothing of them
  // may reach the output once the watch is over, so the output, the report and the
  // exit status tell the same story.
  StartSim(1, {"--standalone", "20", "--period", "40"});
  std::string project = MakeProject();
  RunResult r = Cli({"--project", project, "download", "--watch", "2", "--report", "count.json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const auto [ok, ng] = LastCounts(r.out, 1);
  EXPECT_GE(ok, 2) << r.out;
  EXPECT_EQ(ng, 0);
  int completed = 0;
  for (const std::string& t : TimedTexts(r.out)) completed += t.rfind("Channel 1 : Progrmming Completed", 0) == 0;
  EXPECT_EQ(completed, ok) << r.out;
  const std::string json = Slurp(work / "count.json");
  EXPECT_NE(json.find("\"ok\": " + std::to_string(ok) + ", \"ng\": 0}"), std::string::npos) << json << r.out;
}

TEST_F(CliTest, InterruptEndsTheWatchWithAReport) {
  StartSim(1, {"--standalone", "1000", "--period", "20"});
  std::string project = MakeProject();
  RunOptions o;
  o.interruptWhen = [](const std::string& out) { return out.find("Channel 1 : OK=2, NG=0.") != std::string::npos; };
  RunResult r = Cli({"--project", project, "download", "--watch", "100000", "--report", "int.json"}, o);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  const std::string json = Slurp(work / "int.json");
  EXPECT_NE(json.find("\"result\": \"ok\""), std::string::npos) << json;
  const std::size_t ok = json.find("\"ok\": ", json.find("\"channel\": 1"));
  ASSERT_NE(ok, std::string::npos) << json;
  const int passed = std::stoi(json.substr(ok + 6));
  EXPECT_GE(passed, 2);
  EXPECT_LT(passed, 100000);
  EXPECT_EQ(LastCounts(r.out, 1).first, passed) << r.out;
  EXPECT_NE(json.find(", \"ng\": 0}", ok), std::string::npos) << json;
  EXPECT_FALSE(fs::is_empty(work / "Log"));
}

TEST_F(CliTest, AWatchWhoseUnitsHungUpEnds) {
  // Both units go after their second chip: nothing is left to listen to.
  StartSim(2, {"--standalone", "1000", "--period", "20", "--fault", "all:hangup-after-chips=2"});
  std::string project = MakeProject();
  RunOptions o;
  o.timeoutMs = 20000;  // a watch that waits for units that have gone is killed
  RunResult r = Cli({"--project", project, "download", "--watch", "100", "--report", "gone.json"}, o);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.out, "Channel 1 : OK=2, NG=0.")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "Channel 2 : OK=2, NG=0.")) << r.out;
  const std::string json = Slurp(work / "gone.json");
  for (int n = 1; n <= 2; ++n) {
    SCOPED_TRACE(n);
    EXPECT_NE(json.find("{\"channel\": " + std::to_string(n) + ", \"port\": \"sim" + std::to_string(n) +
                        "\", \"identity\": \"VexlonMG-4 sim V1.0\", \"command\": \"download\", \"result\": "
                        "\"failed\", \"text\": \"" + ProgrammerPrefix(Console{}, n, "串口 sim" + std::to_string(n) + " 已断开！") +
                        "\", "),
              std::string::npos)
        << json;
  }
  const std::size_t first = json.find("\"ok\": 2, \"ng\": 0}");
  ASSERT_NE(first, std::string::npos) << json;
  EXPECT_NE(json.find("\"ok\": 2, \"ng\": 0}", first + 1), std::string::npos) << json;
}

TEST_F(CliTest, AUnitThatHungUpIsNeverOkAlsoAfterAnInterrupt) {
  StartSim(2, {"--standalone", "1000", "--period", "20", "--fault", "1:hangup-after-chips=1"});
  std::string project = MakeProject();
  RunOptions o;
  o.interruptWhen = [](const std::string& out) { return out.find("编程器1  ：串口 sim1 已断开！") != std::string::npos; };
  RunResult r = Cli({"--project", project, "download", "--watch", "100000", "--report", "int.json"}, o);
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::string json = Slurp(work / "int.json");
  EXPECT_NE(json.find("{\"channel\": 1, \"port\": \"sim1\", \"identity\": \"VexlonMG-4 sim V1.0\", "
                      "\"command\": \"download\", \"result\": \"failed\", \"text\": \"编程器1  ：串口 sim1 已断开！\", "),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"ok\": 1, \"ng\": 0}"), std::string::npos) << json;
  EXPECT_NE(json.find("{\"channel\": 2, \"port\": \"sim2\", \"identity\": \"VexlonMG-4 sim V1.0\", "
                      "\"command\": \"download\", \"result\": \"ok\""),
            std::string::npos)
      << json;
}

TEST_F(CliTest, SearchListsTheProgrammers) {
  StartSim(2, {"--unit", "2:identity=VexlonGD-2 other"});
  RunResult r = Cli({"search", "--report", "search.json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.out, "找到设备1 ：VexlonMG-4 sim V1.0!")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "找到设备2 ：VexlonGD-2 other!")) << r.out;
  const std::string json = Slurp(work / "search.json");
  EXPECT_NE(json.find("\"port\": \"sim2\", \"identity\": \"VexlonGD-2 other\", \"command\": \"search\", "
                      "\"result\": \"ok\""),
            std::string::npos)
      << json;

  // The listed ports in the order given: unit 2 becomes channel 1.
  r = Cli({"--ports", Port(2) + "," + Port(1), "search"});
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(HasLine(r.out, "找到设备1 ：VexlonGD-2 other!")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "找到设备2 ：VexlonMG-4 sim V1.0!")) << r.out;

  // A listed port that cannot be opened is a failure, named with its reason on
  // standard error and in its record; the other channels run.
  const std::string missing = (root / "no-such-port").string();
  r = Cli({"--ports", missing + "," + Port(1), "search", "--report", "ports.json"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.out, "找到设备2 ：VexlonMG-4 sim V1.0!")) << r.out;
  const std::string absent = "串口 " + missing + " 无法打开：设备不存在";
  EXPECT_NE(r.err.find("vexlonart-cli: " + absent + "\n"), std::string::npos) << r.err;
  const std::string ports = Slurp(work / "ports.json");
  EXPECT_NE(ports.find("{\"channel\": 1, \"port\": \"" + missing +
                       "\", \"identity\": \"\", \"command\": \"search\", \"result\": \"failed\", \"text\": \"" +
                       absent + "\"}"),
            std::string::npos)
      << ports;
  EXPECT_NE(ports.find("{\"channel\": 2, \"port\": \"" + Port(1) + "\", \"identity\": \"VexlonMG-4 sim V1.0\""),
            std::string::npos)
      << ports;
}

TEST_F(CliTest, MissingProgrammersAreFailures) {
  // Unit 2 is there but never answers the probe.
  StartSim(2, {"--fault", "2:mute"});
  std::string project = MakeProject();
  const struct {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* err;
  } cases[] = {
      {"a port that does not answer", {"--ports", Port(1) + "," + Port(2), "blank-check"}, 1,
       "channel 2: "},
      {"a port that does not answer, alone", {"--ports", Port(2), "blank-check"}, 2, "channel 1: "},
      {"fewer than expected", {"--expect", "2", "blank-check"}, 1, "vexlonart-cli: 2 programmers expected, 1 found"},
      {"as many as expected", {"--expect", "1", "blank-check"}, 0, ""},
      {"fewer than expected, search", {"--expect", "3", "search"}, 1, "3 programmers expected, 1 found"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = c.args;
    args.insert(args.end(), {"--project", project, "--report", "missing.json"});
    RunResult r = Cli(args);
    EXPECT_EQ(r.status, c.status) << r.out << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << r.err;
    const std::string json = Slurp(work / "missing.json");
    if (c.status == 0) continue;
    if (c.args[0] == std::string("--ports")) {
      EXPECT_NE(json.find("\"port\": \"" + Port(2) + "\", \"identity\": \"\", \"command\": \"blank-check\", "
                          "\"result\": \"failed\", \"text\": \"" + Port(2) + ": no programmer answered the probe\"}"),
                std::string::npos)
          << json;
    } else {
      EXPECT_NE(json.find("\"expected\": " + std::string(1, c.args[1][0]) + ", \"found\": 1,"), std::string::npos)
          << json;
    }
  }
}

TEST_F(CliTest, WriteOtpNeedsOtpData) {
  // As in the window, which offers "Write OTP Memory" only with OTP data: without
  // them nothing is sent, the OTP memory keeps its state.
  StartSim(1, {});
  RunResult r = Cli({"--project", MakeProject(), "write-otp", "--report", "otp.json"});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_NE(r.err.find("vexlonart-cli: write-otp: the project has no OTP data"), std::string::npos) << r.err;
  EXPECT_FALSE(HasLine(r.out, "芯片1 ：编程芯片OTP数据 ......")) << r.out;
  EXPECT_NE(Slurp(work / "otp.json").find("\"result\": \"not started\""), std::string::npos);

  r = Cli({"--project", MakeProject(512), "write-otp"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.out, "芯片1 ：编程芯片OTP数据 ......")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "芯片1 ：OTP数据编程操作成功！")) << r.out;
}

// The exit-log names the run can take when it ends within seconds from now.
std::vector<std::string> ExitLogNamesFromNow(int seconds) {
  std::vector<std::string> names;
  const std::time_t now = std::time(nullptr);
  for (int i = -1; i <= seconds; ++i) {
    std::time_t t = now + i;
    std::tm tm{};
    localtime_r(&t, &tm);
    char name[64];
    std::snprintf(name, sizeof name, "GD_%d_%d_%d_%02d_%02d_%02d.log", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                  tm.tm_hour, tm.tm_min, tm.tm_sec);
    names.push_back(name);
  }
  return names;
}

TEST_F(CliTest, ExitLogOfTheSameSecondGetsItsOwnName) {
  // Another run of the same seconds left its logs: they stay, this run's log gets
  // the suffix.
  StartSim(1, {});
  std::string project = MakeProject();
  fs::create_directories(work / "Log");
  const std::vector<std::string> taken = ExitLogNamesFromNow(8);
  for (const std::string& name : taken) std::ofstream(work / "Log" / name) << "an earlier run";
  RunResult r = Cli({"--project", project, "blank-check"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  std::vector<fs::path> fresh;
  for (const auto& e : fs::directory_iterator(work / "Log")) {
    const std::string name = e.path().filename().string();
    if (std::find(taken.begin(), taken.end(), name) != taken.end()) {
      EXPECT_EQ(Slurp(e.path()), "an earlier run") << name;
    } else {
      fresh.push_back(e.path());
    }
  }
  ASSERT_EQ(fresh.size(), 1u);
  const std::string name = fresh[0].filename().string();
  EXPECT_EQ(name.substr(name.size() - 6), "_2.log") << name;
  std::string expected;
  for (char c : r.out) expected += c == '\n' ? std::string("\r\n") : std::string(1, c);
  EXPECT_EQ(Slurp(fresh[0]), expected);
}

TEST_F(CliTest, FailedWritesChangeTheStatusAndAClosedReaderDoesNotStopTheRun) {
  StartSim(2, {});
  std::string project = MakeProject();
  // A report that cannot be written.
  const std::string nowhere = (root / "no-dir" / "r.json").string();
  RunResult r = Cli({"--project", project, "blank-check", "--report", nowhere});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_NE(r.err.find("vexlonart-cli: " + nowhere + ": "), std::string::npos) << r.err;

  // Standard output's reader goes after the first line: the chips are still done, the
  // report and the exit log written, and the status is the run's.
  fs::remove_all(work / "Log");
  RunOptions head;
  head.closeOutputAfter = 1;
  r = Cli({"--project", project, "auto", "--report", "piped.json"}, head);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err.find("standard output"), std::string::npos) << r.err;
  const std::string json = Slurp(work / "piped.json");
  EXPECT_NE(json.find("\"result\": \"ok\", \"text\": \"芯片2 ：写Option Byte操作成功!\"}"), std::string::npos)
      << json;
  std::vector<fs::path> logs;
  for (const auto& e : fs::directory_iterator(work / "Log")) logs.push_back(e.path());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_NE(Slurp(logs[0]).find("芯片2 ：写Option Byte操作成功!\r\n"), std::string::npos);

  // Standard output on a full disk: said once, the run goes on (the chips that auto
  // programmed are not blank), status 4 in place of 1.
  RunOptions full;
  full.outputFile = "/dev/full";
  r = Cli({"--project", project, "blank-check", "--report", "full.json"}, full);
  EXPECT_EQ(r.status, 4) << r.err;
  EXPECT_NE(r.err.find("vexlonart-cli: standard output: No space left on device\n"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find("standard output", r.err.find("standard output") + 1), std::string::npos) << r.err;
  EXPECT_NE(Slurp(work / "full.json").find("\"result\": \"failed\", \"text\": \"芯片2 ：当前芯片不为空!\"}"),
            std::string::npos);

  // An exit log that cannot be written: "Log" is a file.
  fs::remove_all(work / "Log");
  std::ofstream(work / "Log") << "not a directory";
  r = Cli({"--project", project, "blank-check"});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_NE(r.err.find("Write Log File error!"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("vexlonart-cli: " + (work / "Log" / "GD_").string()), std::string::npos) << r.err;
}

TEST_F(CliTest, ProgressOnATerminalOnly) {
  StartSim(2, {"--pace"});
  std::string project = MakeProject();
  RunOptions terminal;
  terminal.errorToTerminal = true;
  RunResult r = Cli({"--project", project, "verify"}, terminal);
  EXPECT_EQ(r.status, 1) << r.out << r.err;  // blank chips differ from the image
  // One line redrawn in place, each channel with its bar, then its result; the last
  // state stays on the screen at the end, on a line of its own.
  EXPECT_NE(r.err.find("\r1: "), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("%   2: "), std::string::npos) << r.err;
  const std::string last = "\r1: failed   2: failed\033[K\n";
  ASSERT_GE(r.err.size(), last.size()) << r.err;
  EXPECT_EQ(r.err.substr(r.err.size() - last.size()), last) << r.err;
  EXPECT_EQ(r.out.find('\r'), std::string::npos);

  r = Cli({"--project", project, "verify"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  EXPECT_EQ(r.err, "vexlonart-cli: Project File Open Success!\n");
}

TEST_F(CliTest, SearchTakesAnAnswerThatIsNotAcceptedAsTheEndOfThatProbe) {
  StartSim(2, {"--unit", "2:identity=Other 2"});
  RunResult r = Cli({"search", "--report", "other.json"});
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.out, "找到设备1 ：VexlonMG-4 sim V1.0!")) << r.out;
  EXPECT_TRUE(HasLine(r.out, "未找到设备!")) << r.out;
  const std::string json = Slurp(work / "other.json");
  EXPECT_NE(json.find("{\"channel\": 2, \"port\": \"sim2\", \"identity\": \"\", \"command\": \"search\", "
                      "\"result\": \"not started\""),
            std::string::npos)
      << json;
}

TEST_F(CliTest, LineNoiseCountsNoChipAndKeepsTheLogShort) {
  // Unit 1 is found, then sends line noise at a megabyte a second; unit 2 sends the
  // same but answers the probe as no programmer; unit 3 programs chips on its own.
  StartSim(3, {"--unit", "3:standalone=1000", "--period", "400", "--fault", "1:noise=1000000", "--unit",
               "2:identity=Other 2", "--fault", "2:noise=1000000"});
  std::string project = MakeProject();
  ASSERT_EQ(Cli({"--ports", Port(3), "--project", project, "download"}).status, 0);
  fs::remove_all(work / "Log");
  RunOptions o;
  const auto start = std::chrono::steady_clock::now();
  o.interruptWhen = [&](const std::string&) { return std::chrono::steady_clock::now() - start > std::chrono::seconds(5); };
  RunResult r = Cli({"--watch", "100000", "--report", "noise.json"}, o);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string json = Slurp(work / "noise.json");
  const std::size_t one = json.find("{\"channel\": 1, \"port\": \"sim1\", \"identity\": \"VexlonMG-4 sim V1.0\"");
  ASSERT_NE(one, std::string::npos) << json;
  EXPECT_NE(json.substr(one, json.find('}', one) - one).find("\"ok\": 0, \"ng\": 0"), std::string::npos) << json;
  EXPECT_NE(json.find("{\"channel\": 2, \"port\": \"sim2\", \"identity\": \"\", \"command\": \"watch\", \"result\": "
                      "\"not started\""),
            std::string::npos)
      << json;
  const auto [ok, ng] = LastCounts(r.out, 3);
  EXPECT_GE(ok, 2) << r.out;
  EXPECT_EQ(ng, 0);
  EXPECT_NE(json.find("\"ok\": " + std::to_string(ok) + ", \"ng\": 0}"), std::string::npos) << json;
  // Each is said once; nothing else of units 1 and 2 is logged.
  const std::vector<std::string> texts = TimedTexts(r.out);
  int others = 0;
  for (const std::string& t : texts) others += t.find("Channel 3") == std::string::npos;
  EXPECT_LT(others, 20) << r.out;
  EXPECT_LT(r.out.size(), 64u * 1024u);
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "编程器1  ：串口 sim1 线路噪声，停止计数 (noisy: nothing it sends is counted until it has been "
                       "quiet for 2 s)"),
            1)
      << r.out;
  // Unit 2's refused answer, and unit 3's stage report that came before its answer.
  EXPECT_LE(std::count(texts.begin(), texts.end(), "未找到设备!"), 2);
  EXPECT_EQ(std::count(texts.begin(), texts.end(),
                       "串口 sim2 未连接，收到的数据不予处理 (not connected: what it sends is dropped until the next search)"),
            1);
  bool droppedSaid = false;
  for (const std::string& t : texts) droppedSaid = droppedSaid || t.rfind("串口 sim2 未连接期间丢弃 ", 0) == 0;
  EXPECT_TRUE(droppedSaid) << r.out;
  for (const std::string& t : texts) {
    EXPECT_NE(t.rfind("Channel 1", 0), 0u) << t;
    EXPECT_NE(t.rfind("Channel 2", 0), 0u) << t;
  }
  std::vector<fs::path> logs;
  for (const auto& e : fs::directory_iterator(work / "Log")) logs.push_back(e.path());
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_LT(fs::file_size(logs[0]), 64u * 1024u);
}

TEST_F(CliTest, BadUsageAndBadProjects) {
  const struct {
    std::vector<std::string> args;
    const char* message;
  } cases[] = {
      {{"auto"}, "auto needs --project"},
      {{"--project", "job.prj", "flash"}, "unknown command flash"},
      {{"--watch", "0"}, "--watch takes"},
  };
  for (const auto& c : cases) {
    RunResult r = Cli(c.args);
    EXPECT_EQ(r.status, 64) << c.message;
    EXPECT_EQ(r.err.rfind("vexlonart-cli: ", 0), 0u) << r.err;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
    EXPECT_TRUE(r.out.empty()) << r.out;
  }
  RunResult help = Cli({"--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Examples:"), std::string::npos);

  std::ofstream(work / "junk.prj") << "not a project at all";
  RunResult r = Cli({"--project", "junk.prj", "auto"});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_NE(r.err.find("Not Valid Tarsol Project File"), std::string::npos) << r.err;
  r = Cli({"--project", "missing.prj", "auto"});
  EXPECT_EQ(r.status, 3) << r.out << r.err;
  EXPECT_FALSE(r.err.empty());
}

}  // namespace
}  // namespace vx
