// Production records of vexlonart-cli runs against vexlon-sim: what each chip
// outcome leaves in records.sqlite, in a PostgreSQL server started for the test,
// and what `vexlonart-cli records` prints.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <regex>
#include <set>
#include <sstream>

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
  testing::PgSession dba;
  std::string url;

  void SetUp() override {
    CliTest::SetUp();
    env["VEXLONART_STATION"] = "line-7";
  }
  // The server goes before its directory does.
  void TearDown() override {
    dba.close();
    if (pg.running()) {
      EXPECT_EQ(pg.stop(), "");
    }
    CliTest::TearDown();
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
  // The stand-alone records in the station's file, read beside the running program as
  // any other reader would; -1 while the file cannot be read.
  int64_t StandaloneInFile() const {
    sqlite3* db = nullptr;
    int64_t n = -1;
    if (sqlite3_open_v2(LocalFile().c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_busy_timeout(db, 2000);
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT count(*) FROM records WHERE command = 'standalone'", -1, &st, nullptr) ==
              SQLITE_OK &&
          sqlite3_step(st) == SQLITE_ROW)
        n = sqlite3_column_int64(st, 0);
      sqlite3_finalize(st);
    }
    sqlite3_close(db);
    return n;
  }
  // While another connection has held the records table locked since lockedAt: reads
  // the station's file (inFile) and says whether to stop looking, because the file
  // holds the records reported, or the stall has been said, or 9 s have passed (the
  // writer's call to the server gives up at its statement time-out, 10 s, which would
  // free a store that waited for it). Each commit waits for the disk, which under load
  // can take most of a second, so the file is read again until then.
  bool FileCaughtUp(std::size_t reported, const std::string& out, std::chrono::steady_clock::time_point lockedAt,
                    int64_t& inFile, bool& stallSaid) const {
    inFile = StandaloneInFile();
    stallSaid = out.find("does not take records") != std::string::npos;
    return inFile >= static_cast<int64_t>(reported) || stallSaid ||
           std::chrono::steady_clock::now() - lockedAt >= std::chrono::seconds(9);
  }
  // A server, a DBA's session on it (dba) and four units that program a chip every
  // 40 ms on their own after a download; the project to download.
  std::string StartUnitsOnTheirOwn() {
    StartServer();
    if (HasFatalFailure()) return {};
    EXPECT_EQ(dba.open(url), "");
    StartSim(4, {"--standalone", "1000000", "--period", "40"});
    return MakeProject();
  }
  // The server's URL as the programs show it, without the password.
  std::string ResolvedShown() const {
    return "postgresql://vx@/postgres?host=" + pg.socketDir() + "&port=" + std::to_string(pg.port());
  }
  // Every record on the server once, and the same as in the station's own file, in its order.
  void ExpectServerHoldsTheLocalFile() {
    std::vector<Row> server = Records({"--records", url});
    std::vector<Row> local = Records({"--records", LocalFile()});
    ASSERT_EQ(server.size(), local.size());
    std::set<std::string> keys;
    for (std::size_t i = 0; i < server.size(); ++i) {
      keys.insert(server[i].at("record_key"));
      // Each store numbers the records in the order they reached it.
      server[i].erase("arrival");
      local[i].erase("arrival");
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
  // The image's checksums in one form everywhere, as the log and the CSV give them.
  std::smatch crc;
  ASSERT_TRUE(std::regex_search(json.out, crc, std::regex("\"image_crc\": \"(0x[0-9A-F]{4})\", \"image_sum\": \"0x[0-9A-F]{4}\"")))
      << json.out;
  EXPECT_EQ(crc[1].str(), failed[0].at("image_crc"));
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

// Records kept only in memory would be lost without the operator knowing: with no
// store that can be written, the CLI says so and runs no chip.
TEST_F(CliRecordsTest, NoChipRunsWhileNoRecordCanBeStored) {
  StartSim(2, {});
  const std::string project = MakeProject();
  const std::string missing = (root / "no-such-dir" / "records.sqlite").string();
  struct Case {
    const char* what;
    std::vector<std::string> records;
    std::string user;  // the working directory is root's: another user cannot write there
    std::string file;
  } cases[] = {
      {"a missing directory", {"--records", missing}, "", missing},
      {"a working directory the user may not write", {}, ::geteuid() == 0 ? "nobody" : "",
       (work / "records.sqlite").string()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    if (c.records.empty() && ::geteuid() != 0) {
      fs::permissions(work, fs::perms::owner_write, fs::perm_options::remove);
    }
    RunOptions o;
    o.user = c.user;
    std::vector<std::string> args = c.records;
    args.insert(args.end(), {"--project", project, "auto"});
    RunResult r = Cli(args, o);
    fs::permissions(work, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(r.status, 4) << r.out << r.err;
    EXPECT_EQ(Count(r.err, "Records: cannot store: cannot open " + c.file), 1u) << r.err;
    EXPECT_EQ(Count(r.out, "Records: cannot store: cannot open " + c.file), 1u) << r.out;
    EXPECT_EQ(Count(r.err, "vexlonart-cli: no chip is run while its production records cannot be stored\n"), 1u)
        << r.err;
    EXPECT_EQ(r.out.find("芯片"), std::string::npos) << "no channel started\n" << r.out;
  }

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
      {{"records", "--since", "yesterday"}, "--since takes a time such as 2026-05-25"},
      {{"records", "--serial", "12x"}, "--serial takes a serial number"},
      {{"records", "--chip-id", "00112233"}, "--chip-id takes the chip's unique ID as 24 hex digits"},
      {{"records", "--after", "-1"}, "--after takes an arrival number"},
      {{"records", "--by", "socket", "--summary"}, "--by takes channel, code or project"},
      {{"records", "--by", "channel"}, "--by goes with --summary"},
      {{"records", "--summary", "--after", "3"}, "--after goes with the listing"},
      {{"--keep-days", "0", "search"}, "--keep-days takes a number of days from 1 to 36500"},
      {{"--station=", "search"}, "--station needs a name"},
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
  StartServer();
  env["VEXLONART_RECORDS"] = url;

  // The same case as with SQLite: four units, auto, four records on the server.
  StartSim(4, {"--standalone", "1000000", "--period", "40"});
  const std::string project = MakeProject();
  RunResult first = Cli({"--project", project, "auto"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  std::vector<Row> rows = Records();
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(Where(rows, "command", "auto").size(), 4u);
  EXPECT_EQ(Where(rows, "result", "ok").size(), 4u);
  EXPECT_EQ(Where(rows, "source_sha256", Sha256Of(project)).size(), 4u);

  // The server goes away during a watch and comes back; the run goes on until the
  // station has found it back (its retry, every second) and a few chips more, as long
  // as the server takes to stop and start.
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
    } else if (phase == 2 && out.find("answers again") != std::string::npos) {
      phase = 3;
    } else if (phase == 3 && done >= 40) {
      phase = 4;
      return true;
    }
    return false;
  };
  RunResult watch = Cli({"--records", url, "--project", project, "download", "--watch", "100000000"}, o);
  ASSERT_EQ(phase, 4) << watch.out;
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
  ASSERT_EQ(Where(rows, "command", "standalone").size(), static_cast<std::size_t>(ok + ng));
  EXPECT_EQ(Where(rows, "command", "download").size(), 4u);
  ExpectServerHoldsTheLocalFile();
  // The server answers the filters and the summary as the file does.
  EXPECT_EQ(Records({"--station", "line-7", "--since", "2000-01-01"}).size(), rows.size());
  EXPECT_TRUE(Records({"--station", "line-8"}).empty());
  RunResult summary = Cli({"records", "--summary"});
  ASSERT_EQ(summary.status, 0) << summary.err;
  int chips = 0;
  for (const Row& day : Where(ParseCsv(summary.out), "kind", "chips"))
    chips += std::stoi(day.at("ok")) + std::stoi(day.at("ng"));
  EXPECT_EQ(chips, 4 + ok + ng) << summary.out;  // the four of auto and the stand-alone ones, no download
  ASSERT_EQ(pg.stop(), "");
}

using Clock = std::chrono::steady_clock;

// Another connection holds the records table in SHARE mode for 20 s while a watch
// runs: the station stores every record in its file as it comes, the run goes on at
// the units' pace, the stall is said once, and afterwards every record is on the
// server once.
TEST_F(CliRecordsTest, AServerThatStallsNeitherSlowsNorLosesAWatch) {
  const std::string project = StartUnitsOnTheirOwn();
  if (HasFatalFailure()) return;

  int phase = 0;
  Clock::time_point lockedAt, releasedAt, interruptedAt;
  std::size_t atLock = 0, atCheck = 0;
  int64_t inFileAtCheck = -1;
  bool stallOverAtCheck = false;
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
    } else if (phase == 1 && now - lockedAt >= std::chrono::seconds(3)) {
      atCheck = done;
      phase = 2;
    } else if (phase == 2 && FileCaughtUp(atCheck, out, lockedAt, inFileAtCheck, stallOverAtCheck)) {
      phase = 3;
    } else if (phase == 3 && now - lockedAt >= std::chrono::seconds(20)) {
      releaseWhy = dba.exec("COMMIT");
      releasedAt = now;
      phase = 4;
    } else if (phase == 4 && now - releasedAt >= std::chrono::seconds(3)) {
      interruptedAt = now;
      phase = 5;
      return true;
    }
    return false;
  };
  RunResult watch = Cli({"--records", url, "--project", project, "download", "--watch", "100000000"}, o);
  const auto ended = Clock::now();
  ASSERT_EQ(phase, 5) << watch.out << watch.err;
  ASSERT_EQ(lockWhy, "");
  ASSERT_EQ(releaseWhy, "");
  EXPECT_GE(atCheck, atLock + 100) << "the chips went on while the server stalled";
  EXPECT_GE(inFileAtCheck, static_cast<int64_t>(atCheck)) << "every record reported is in the station's file while the server stalls";
  EXPECT_FALSE(stallOverAtCheck) << watch.out;
  EXPECT_LT(ended - interruptedAt, std::chrono::seconds(5)) << "Ctrl+C ended the run at once";
  EXPECT_EQ(watch.status, 4) << watch.err;
  EXPECT_EQ(Count(watch.err, "does not take records"), 1u) << watch.err;
  EXPECT_NE(watch.err.find("statement timeout"), std::string::npos) << watch.err;
  EXPECT_EQ(Count(watch.out, "answers again"), 1u) << watch.out;
  ExpectServerHoldsTheLocalFile();
  EXPECT_EQ(Where(Records({"--records", url}), "command", "standalone").size(),
            static_cast<std::size_t>(Count(watch.out, "Progrmming Completed")));
}

// A station killed while the server stalls keeps in its file every record it had
// stored before; the next run there forwards them. The stall holds up no record: the
// file catches up with the chips reported while the writer's call to the server still
// waits on the lock (it gives up at the statement time-out, 10 s).
TEST_F(CliRecordsTest, AKillDuringAStallLosesNoRecord) {
  const std::string project = StartUnitsOnTheirOwn();
  if (HasFatalFailure()) return;
  int phase = 0;
  Clock::time_point lockedAt;
  std::size_t handed = 0;
  int64_t inFileAtKill = -1;
  bool stallOverAtKill = false;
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
      phase = 2;
    } else if (phase == 2) {
      return FileCaughtUp(handed, out, lockedAt, inFileAtKill, stallOverAtKill);
    }
    return false;
  };
  RunResult watch = Cli({"--records", url, "--project", project, "download", "--watch", "100000000"}, o);
  ASSERT_EQ(watch.status, 128 + SIGKILL) << watch.err;
  ASSERT_GT(handed, 8u);
  EXPECT_FALSE(stallOverAtKill) << watch.out;
  EXPECT_GE(inFileAtKill, static_cast<int64_t>(handed)) << "the stall held up the station's file";
  EXPECT_GE(Where(Records({"--records", LocalFile()}), "command", "standalone").size(),
            static_cast<std::size_t>(std::max<int64_t>(inFileAtKill, 0)))
      << "the kill lost stored records";
  ASSERT_EQ(dba.exec("COMMIT"), "");
  sim.stop();
  RunResult next = Cli({"--records", url, "search"});
  EXPECT_NE(next.out.find("Records: PostgreSQL"), std::string::npos) << next.out;
  EXPECT_EQ(next.err.find("wait in"), std::string::npos) << next.err;
  ExpectServerHoldsTheLocalFile();
}

// A project named with a byte that is not UTF-8 is stored with the byte kept visibly
// and reaches the server; a record the server still refuses is set aside with its
// reason, said once, and the others go on.
TEST_F(CliRecordsTest, ARecordTheServerRefusesIsSetAsideAndTheRestGoesOn) {
  StartServer();
  env["VEXLONART_RECORDS"] = url;
  StartSim(2, {});
  const std::string job = MakeProject();
  const std::string odd = (work / "job\xB9.prj").string();
  fs::copy_file(job, odd);
  RunResult first = Cli({"--project", odd, "auto"});
  ASSERT_EQ(first.status, 0) << first.out << first.err;
  std::vector<Row> server = Records();
  ASSERT_EQ(server.size(), 2u);
  EXPECT_EQ(server[0].at("source_file"), (work / "job\\xB9.prj").string());

  ASSERT_EQ(dba.open(url), "");
  ASSERT_EQ(dba.exec("ALTER TABLE records ADD CONSTRAINT no_rejects CHECK (source_file NOT LIKE '%reject%')"), "");
  const std::string reject = (work / "reject.prj").string();
  fs::copy_file(job, reject);
  RunResult refused = Cli({"--project", reject, "auto"});
  EXPECT_EQ(refused.status, 4) << refused.err;
  EXPECT_EQ(Count(refused.err, "refuses the record of"), 1u) << refused.err;
  EXPECT_NE(refused.err.find("violates check constraint \"no_rejects\"; it is set aside in " + LocalFile()),
            std::string::npos)
      << refused.err;
  EXPECT_NE(refused.err.find("Records: 2 records of this run set aside"), std::string::npos) << refused.err;
  RunResult after = Cli({"--project", job, "auto"});
  EXPECT_EQ(after.status, 0) << after.err;

  server = Records();
  EXPECT_EQ(server.size(), 4u);
  EXPECT_TRUE(Where(server, "source_file", reject).empty());
  EXPECT_EQ(Where(server, "source_file", job).size(), 2u);
  EXPECT_EQ(Records({"--records", LocalFile()}).size(), 6u);
  RunResult aside = Cli({"records", "--set-aside"});
  ASSERT_EQ(aside.status, 0) << aside.err;
  const std::vector<Row> rows = ParseCsv(aside.out);
  ASSERT_EQ(rows.size(), 2u);
  for (const Row& row : rows) {
    EXPECT_EQ(row.at("source_file"), reject);
    EXPECT_EQ(row.at("set_aside_reason"), "new row for relation \"records\" violates check constraint \"no_rejects\"");
    EXPECT_EQ(row.at("server"), pg.socketDir() + ":" + std::to_string(pg.port()) + "/postgres");
  }
}

// The waiting records go to the server whatever the spelling of its URL: parameters
// reordered and added, the password written otherwise. A password with ?, #, @ and /
// is never shown nor kept in the station's file.
TEST_F(CliRecordsTest, TheBacklogFindsItsServerUnderAnotherSpellingAndThePasswordStaysHidden) {
  StartServer();
  StartSim(2, {});
  const std::string project = MakeProject();
  const std::string secret = "pa?ss#w@rd/x";
  const std::string port = std::to_string(pg.port());
  const std::string first = "postgresql://vx:pa?ss%23w%40rd%2Fx@/postgres?host=" + pg.socketDir() + "&port=" + port;
  const std::string second = "postgresql://vx@/postgres?connect_timeout=4&port=" + port + "&password=pa%3Fss%23w%40rd%2Fx" +
                             "&host=" + pg.socketDir();
  ASSERT_EQ(pg.stop(), "");
  RunResult waited = Cli({"--records", first, "--project", project, "auto"});
  EXPECT_EQ(waited.status, 4) << waited.err;
  EXPECT_NE(waited.err.find("2 records wait in " + LocalFile()), std::string::npos) << waited.err;
  ASSERT_EQ(pg.start(), "");
  RunResult forwarded = Cli({"--records", second, "search"});
  EXPECT_EQ(forwarded.status, 0) << forwarded.err;
  EXPECT_NE(forwarded.out.find("Records: 2 records of earlier runs, which waited in " + LocalFile() + ", forwarded"),
            std::string::npos)
      << forwarded.out;
  EXPECT_EQ(Records({"--records", first}).size(), 2u);
  ExpectServerHoldsTheLocalFile();
  // Of several hosts, one that takes the connection and never answers is given up
  // after its connect_timeout, and the next is tried.
  const fs::path silent = fs::temp_directory_path() / ("vx-silent-" + std::to_string(::getpid()));
  fs::create_directories(silent);
  testing::SilentServer silentServer;
  ASSERT_EQ(silentServer.start(silent.string(), 5999), "");
  EXPECT_EQ(Records({"--records", "postgresql://vx@/postgres?host=" + silent.string() + "," + pg.socketDir() +
                                      "&port=5999," + port + "&connect_timeout=2"})
                .size(),
            2u);
  fs::remove_all(silent);

  // Nowhere the password in any of its forms: output, messages, the file.
  std::string file = Slurp(LocalFile());
  if (fs::exists(LocalFile() + "-wal")) file += Slurp(LocalFile() + "-wal");
  for (const std::string& text : {waited.out, waited.err, forwarded.out, forwarded.err, file})
    for (const std::string& form : {secret, std::string("pa?ss%23w%40rd%2Fx"), std::string("pa%3Fss%23w%40rd%2Fx"),
                                    std::string("rd/x"), std::string("pa?ss")})
      EXPECT_EQ(text.find(form), std::string::npos) << form << " in\n" << text.substr(0, 2000);
  // The user part's password as libpq reads it: a bare @ would leave a piece of it
  // for the host, and the URL is refused before a chip runs, without that piece.
  RunResult spoilt = Cli({"--records", "postgresql://vx:pa@ss@/postgres?host=" + pg.socketDir() + "&port=" + port,
                          "--project", project, "auto"});
  EXPECT_EQ(spoilt.status, 4);
  EXPECT_NE(spoilt.err.find("write '@' as %40"), std::string::npos) << spoilt.err;
  EXPECT_EQ(spoilt.err.find("ss@"), std::string::npos) << spoilt.err;
  EXPECT_EQ(spoilt.out.find("芯片"), std::string::npos) << spoilt.out;
}

// Owner, station and reader, with the rights docs/records.md gives them: the owner
// creates the schema, a station that may only insert and select forwards, a reader
// that may only select reads; libpq's notices never reach standard error.
TEST_F(CliRecordsTest, OwnerStationAndReaderEachNeedOnlyTheirOwnRights) {
  StartServer();
  ASSERT_EQ(dba.open(url), "");
  ASSERT_EQ(dba.exec("CREATE ROLE line_owner LOGIN; CREATE ROLE line_station LOGIN; CREATE ROLE line_reader LOGIN"),
            "");
  ASSERT_EQ(dba.exec("CREATE DATABASE records OWNER line_owner"), "");
  const std::string owner = pg.urlOf("line_owner", "records"), station = pg.urlOf("line_station", "records"),
                    reader = pg.urlOf("line_reader", "records");
  RunResult early = Cli({"records", "--records", reader});
  EXPECT_EQ(early.status, 4);
  EXPECT_NE(early.err.find("the schema is at version 0"), std::string::npos) << early.err;

  RunResult migrated = Cli({"records", "--migrate", "--records", owner});
  ASSERT_EQ(migrated.status, 0) << migrated.err;
  EXPECT_EQ(migrated.out, pg.urlOf("line_owner", "records") + ": schema version 2\n");
  testing::PgSession asOwner;
  ASSERT_EQ(asOwner.open(owner), "");
  ASSERT_EQ(testing::GrantLineRoles(asOwner), "");
  // A notice on every insert, as a trigger of the DBA's might give.
  ASSERT_EQ(asOwner.exec("CREATE FUNCTION say() RETURNS trigger LANGUAGE plpgsql AS "
                         "$$BEGIN RAISE NOTICE 'a record came'; RETURN NEW; END$$;"
                         "CREATE TRIGGER say BEFORE INSERT ON records FOR EACH ROW EXECUTE FUNCTION say()"),
            "");

  StartSim(2, {});
  const std::string project = MakeProject();
  RunResult run = Cli({"--records", station, "--project", project, "auto"});
  EXPECT_EQ(run.status, 0) << run.err;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);)
    EXPECT_EQ(line.rfind("vexlonart-cli: ", 0), 0u) << "every message starts with the program's name: " << line;
  EXPECT_EQ(run.err.find("NOTICE"), std::string::npos) << run.err;
  RunResult read = Cli({"records", "--records", reader});
  ASSERT_EQ(read.status, 0) << read.err;
  EXPECT_EQ(ParseCsv(read.out).size(), 2u);
  EXPECT_EQ(Cli({"records", "--summary", "--records", reader}).status, 0);
  // A reader cannot forward: its records wait in the file.
  RunResult asReader = Cli({"--records", reader, "--project", project, "auto"});
  EXPECT_EQ(asReader.status, 4);
  EXPECT_NE(asReader.err.find("permission denied for table records"), std::string::npos) << asReader.err;
}

