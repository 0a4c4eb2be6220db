// The language of the run: a whole job in English leaves no Chinese character in what
// vexlonart-cli prints or writes, and the same job in Chinese keeps the texts the
// console has always written; the wire, the records' codes and the exit statuses do
// not change with it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cli_fixture.h"

namespace vx {
namespace {

// The first line of text holding a Chinese character or a full-width sign, "" for none.
std::string FirstChineseLine(const std::string& text) {
  std::size_t lineStart = 0;
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == '\n') lineStart = i + 1;
    std::size_t length = b < 0x80 ? 1 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    uint32_t cp = length == 1 ? b : b & (0x7F >> length);
    for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    const bool chinese = (cp >= 0x2E80 && cp <= 0x9FFF) || (cp >= 0xF900 && cp <= 0xFAFF) ||
                         (cp >= 0xFF00 && cp <= 0xFFEF);
    if (chinese) {
      const std::size_t end = text.find('\n', i);
      return text.substr(lineStart, end == std::string::npos ? std::string::npos : end - lineStart);
    }
    i += length;
  }
  return "";
}

class CliLanguageTest : public CliTest {
 protected:
  // Every file the run left in the working directory (the exit logs, the reports, the
  // events), and what it printed.
  std::string Everything(const RunResult& r) {
    std::string all = r.out + r.err;
    for (const auto& e : fs::recursive_directory_iterator(work))
      if (e.is_regular_file() && e.path().extension() != ".prj" && e.path().extension() != ".sqlite" &&
          e.path().filename().string().find(".sqlite-") == std::string::npos)
        all += Slurp(e.path());
    return all;
  }

  // The job: auto on four channels, a download whose units then run on their own and
  // are watched, a project file that is refused, and a unit that hangs up while it
  // programs. Returns everything each step printed and wrote, and the status of each.
  struct Job {
    std::vector<std::string> outputs;
    std::vector<int> statuses;
    std::string records;  // the records listing, and the summary of the steps that are not watched
    std::string summary;
  };
  Job RunJob(const std::vector<std::string>& language, const std::string& records) {
    Job job;
    auto step = [&](std::vector<std::string> args) {
      args.insert(args.begin(), language.begin(), language.end());
      args.insert(args.end(), {"--records", records});
      RunResult r = Cli(args);
      job.outputs.push_back(Everything(r));
      job.statuses.push_back(r.status);
      return r;
    };
    StartSim(4, {});
    const std::string project = MakeProject();
    step({"--project", project, "auto", "--report", "auto.json", "--events", "auto.jsonl"});
    std::ofstream(work / "broken.prj") << "not a project\n";
    step({"--project", (work / "broken.prj").string(), "auto"});
    sim.stop();
    StartSim(2, {"--fault", "2:hangup=3"});
    step({"--project", project, "program", "--report", "program.json", "--events", "program.jsonl"});
    RunResult list = Cli({"records", "--records", records, "--format", "json"});
    job.records = list.out + list.err;
    RunResult summary = Cli({"records", "--summary", "--by", "code", "--records", records});
    job.summary = summary.out + summary.err;
    sim.stop();
    StartSim(2, {"--standalone", "1000", "--period", "20", "--fault", "all:hangup-after-chips=2"});
    step({"--project", project, "download", "--watch", "100", "--report", "watch.json", "--events", "watch.jsonl"});
    sim.stop();
    return job;
  }
};

