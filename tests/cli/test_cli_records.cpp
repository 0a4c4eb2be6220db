// Production records of vexlonart-cli runs against vexlon-sim: what each chip
// outcome leaves in records.sqlite, in a PostgreSQL server started for the test,
// and what `vexlonart-cli records` prints.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <regex>
#include <set>

#include "cli_fixture.h"
#include "pg_server.h"

namespace vx {
namespace {

using Row = std::map<std::string, std::string>;

// RFC 4180 rows (CR LF, quoted fields) with the header's names as keys.
std::vector<Row> ParseCsv(const std::string& text) {
  std::vector<std::vector<std::string>> lines(1);
  std::string field;
  bool quoted = false, any = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (quoted) {
      if (c == '"' && i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else if (c == '"') {
        quoted = false;
      } else {
        field += c;
      }
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ',') {
      lines.back().push_back(field);
      field.clear();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      lines.back().push_back(field);
      field.clear();
      lines.emplace_back();
      ++i;
    } else {
      field += c;
    }
  }
  (void)any;
  lines.pop_back();  // after the last CR LF
  std::vector<Row> rows;
  for (std::size_t l = 1; l < lines.size(); ++l) {
    Row row;
    for (std::size_t f = 0; f < lines[0].size() && f < lines[l].size(); ++f) row[lines[0][f]] = lines[l][f];
    EXPECT_EQ(lines[l].size(), lines[0].size()) << "line " << l;
    rows.push_back(row);
  }
  return rows;
}

std::string Sha256Of(const std::string& path) {
  std::string out;
  if (FILE* p = ::popen(("sha256sum '" + path + "'").c_str(), "r")) {
    char buf[128];
    if (std::fgets(buf, sizeof buf, p)) out = std::string(buf).substr(0, 64);
    ::pclose(p);
  }
  return out;
}

std::size_t Count(const std::string& text, const std::string& part) {
  std::size_t n = 0;
  for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
  return n;
}

// The last "Channel n : OK=a, NG=b." of each channel, summed.
std::pair<int, int> Counters(const std::string& out) {
  int ok = 0, ng = 0;
  for (int n = 1; n <= 4; ++n) {
    const std::string tag = "Channel " + std::to_string(n) + " : OK=";
    const std::size_t at = out.rfind(tag);
    if (at == std::string::npos) continue;
    int a = 0, b = 0;
    if (std::sscanf(out.c_str() + at + tag.size(), "%d, NG=%d.", &a, &b) == 2) {
      ok += a;
      ng += b;
    }
  }
  return {ok, ng};
}

class CliRecordsTest : public CliTest {
 protected:
  testing::PgServer pg;
  std::string url;