// A system that polls with --after never misses a record forwarded late: each record
// gets its arrival number when it reaches the server, whatever its time.
TEST_F(CliRecordsTest, PollingByArrivalNumberMissesNoRecordForwardedLate) {
  StartServer();
  StartSim(2, {});
  const std::string project = MakeProject();
  env["VEXLONART_RECORDS"] = url;
  ASSERT_EQ(Cli({"--project", project, "auto"}).status, 0);
  std::vector<Row> seen = Records({"--after", "0"});
  ASSERT_EQ(seen.size(), 2u);
  std::string last = seen.back().at("arrival");

  // Station 8 works while the server is away; station 7 goes on once it is back.
  const fs::path elsewhere = root / "station-8";
  fs::create_directories(elsewhere);
  ASSERT_EQ(pg.stop(), "");
  RunOptions at8;
  at8.cwd = elsewhere.string();
  at8.env = env;
  at8.env["VEXLONART_STATION"] = "line-8";
  const RunResult offline = testing::Run(VX_CLI_BINARY, {"--project", project, "auto"}, at8);
  ASSERT_EQ(offline.status, 4) << offline.err;
  ASSERT_EQ(pg.start(), "");
  ASSERT_EQ(Cli({"--project", project, "auto"}).status, 0);
  seen = Records({"--after", last});
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(Where(seen, "station", "line-7").size(), 2u);
  last = seen.back().at("arrival");
  const std::string lastTime = seen.back().at("time");

  // Station 8's records come late, with times before those seen.
  const RunResult late = testing::Run(VX_CLI_BINARY, {"search"}, at8);
  EXPECT_EQ(late.status, 0) << late.err;
  seen = Records({"--after", last});
  ASSERT_EQ(seen.size(), 2u);
  for (const Row& row : seen) {
    EXPECT_EQ(row.at("station"), "line-8");
    EXPECT_GT(std::stoll(row.at("arrival")), std::stoll(last));
    EXPECT_LT(row.at("time"), lastTime) << "a poll by time would have missed it";
  }
  EXPECT_TRUE(Records({"--after", seen.back().at("arrival")}).empty());
}

