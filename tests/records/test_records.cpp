// The records store in SQLite, the writer thread in front of it, and the texts of
// `vexlonart-cli records`.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>

#include <filesystem>
#include <thread>

#include "records/format.h"
#include "records/location.h"
#include "records/sqlite_store.h"
#include "records/writer.h"
#include "tests/objfile/sync_probe.h"

namespace vx::records {
namespace {

namespace fs = std::filesystem;

class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vx-records-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override {
    if (!HasFailure()) fs::remove_all(dir);
  }
  std::string file() const { return (dir / kLocalFileName).string(); }
  fs::path dir;
};

StoredRecord Make(const std::string& key, const std::string& time, const std::string& station, RecordResult result,
                  const std::string& chip = "AT32F421C4T7", const std::string& command = "auto") {
  StoredRecord s;
  s.key = key;
  s.time = time;
  s.station = station;
  s.record.channel = 2;
  s.record.port = "/dev/ttyACM1";
  s.record.programmer = "VexlonMG-4 sim V1.0";
  s.record.command = command;
  s.record.chip = chip;
  s.record.chipSeries = 0x58;
  s.record.chipIndex = 1;
  s.record.sourceFile = "/jobs/job, \"v2\".prj";
  s.record.sourceSha256 = std::string(64, 'a');
  s.record.imageCrc = 0x6A5A;
  s.record.imageSum = 0xFFFF;
  s.record.result = result;
  if (result != RecordResult::TimedOut) s.record.resultCode = result == RecordResult::Ok ? 0 : 49;
  s.record.resultText = result == RecordResult::Ok ? "操作成功！" : "数据校验错误！";
  s.record.durationMs = 812;
  return s;
}

TEST_F(RecordsTest, StoreKeepsEveryFieldAndEachKeyOnce) {
  SqliteStore store(file());
  ASSERT_EQ(store.open(), "");
  StoredRecord a = Make("k1", "2026-05-25T08:00:00.000Z", "line-1", RecordResult::Ok);
  a.record.serialNumber = 0xC0000001u;
  a.record.chipUid = "00112233445566778899AABB";
  StoredRecord b = Make("k2", "2026-05-25T07:00:00.000Z", "line-1", RecordResult::TimedOut);
  ASSERT_EQ(store.insert({a, b}), "");
  ASSERT_EQ(store.insert({a}), "") << "a repeat of a key is harmless";
  std::vector<StoredRecord> out;
  ASSERT_EQ(store.query({}, out), "");
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].key, "k2") << "time order";
  EXPECT_FALSE(out[0].record.resultCode);
  EXPECT_FALSE(out[0].record.serialNumber);
  EXPECT_EQ(out[0].record.result, RecordResult::TimedOut);
  const StoredRecord& got = out[1];
  EXPECT_EQ(RecordsCsv({got}), RecordsCsv({a}));
  EXPECT_EQ(got.record.serialNumber, 0xC0000001u);
  EXPECT_EQ(got.record.chipUid, a.record.chipUid);

  // A second program opening the same file finds the schema in place.
  SqliteStore reader(file(), SqliteStore::Access::Read);
  ASSERT_EQ(reader.open(), "");
  ASSERT_EQ(reader.query({}, out), "");
  EXPECT_EQ(out.size(), 2u);
}

// A record the store has taken survives a power cut: each insert's commit has synced
// the write-ahead log before the insert returns.
TEST_F(RecordsTest, EachInsertIsOnTheDiskWhenItReturns) {
  SqliteStore store(file());
  ASSERT_EQ(store.open(), "");
  const std::string wal = fs::canonical(dir).string() + "/" + kLocalFileName + "-wal";
  vx::test::StartRecordingDiskCalls();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(store.insert({Make("k" + std::to_string(i), "2026-05-25T08:00:00.000Z", "line-1", RecordResult::Ok)}),
              "");
    vx::test::MarkDiskCalls("insert returned");
  }
  const std::vector<vx::test::DiskCall> calls = vx::test::StopRecordingDiskCalls();
  int syncs = 0, inserts = 0;
  for (const vx::test::DiskCall& c : calls) {
    if (c.isSync() && c.path == wal) ++syncs;
    if (c.call != "mark") continue;
    ++inserts;
    EXPECT_GE(syncs, 1) << "insert " << inserts << " returned before its commit was synced";
    syncs = 0;
  }
  EXPECT_EQ(inserts, 3);
}