  void SetUp() override {
    CliTest::SetUp();
    env["VEXLONART_STATION"] = "line-7";
  }
  std::vector<Row> Records(const std::vector<std::string>& extra = {}) {
    std::vector<std::string> args = {"records"};
    args.insert(args.end(), extra.begin(), extra.end());
    RunResult r = Cli(args);
    EXPECT_EQ(r.status, 0) << r.err;
    return ParseCsv(r.out);
  }
  // A server of the test's own; its URL (with a password it does not need) in url.
  void StartServer() {
    const std::string problem = pg.init((root / "pg").string());
    ASSERT_EQ(problem, "") << "this test needs a real PostgreSQL server";
    ASSERT_EQ(pg.start(), "");
    url = pg.url("hunter2");
  }
  std::string LocalFile() const { return (work / "records.sqlite").string(); }
  // Every record on the server once, and the same as in the station's own file, in its order.
  void ExpectServerHoldsTheLocalFile() {
    const std::vector<Row> server = Records({"--records", url});
    const std::vector<Row> local = Records({"--records", LocalFile()});
    ASSERT_EQ(server.size(), local.size());
    std::set<std::string> keys;
    for (std::size_t i = 0; i < server.size(); ++i) {
      keys.insert(server[i].at("record_key"));
      EXPECT_EQ(server[i], local[i]) << i;
    }
    EXPECT_EQ(keys.size(), server.size());
  }
  static std::vector<Row> Where(const std::vector<Row>& rows, const std::string& field, const std::string& value) {
    std::vector<Row> out;
    for (const Row& r : rows)
      if (r.at(field) == value) out.push_back(r);
    return out;
  }
};

TEST_F(CliRecordsTest, AutoOnFourUnitsGivesFourRecords) {
  StartSim(4, {});
  const std::string project = MakeProject();
  RunResult r = Cli({"--project", project, "auto"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.out, "Records: SQLite " + (work / "records.sqlite").string())) << r.out;
  // The image's checksums as the load reported them.
  std::smatch crc, sum;
  ASSERT_TRUE(std::regex_search(r.out, crc, std::regex("主 Flash CRC CheckSum = (0x[0-9A-F]{4})")));
  ASSERT_TRUE(std::regex_search(r.out, sum, std::regex("主 Flash ACC CheckSum = (0x[0-9A-F]{4})")));
  auto where = FindChip(kChip);
  ASSERT_TRUE(where);

  const std::vector<Row> rows = Records();
  ASSERT_EQ(rows.size(), 4u);
  std::set<std::string> channels, keys;
  for (const Row& row : rows) {
    SCOPED_TRACE(row.at("channel"));
    channels.insert(row.at("channel"));
    keys.insert(row.at("record_key"));
    EXPECT_TRUE(std::regex_match(row.at("time"), std::regex(R"(20\d\d-\d\d-\d\dT\d\d:\d\d:\d\d\.\d\d\dZ)")));
    EXPECT_EQ(row.at("station"), "line-7");
    EXPECT_EQ(row.at("port"), "sim" + row.at("channel"));
    EXPECT_EQ(row.at("programmer"), "VexlonMG-4 sim V1.0");
    EXPECT_EQ(row.at("command"), "auto");
    EXPECT_EQ(row.at("chip"), kChip);
    EXPECT_EQ(row.at("chip_series"), std::to_string(ChipCatalogue()[static_cast<std::size_t>(where->first)].code));
    EXPECT_EQ(row.at("chip_index"), std::to_string(where->second));
    EXPECT_EQ(row.at("source_file"), fs::absolute(project).lexically_normal().string());
    EXPECT_EQ(row.at("source_sha256"), Sha256Of(project));
    EXPECT_EQ(row.at("image_crc"), crc[1].str());
    EXPECT_EQ(row.at("image_sum"), sum[1].str());
    EXPECT_EQ(row.at("serial_number"), "");
    EXPECT_EQ(row.at("chip_uid"), "");
    EXPECT_EQ(row.at("result"), "ok");
    EXPECT_EQ(row.at("result_code"), "0");
    EXPECT_EQ(row.at("result_text"), "操作成功！");
    EXPECT_GE(std::stoi(row.at("duration_ms")), 0);
  }
  EXPECT_EQ(channels, (std::set<std::string>{"1", "2", "3", "4"}));
  EXPECT_EQ(keys.size(), 4u);

  // Records that standard output does not take are said, with status 4.
  RunOptions full;
  full.outputFile = "/dev/full";
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"records"}, std::vector<std::string>{"records", "--summary", "--format", "json"}}) {
    SCOPED_TRACE(args.back());
    RunResult r = Cli(args, full);
    EXPECT_EQ(r.status, 4);
    EXPECT_EQ(r.err, "vexlonart-cli: records: standard output: No space left on device\n");
  }
}

TEST_F(CliRecordsTest, VerifyDifferenceGivesOneFailedRecordWithItsCode) {
  StartSim(2, {"--fault", "2:verify-diff=0x08000100"});
  const std::string project = MakeProject();
  RunResult r = Cli({"--project", project, "auto"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;
  const std::vector<Row> rows = Records();
  ASSERT_EQ(rows.size(), 2u);
  const std::vector<Row> failed = Records({"--result", "failed"});
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].at("channel"), "2");
  EXPECT_EQ(failed[0].at("result_code"), "49");
  EXPECT_EQ(failed[0].at("result_text"), "数据校验错误！");
  EXPECT_EQ(Where(rows, "channel", "1").at(0).at("result"), "ok");
  // The same as JSON, and per day as OK, NG and yield.
  RunResult json = Cli({"records", "--result", "failed", "--format", "json"});
  EXPECT_NE(json.out.find("\"channel\": 2, \"port\": \"sim2\""), std::string::npos) << json.out;
  EXPECT_NE(json.out.find("\"result\": \"failed\", \"result_code\": 49, \"result_text\": \"数据校验错误！\""),
            std::string::npos)
      << json.out;
  RunResult summary = Cli({"records", "--summary"});
  const std::vector<Row> days = ParseCsv(summary.out);
  ASSERT_EQ(days.size(), 1u) << summary.out;
  EXPECT_EQ(days[0].at("station"), "line-7");
  EXPECT_EQ(days[0].at("chip"), kChip);
  EXPECT_EQ(days[0].at("ok"), "1");
  EXPECT_EQ(days[0].at("ng"), "1");
  EXPECT_EQ(days[0].at("yield"), "50.0");
}