// Yield counts the chips programmed, not the commands: three auto runs (two OK, one
// NG) and three chip-ID reads give 66.7 %, with the reads listed apart; on the
// server as in the station's file.
TEST_F(CliRecordsTest, TheSummarysYieldCountsChipsWithTheReadsApart) {
  StartServer();
  env["VEXLONART_RECORDS"] = url;
  StartSim(3, {"--fault", "3:verify-diff=0x08000100"});
  const std::string project = MakeProject();
  EXPECT_EQ(Cli({"--project", project, "auto"}).status, 1);
  EXPECT_EQ(Cli({"--project", project, "read-chip-id"}).status, 0);
  for (const std::string& store : {url, LocalFile()}) {
    SCOPED_TRACE(store);
    RunResult summary = Cli({"records", "--summary", "--records", store});
    ASSERT_EQ(summary.status, 0) << summary.err;
    const std::vector<Row> rows = ParseCsv(summary.out);
    ASSERT_EQ(rows.size(), 2u) << summary.out;
    EXPECT_EQ(rows[0].at("kind"), "chips");
    EXPECT_EQ(rows[0].at("ok"), "2");
    EXPECT_EQ(rows[0].at("ng"), "1");
    EXPECT_EQ(rows[0].at("yield"), "66.7");
    EXPECT_EQ(rows[1].at("kind"), "read-chip-id");
    EXPECT_EQ(rows[1].at("ok"), "3");
    EXPECT_EQ(rows[1].at("yield"), "");
    RunResult bySocket = Cli({"records", "--summary", "--by", "channel", "--records", store, "--result", "failed"});
    const std::vector<Row> ng = ParseCsv(bySocket.out);
    ASSERT_EQ(ng.size(), 1u) << bySocket.out;
    EXPECT_EQ(ng[0].at("channel"), "3");
  }
}