TEST_F(RecordsTest, WalModeAndSchemaVersion) {
  {
    SqliteStore store(file());
    ASSERT_EQ(store.open(), "");
  }
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
  auto one = [&](const char* sql) {
    sqlite3_stmt* st = nullptr;
    std::string v;
    if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
    return v;
  };
  EXPECT_EQ(one("PRAGMA journal_mode"), "wal");
  EXPECT_EQ(one("SELECT max(version) FROM schema_version"), std::to_string(kSchemaVersion));
  // A store written by a newer program is not touched.
  ASSERT_EQ(sqlite3_exec(db, "INSERT INTO schema_version VALUES (99)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  SqliteStore store(file());
  const std::string why = store.open();
  EXPECT_NE(why.find("schema version 99 is newer"), std::string::npos) << why;
  EXPECT_FALSE(store.isOpen());
}

TEST_F(RecordsTest, FiltersAndSummary) {
  SqliteStore store(file());
  ASSERT_EQ(store.open(), "");
  ASSERT_EQ(store.insert({Make("1", "2026-05-24T23:59:59.999Z", "line-1", RecordResult::Ok),
                          Make("2", "2026-05-25T00:00:00.000Z", "line-1", RecordResult::Failed),
                          Make("3", "2026-05-25T10:00:00.000Z", "line-1", RecordResult::Ok),
                          Make("4", "2026-05-25T11:00:00.000Z", "line-2", RecordResult::TimedOut),
                          Make("5", "2026-05-25T12:00:00.000Z", "line-1", RecordResult::Ok, "AT32F403ACGU7"),
                          Make("6", "2026-05-25T13:00:00.000Z", "line-1", RecordResult::Ok, "AT32F421C4T7",
                               "download")}),
            "");
  struct Case {
    const char* since;
    const char* until;
    const char* station;
    const char* result;
    std::vector<std::string> keys;
  } cases[] = {
      {"", "", "", "", {"1", "2", "3", "4", "5", "6"}},
      {"2026-05-25", "", "", "", {"2", "3", "4", "5", "6"}},
      {"", "2026-05-24", "", "", {"1"}},  // a date alone: the whole day
      {"2026-05-25T10:00", "2026-05-25T12:00", "", "", {"3", "4"}},
      {"", "", "line-2", "", {"4"}},
      {"", "", "", "timed out", {"4"}},
      {"", "", "line-1", "failed", {"2"}},
      {"", "", "'; DROP TABLE records; --", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.since) + " " + c.until + " " + c.station + " " + c.result);
    Filter f;
    if (*c.since) f.since = *ParseTimeBound(c.since, false);
    if (*c.until) f.until = *ParseTimeBound(c.until, true);
    f.station = c.station;
    f.result = c.result;
    std::vector<StoredRecord> out;
    ASSERT_EQ(store.query(f, out), "");
    std::vector<std::string> keys;
    for (const StoredRecord& r : out) keys.push_back(r.key);
    EXPECT_EQ(keys, c.keys);
  }
  std::vector<SummaryRow> rows;
  ASSERT_EQ(store.summary({}, rows), "");
  EXPECT_EQ(SummaryCsv(rows),
            "day,station,chip,ok,ng,yield\r\n"
            "2026-05-24,line-1,AT32F421C4T7,1,0,100.0\r\n"
            "2026-05-25,line-1,AT32F403ACGU7,1,0,100.0\r\n"
            "2026-05-25,line-1,AT32F421C4T7,1,1,50.0\r\n"
            "2026-05-25,line-2,AT32F421C4T7,0,1,0.0\r\n");
}

TEST(RecordsText, TimeBounds) {
  struct Case {
    const char* text;
    bool until;
    const char* expected;  // nullptr: refused
  } cases[] = {
      {"2026-05-25", false, "2026-05-25T00:00:00.000Z"},
      {"2026-05-25", true, "2026-05-26T00:00:00.000Z"},
      {"2026-12-31", true, "2027-01-01T00:00:00.000Z"},
      {"2028-02-28", true, "2028-02-29T00:00:00.000Z"},
      {"2026-05-25T08:01", false, "2026-05-25T08:01:00.000Z"},
      {"2026-05-25 08:01:02", true, "2026-05-25T08:01:02.000Z"},
      {"2026-05-25T08:01:02.345Z", false, "2026-05-25T08:01:02.345Z"},
      {"2026-02-30", false, nullptr},
      {"2026-05-25T24:00", false, nullptr},
      {"2026-05-25T08:01:02.3", false, nullptr},
      {"yesterday", false, nullptr},
      {"2026-5-25", false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto got = ParseTimeBound(c.text, c.until);
    if (c.expected) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.expected);
    } else {
      EXPECT_FALSE(got);
    }
  }
  EXPECT_EQ(IsoTime(1767173239123), "2025-12-31T09:27:19.123Z");
  EXPECT_EQ(IsoTime(0), "1970-01-01T00:00:00.000Z");
}