TEST_F(CliRecordsTest, WatchGivesOneStandaloneRecordPerCompletion) {
  StartSim(4, {"--standalone", "20", "--period", "20", "--fault", "3:status=0x70:0x31/3"});
  const std::string project = MakeProject();
  RunResult r = Cli({"--project", project, "download", "--watch", "40"});
  EXPECT_EQ(r.status, 1) << r.out << r.err;  // NG reports came
  const auto [ok, ng] = Counters(r.out);
  ASSERT_GE(ok + ng, 40);
  ASSERT_GT(ng, 0);
  const std::vector<Row> rows = Records();
  const std::vector<Row> standalone = Where(rows, "command", "standalone");
  EXPECT_EQ(Where(rows, "command", "download").size(), 4u);
  EXPECT_EQ(standalone.size(), static_cast<std::size_t>(ok + ng));
  EXPECT_EQ(Where(standalone, "result", "ok").size(), static_cast<std::size_t>(ok));
  for (const Row& row : Where(standalone, "result", "failed")) {
    EXPECT_EQ(row.at("channel"), "3");
    EXPECT_EQ(row.at("result_code"), "49");
    EXPECT_EQ(row.at("result_text"), "Failed : Error=0x31!");
  }
}

TEST_F(CliRecordsTest, ALoneWatchWithAProjectRecordsThatJob) {
  // The unit was downloaded by an earlier run; the project names its job. A second
  // unit that never answers the probe holds the search open for its whole second,
  // while the first one, answered, goes on reporting: those reports too carry the job.
  StartSim(2, {"--standalone", "1000", "--period", "30", "--fault", "2:mute"});
  const std::string project = MakeProject();
  ASSERT_EQ(Cli({"--project", project, "download"}).status, 0);
  RunResult r = Cli({"--project", project, "--watch", "2"});
  ASSERT_EQ(r.status, 0) << r.out << r.err;
  const std::vector<Row> standalone = Where(Records(), "command", "standalone");
  ASSERT_GE(standalone.size(), 3u);
  for (const Row& row : standalone) {
    EXPECT_EQ(row.at("chip"), kChip);
    EXPECT_EQ(row.at("source_file"), fs::absolute(project).lexically_normal().string());
    EXPECT_EQ(row.at("source_sha256"), Sha256Of(project));
  }
}

TEST_F(CliRecordsTest, AMissingStoreIsToldOnceAndTheChipsStillRun) {
  StartSim(2, {});
  const std::string project = MakeProject();
  const std::string missing = (root / "no-such-dir" / "records.sqlite").string();
  RunResult r = Cli({"--records", missing, "--project", project, "auto"});
  EXPECT_EQ(r.status, 4) << r.out << r.err;
  EXPECT_TRUE(HasLine(r.out, "芯片2 ：写Option Byte操作成功!")) << r.out;
  EXPECT_EQ(Count(r.err, "Records: cannot store: cannot open " + missing), 1u) << r.err;
  EXPECT_EQ(Count(r.out, "Records: cannot store: cannot open " + missing), 1u) << r.out;
  EXPECT_EQ(Count(r.err, "2 records could not be stored"), 1u) << r.err;

  RunResult query = Cli({"records", "--records", missing});
  EXPECT_EQ(query.status, 4);
  EXPECT_EQ(query.out, "");
  EXPECT_NE(query.err.find("vexlonart-cli: records: cannot open " + missing), std::string::npos) << query.err;
}