// A chip found by its serial number on the server, from an index among 100,000.
TEST_F(CliRecordsTest, AChipIsFoundByItsSerialNumberOnTheServer) {
  StartServer();
  env["VEXLONART_RECORDS"] = url;
  ASSERT_EQ(Cli({"records", "--migrate"}).status, 0);
  ASSERT_EQ(dba.open(url), "");
  ASSERT_EQ(dba.exec("INSERT INTO records (record_key, time, station, channel, port, programmer, command, chip, "
                     "chip_series, chip_index, source_file, source_sha256, image_crc, image_sum, serial_number, "
                     "chip_uid, result, result_text, duration_ms) SELECT 'k' || n, now(), 'line-7', 1, 'sim1', "
                     "'p', 'auto', 'AT32F421C4T7', 88, 0, '/j.prj', 'aa', 1, 2, n, lpad(upper(to_hex(n)), 24, '0'), "
                     "'ok', 'x', 5 FROM generate_series(1, 100000) n; ANALYZE records"),
            "");
  const std::vector<Row> bySerial = Records({"--serial", "76543"});
  ASSERT_EQ(bySerial.size(), 1u);
  EXPECT_EQ(bySerial[0].at("record_key"), "k76543");
  const std::vector<Row> byId = Records({"--chip-id", "0x000000000000000000012AE7"});  // 76519, any case
  ASSERT_EQ(byId.size(), 1u);
  EXPECT_EQ(byId[0].at("serial_number"), "76519");
  for (const auto& [where, index] :
       {std::pair<const char*, const char*>{"serial_number = CAST('76543' AS BIGINT)", "records_serial"},
        {"chip_uid = '000000000000000000012AE7'", "records_chip_uid"}}) {
    std::string plan, error;
    testing::PgSession session;
    ASSERT_EQ(session.open(url), "");
    plan = session.value(std::string("EXPLAIN SELECT id FROM records WHERE ") + where, &error);
    EXPECT_NE(plan.find(index), std::string::npos) << plan << error;
  }
}