TEST(RecordsText, CsvFieldsAsRfc4180) {
  EXPECT_EQ(CsvField("plain 芯片"), "plain 芯片");
  EXPECT_EQ(CsvField("a,b"), "\"a,b\"");
  EXPECT_EQ(CsvField("say \"hi\""), "\"say \"\"hi\"\"\"");
  EXPECT_EQ(CsvField("two\r\nlines"), "\"two\r\nlines\"");
}

// A field a record does not have is null in JSON, never a number that could pass for
// one (serial number 0, result code 0 "操作成功！").
TEST(RecordsText, JsonGivesNullForWhatARecordDoesNotHave) {
  StoredRecord timedOut = Make("k1", "2026-05-25T08:00:00.000Z", "line-1", RecordResult::TimedOut);
  StoredRecord full = Make("k2", "2026-05-25T08:00:01.000Z", "line-1", RecordResult::Ok);
  full.record.serialNumber = 0;
  full.record.chipUid = "00112233445566778899AABB";
  struct Case {
    const StoredRecord* record;
    std::vector<const char*> fields;
  } cases[] = {
      {&timedOut, {"\"serial_number\": null,", "\"chip_uid\": null,", "\"result_code\": null,"}},
      {&full,
       {"\"serial_number\": 0,", "\"chip_uid\": \"00112233445566778899AABB\",", "\"result_code\": 0,"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.record->key);
    const std::string json = RecordsJson({*c.record});
    for (const char* field : c.fields) EXPECT_NE(json.find(field), std::string::npos) << field << "\n" << json;
  }
}

TEST(RecordsText, LocationsAndPasswords) {
  struct Case {
    const char* configured;
    bool server;
    const char* shown;
    const char* password;
  } cases[] = {
      {"", false, "/w/records.sqlite", ""},
      {"/data/line.sqlite", false, "/data/line.sqlite", ""},
      {"postgresql://db.line/records", true, "postgresql://db.line/records", ""},
      {"postgresql://vx:s3cr%40t@db.line:5433/records", true, "postgresql://vx@db.line:5433/records", "s3cr%40t"},
      {"postgres://vx@/records?host=/run/pg&password=pw&port=5433", true, "postgres://vx@/records?host=/run/pg&port=5433",
       "pw"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    StoreLocation where = ResolveLocation(c.configured, "/w");
    EXPECT_EQ(where.server, c.server);
    EXPECT_EQ(where.shown, c.shown);
    EXPECT_EQ(where.password, c.password);
    EXPECT_EQ(where.sqlitePath, c.server || !*c.configured ? "/w/records.sqlite" : c.configured);
  }
  EXPECT_EQ(Redacted("password s3cr%40t or s3cr@t", "s3cr%40t"), "password *** or ***");
}

// Retries after 20 ms, so that a test sees a store's return at once.
WriterSettings Quick(const std::string& station) {
  WriterSettings s;
  s.station = station;
  s.retryDelay = std::chrono::milliseconds(20);
  return s;
}

ChipRecord Chip(int n) {
  ChipRecord r;
  r.timeUtcMs = 1767173239000 + n;
  r.channel = 1 + n % 4;
  r.command = "standalone";
  r.chip = "AT32F421C4T7";
  r.resultCode = 6;
  r.resultText = "Successed !";
  return r;
}

TEST_F(RecordsTest, WriterToldOnceWhileTheStoreIsMissingThenStoresEverything) {
  StoreLocation where = ResolveLocation("", (dir / "not-yet").string());
  RecordWriter writer(where, Quick("line-1"));
  for (int n = 0; n < 5; ++n) writer.submit(Chip(n));
  writer.flush();
  writer.flush();
  auto notices = writer.takeNotices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].text, "Records: SQLite " + where.sqlitePath);
  EXPECT_FALSE(notices[0].failure);
  EXPECT_TRUE(notices[1].failure);
  EXPECT_NE(notices[1].text.find("unable to open database file"), std::string::npos) << notices[1].text;
  EXPECT_TRUE(writer.failed());

  fs::create_directories(dir / "not-yet");
  for (int n = 5; n < 8; ++n) writer.submit(Chip(n));
  writer.flush();
  notices = writer.takeNotices();
  ASSERT_EQ(notices.size(), 1u);
  EXPECT_EQ(notices[0].text, "Records: " + where.sqlitePath + " stores again");

  SqliteStore reader(where.sqlitePath, SqliteStore::Access::Read);
  ASSERT_EQ(reader.open(), "");
  std::vector<StoredRecord> out;
  ASSERT_EQ(reader.query({}, out), "");
  ASSERT_EQ(out.size(), 8u);
  for (int n = 0; n < 8; ++n) {
    EXPECT_EQ(out[static_cast<std::size_t>(n)].time, IsoTime(Chip(n).timeUtcMs));
    EXPECT_EQ(out[static_cast<std::size_t>(n)].station, "line-1");
    EXPECT_EQ(out[static_cast<std::size_t>(n)].key.size(), 32u);
  }
  EXPECT_NE(out[0].key, out[1].key);
}