TEST_F(CliRecordsTest, RecordsUsage) {
  struct Case {
    std::vector<std::string> args;
    const char* error;
  } cases[] = {
      {{"records", "--since", "yesterday"}, "--since takes a UTC time"},
      {{"records", "--result", "good"}, "--result takes ok, failed or timed-out"},
      {{"records", "--format", "xml"}, "--format takes csv or json"},
      {{"records", "--project", "job.prj"}, "--project"},
      {{"records", "extra"}, "records takes no extra"},
      {{"auto", "--records="}, "--records needs a URL or a file name"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    RunResult r = Cli(c.args);
    EXPECT_EQ(r.status, 64);
    EXPECT_NE(r.err.find(c.error), std::string::npos) << r.err;
  }
}

TEST_F(CliRecordsTest, PostgresqlKeepsEveryRecordOnceAcrossAnOutage) {
  testing::PgServer pg;
  const std::string problem = pg.init((root / "pg").string());
  ASSERT_EQ(problem, "") << "this test needs a real PostgreSQL server";
  ASSERT_EQ(pg.start(), "");
  const std::string url = pg.url("hunter2");
  env["VEXLONART_RECORDS"] = url;

  // The same case as with SQLite: four units, auto, four records on the server.
  StartSim(4, {"--standalone", "30", "--period", "40"});
  const std::string project = MakeProject();
  RunResult first = Cli({"--project", project, "auto"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  std::vector<Row> rows = Records();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(Where(rows, "command", "auto").size(), 4u);
  EXPECT_EQ(Where(rows, "result", "ok").size(), 4u);
  EXPECT_EQ(Where(rows, "source_sha256", Sha256Of(project)).size(), 4u);

  // The server goes away during a watch and comes back.
  int phase = 0;
  std::string stopped, started;
  RunOptions o;
  o.timeoutMs = 90000;
  o.interruptWhen = [&](const std::string& out) {
    const std::size_t done = Count(out, "Progrmming Completed");
    if (phase == 0 && done >= 8) {
      stopped = pg.stop();
      phase = 1;
    } else if (phase == 1 && done >= 24) {
      started = pg.start();
      phase = 2;
    }
    return false;
  };
  RunResult watch = Cli({"--records", url, "--project", project, "download", "--watch", "40"}, o);
  ASSERT_EQ(phase, 2) << watch.out;
  ASSERT_EQ(stopped, "");
  ASSERT_EQ(started, "");
  EXPECT_EQ(watch.status, 4) << "the chips were good, the store failed for a time\n" << watch.err;
  EXPECT_EQ(Count(watch.err, "does not take records"), 1u) << watch.err;
  EXPECT_EQ(Count(watch.out, "answers again"), 1u) << watch.out;
  for (const std::string& text : {first.out, first.err, watch.out, watch.err})
    EXPECT_EQ(text.find("hunter2"), std::string::npos);
  const auto [ok, ng] = Counters(watch.out);
  ASSERT_GE(ok + ng, 40);

  // On the server each record once, in the order of the station's own file.
  rows = Records();
  std::vector<Row> local = Records({"--records", (work / "records.sqlite").string()});
  ASSERT_EQ(Where(rows, "command", "standalone").size(), static_cast<std::size_t>(ok + ng));
  EXPECT_EQ(Where(rows, "command", "download").size(), 4u);
  ASSERT_EQ(rows.size(), local.size());
  std::set<std::string> keys;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    keys.insert(rows[i].at("record_key"));
    EXPECT_EQ(rows[i], local[i]) << i;
  }
  EXPECT_EQ(keys.size(), rows.size());
  // The server answers the filters and the summary as the file does.
  EXPECT_EQ(Records({"--station", "line-7", "--since", "2000-01-01"}).size(), rows.size());
  EXPECT_TRUE(Records({"--station", "line-8"}).empty());
  RunResult summary = Cli({"records", "--summary"});
  ASSERT_EQ(summary.status, 0) << summary.err;
  int chips = 0;
  for (const Row& day : ParseCsv(summary.out)) chips += std::stoi(day.at("ok")) + std::stoi(day.at("ng"));
  EXPECT_EQ(chips, 4 + ok + ng) << summary.out;  // the four of auto and the stand-alone ones, no download
  ASSERT_EQ(pg.stop(), "");
}

using Clock = std::chrono::steady_clock;

// Another connection holds the records table in SHARE mode for 20 s while a watch
// runs: the station stores every record in its file as it comes, the run goes on at
// the units' pace, the stall is said once, and afterwards every record is on the
// server once.
TEST_F(CliRecordsTest, AServerThatStallsNeitherSlowsNorLosesAWatch) {
  StartServer();
  StartSim(4, {"--standalone", "1000000", "--period", "40"});
  const std::string project = MakeProject();
  testing::PgSession dba;
  ASSERT_EQ(dba.open(url), "");

  int phase = 0;
  Clock::time_point lockedAt, releasedAt, interruptedAt;
  std::size_t atLock = 0, atCheck = 0, inFileAtCheck = 0;
  std::string lockWhy, releaseWhy;
  RunOptions o;
  o.timeoutMs = 90000;
  o.interruptWhen = [&](const std::string& out) {
    const std::size_t done = Count(out, "Progrmming Completed");
    const auto now = Clock::now();
    if (phase == 0 && done >= 8) {
      lockWhy = dba.exec("BEGIN; LOCK TABLE records IN SHARE MODE");
      lockedAt = now;
      atLock = done;
      phase = 1;
    } else if (phase == 1 && now - lockedAt >= std::chrono::seconds(10)) {
      // What was reported a moment ago is in the file.
      atCheck = done;
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      inFileAtCheck = Where(Records({"--records", LocalFile()}), "command", "standalone").size();
      phase = 2;
    } else if (phase == 2 && now - lockedAt >= std::chrono::seconds(20)) {
      releaseWhy = dba.exec("COMMIT");
      releasedAt = now;
      phase = 3;
    } else if (phase == 3 && now - releasedAt >= std::chrono::seconds(3)) {
      interruptedAt = now;
      phase = 4;
      return true;
    }
    return false;
  };
  RunResult watch = Cli({"--records", url, "--project", project, "download", "--watch", "100000000"}, o);
  const auto ended = Clock::now();
  ASSERT_EQ(phase, 4) << watch.out << watch.err;
  ASSERT_EQ(lockWhy, "");
  ASSERT_EQ(releaseWhy, "");
  EXPECT_GE(atCheck, atLock + 100) << "the chips went on while the server stalled";
  EXPECT_GE(inFileAtCheck, atCheck) << "every record reported is in the station's file";
  EXPECT_LT(ended - interruptedAt, std::chrono::seconds(5)) << "Ctrl+C ended the run at once";
  EXPECT_EQ(watch.status, 4) << watch.err;
  EXPECT_EQ(Count(watch.err, "does not take records"), 1u) << watch.err;
  EXPECT_NE(watch.err.find("statement timeout"), std::string::npos) << watch.err;
  EXPECT_EQ(Count(watch.out, "answers again"), 1u) << watch.out;
  ExpectServerHoldsTheLocalFile();
  EXPECT_EQ(Where(Records({"--records", url}), "command", "standalone").size(),
            static_cast<std::size_t>(Count(watch.out, "Progrmming Completed")));
}

// A station killed while the server stalls has every record it was handed a moment
// before in its file; the next run there forwards them.
TEST_F(CliRecordsTest, AKillDuringAStallLosesNoRecord) {
  StartServer();
  StartSim(4, {"--standalone", "1000000", "--period", "40"});
  const std::string project = MakeProject();
  testing::PgSession dba;
  ASSERT_EQ(dba.open(url), "");
  int phase = 0;
  Clock::time_point lockedAt, handedAt;
  std::size_t handed = 0;
  RunOptions o;
  o.interruptSignal = SIGKILL;
  o.interruptWhen = [&](const std::string& out) {
    const std::size_t done = Count(out, "Progrmming Completed");
    const auto now = Clock::now();
    if (phase == 0 && done >= 8) {
      EXPECT_EQ(dba.exec("BEGIN; LOCK TABLE records IN SHARE MODE"), "");
      lockedAt = now;
      phase = 1;
    } else if (phase == 1 && now - lockedAt >= std::chrono::seconds(2)) {
      handed = done;
      handedAt = now;
      phase = 2;
    } else if (phase == 2 && now - handedAt >= std::chrono::milliseconds(500)) {
      return true;
    }
    return false;
  };
  RunResult watch = Cli({"--records", url, "--project", project, "download", "--watch", "100000000"}, o);
  ASSERT_EQ(watch.status, 128 + SIGKILL) << watch.err;
  ASSERT_GT(handed, 8u);
  EXPECT_GE(Where(Records({"--records", LocalFile()}), "command", "standalone").size(), handed);
  ASSERT_EQ(dba.exec("COMMIT"), "");
  sim.stop();
  RunResult next = Cli({"--records", url, "search"});
  EXPECT_NE(next.out.find("Records: PostgreSQL"), std::string::npos) << next.out;
  EXPECT_EQ(next.err.find("wait in"), std::string::npos) << next.err;
  ExpectServerHoldsTheLocalFile();
}

}  // namespace
}  // namespace vx