// The station's file keeps what the server holds for the keeping days only; what the
// server does not hold stays, and so does everything of a station without a server.
TEST_F(CliRecordsTest, TheFileLetsGoOfOldRecordsTheServerHolds) {
  StartServer();
  StartSim(2, {});
  const std::string project = MakeProject();
  auto ageAll = [&] {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(LocalFile().c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, "UPDATE records SET time = strftime('%Y-%m-%dT%H:%M:%fZ', 'now', '-40 days')", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
  };
  ASSERT_EQ(Cli({"--records", url, "--project", project, "auto"}).status, 0);
  ASSERT_EQ(pg.stop(), "");
  ASSERT_EQ(Cli({"--records", url, "--project", project, "auto"}).status, 4);  // these two wait in the file
  ageAll();
  const std::string said = "Records: 2 records older than 30 days, which PostgreSQL " + ResolvedShown() +
                           " holds, pruned from " + LocalFile();
  // The server is away, but it holds the first two.
  RunResult first = Cli({"--records", url, "--keep-days", "30", "search"});
  EXPECT_TRUE(HasLine(first.out, said)) << first.out;
  std::vector<Row> left = Records({"--records", LocalFile()});
  ASSERT_EQ(left.size(), 2u);
  ASSERT_EQ(pg.start(), "");
  EXPECT_EQ(Cli({"--records", url, "--keep-days", "30", "search"}).status, 0);  // forwards the two that waited
  RunResult second = Cli({"--records", url, "--keep-days", "30", "search"});
  EXPECT_TRUE(HasLine(second.out, said)) << second.out;
  EXPECT_TRUE(Records({"--records", LocalFile()}).empty());
  EXPECT_EQ(Records({"--records", url}).size(), 4u);

  // Without a server nothing is ever pruned.
  ASSERT_EQ(Cli({"--project", project, "auto"}).status, 0);
  ageAll();
  EXPECT_EQ(Cli({"--keep-days", "1", "search"}).status, 0);
  EXPECT_EQ(Records({"--records", LocalFile()}).size(), 2u);
}

}  // namespace
}  // namespace vx