TEST_F(RecordsTest, AServerThatDoesNotAnswerIsToldOnceAtStartWithoutItsPassword) {
  const std::string socketDir = (dir / "no-server").string();
  StoreLocation where =
      ResolveLocation("postgresql://vx:hunter2@/records?host=" + socketDir + "&port=5", dir.string());
  RecordWriter writer(where, Quick("line-1"));
  writer.flush();
  auto notices = writer.takeNotices();
  ASSERT_EQ(notices.size(), 2u);
  EXPECT_EQ(notices[0].text, "Records: PostgreSQL postgresql://vx@/records?host=" + socketDir +
                                 "&port=5, waiting in " + file() + " while it does not answer");
  EXPECT_TRUE(notices[1].failure);
  EXPECT_NE(notices[1].text.find("does not take records: postgresql://vx@/records?host=" + socketDir +
                                 "&port=5: cannot connect: "),
            std::string::npos)
      << notices[1].text;
  EXPECT_NE(notices[1].text.find(socketDir + "/.s.PGSQL.5"), std::string::npos) << notices[1].text;
  for (int n = 0; n < 3; ++n) writer.submit(Chip(n));
  writer.flush();
  writer.flush();
  const auto later = writer.takeNotices();
  EXPECT_TRUE(later.empty()) << later.front().text;
  for (const RecordNotice& n : notices) EXPECT_EQ(n.text.find("hunter2"), std::string::npos) << n.text;

  SqliteStore outbox(file(), SqliteStore::Access::Read);
  ASSERT_EQ(outbox.open(), "");
  std::vector<StoredRecord> waiting;
  ASSERT_EQ(outbox.pending(where.shown, 100, waiting), "");
  EXPECT_EQ(waiting.size(), 3u);
}

// A server that takes the connection and never answers (a stopped host, a hung
// server): the run's end waits for it only as long as the exit wait, then says what
// waits in the file, and gives up the call in progress.
TEST_F(RecordsTest, AtTheEndASilentServerIsWaitedForBrieflyAndTheWaitingRecordsAreSaid) {
  const int listener = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string socketPath = (dir / ".s.PGSQL.5999").string();
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socketPath.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 8), 0);  // connections wait in the backlog, unanswered

  const StoreLocation where = ResolveLocation("postgresql:///records?host=" + dir.string() + "&port=5999", dir.string());
  WriterSettings settings = Quick("line-1");
  settings.limits.connectTimeoutS = 60;
  settings.exitWait = std::chrono::milliseconds(300);
  const auto start = std::chrono::steady_clock::now();
  {
    RecordWriter writer(where, settings);
    for (int n = 0; n < 3; ++n) writer.submit(Chip(n));
    writer.finish();
    const auto notices = writer.takeNotices();
    ASSERT_FALSE(notices.empty());
    EXPECT_EQ(notices.back().text, "Records: 3 records wait in " + file() + " for PostgreSQL " + where.shown +
                                       "; the next run in this directory forwards them");
    EXPECT_TRUE(notices.back().failure);
    EXPECT_TRUE(writer.failed());
  }
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "the connection was given up";
  ::close(listener);
  SqliteStore outbox(file(), SqliteStore::Access::Read);
  ASSERT_EQ(outbox.open(), "");
  std::vector<StoredRecord> waiting;
  ASSERT_EQ(outbox.pending(where.shown, 100, waiting), "");
  EXPECT_EQ(waiting.size(), 3u);
}

TEST(RecordsDigest, Sha256OfTheBytes) {
  RecordWriter writer(ResolveLocation("", fs::temp_directory_path().string() + "/vx-no-such-dir"), Quick("s"));
  EXPECT_EQ(writer.sha256Hex({'a', 'b', 'c'}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(writer.sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace vx::records