// The job in Chinese keeps the texts the console has always written; in English it has
// no Chinese character; both end with the same statuses and the same summary.
TEST_F(CliLanguageTest, TheJobInEachLanguageHasItsTextsAndTheSameStatusesAndSummary) {
  struct Row {
    std::vector<std::string> args;
    std::string records;
    bool english;
    std::string found, blank, verified;  // each with %d for the chip or programmer
    std::string portError, completed, resultText;
  };
  const std::vector<Row> rows = {
      {{}, "zh.sqlite", false, "找到设备%d ：VexlonMG-4 sim V1.0!", "芯片%d ：芯片查空......", "芯片%d ：Flash数据校验成功!",
       "编程器2  ：串口通讯错误！串口 sim2 已断开！", "Channel 1 : Progrmming Completed : Successed !", "操作成功！"},
      {{"--language", "en"}, "en.sqlite", true, "Found programmer %d: VexlonMG-4 sim V1.0!", "Chip %d: blank check......",
       "Chip %d: Flash verified!", "Programmer 2: Serial port error! Serial port sim2 disconnected!",
       "Channel 1 : Programming Completed : Succeeded !", "Succeeded!"},
  };
  auto numbered = [](std::string text, int n) { return text.replace(text.find("%d"), 2, std::to_string(n)); };
  std::vector<Job> jobs;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.records);
    fs::remove_all(work);
    fs::create_directories(work);
    const Job job = RunJob(row.args, (root / row.records).string());
    ASSERT_EQ(job.outputs.size(), 4u);
    EXPECT_EQ(job.statuses, (std::vector<int>{0, 3, 1, 1}));
    if (row.english) {
      for (const std::string& out : job.outputs) EXPECT_EQ(FirstChineseLine(out), "") << out;
      EXPECT_EQ(FirstChineseLine(job.records), "") << job.records;
    }
    const std::string& autoRun = job.outputs[0];
    for (int n = 1; n <= 4; ++n) {
      EXPECT_TRUE(HasLine(autoRun, numbered(row.found, n))) << autoRun;
      EXPECT_TRUE(HasLine(autoRun, numbered(row.blank, n))) << autoRun;
      EXPECT_TRUE(HasLine(autoRun, numbered(row.verified, n))) << autoRun;
      if (row.english) {
        EXPECT_NE(autoRun.find("\"text\": \"Chip " + std::to_string(n) + ": Option bytes written!\"}"), std::string::npos)
            << autoRun;
      }
    }
    EXPECT_TRUE(HasLine(job.outputs[2], row.portError)) << job.outputs[2];
    EXPECT_TRUE(HasLine(job.outputs[3], row.completed)) << job.outputs[3];
    // The records keep the code whatever the language, and the text of the run.
    EXPECT_NE(job.records.find("\"result_code\": 0, \"result_text\": \"" + row.resultText + "\""), std::string::npos)
        << job.records;
    jobs.push_back(job);
  }
  EXPECT_EQ(jobs[1].statuses, jobs[0].statuses);
  EXPECT_FALSE(jobs[0].summary.empty());
  EXPECT_EQ(jobs[1].summary, jobs[0].summary);
}

TEST_F(CliLanguageTest, TheEnvironmentChoosesAndAnUnknownLanguageIsBadUsage) {
  StartSim(1, {});
  env["VEXLONART_LANGUAGE"] = "en";
  RunResult r = Cli({"search"});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(HasLine(r.out, "Found programmer 1: VexlonMG-4 sim V1.0!")) << r.out;
  // The option wins over the environment.
  r = Cli({"--language", "zh", "search"});
  EXPECT_TRUE(HasLine(r.out, "找到设备1 ：VexlonMG-4 sim V1.0!")) << r.out;
  // A locale alone changes nothing.
  env.erase("VEXLONART_LANGUAGE");
  env["LANG"] = "en_US.UTF-8";
  env["LC_ALL"] = "en_US.UTF-8";
  r = Cli({"search"});
  EXPECT_TRUE(HasLine(r.out, "找到设备1 ：VexlonMG-4 sim V1.0!")) << r.out;
  for (const auto& [args, value] : std::vector<std::pair<std::vector<std::string>, std::string>>{
           {{"--language", "fr", "search"}, ""}, {{"search"}, "english"}}) {
    if (!value.empty()) env["VEXLONART_LANGUAGE"] = value;
    r = Cli(args);
    EXPECT_EQ(r.status, 64) << r.err;
    const std::string word = value.empty() ? "--language takes zh or en, not 'fr'" : "VEXLONART_LANGUAGE takes zh or en, not 'english'";
    EXPECT_NE(r.err.find("vexlonart-cli: " + word + "\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace vx
