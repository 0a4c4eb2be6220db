// The records store in SQLite, the writer thread in front of it, and the texts of
// `vexlonart-cli records`.
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <optional>

#include <filesystem>
#include <fstream>
#include <thread>

#include "records/format.h"
#include "records/location.h"
#include "records/sqlite_store.h"
#include "records/writer.h"
#include "tests/cli/pg_server.h"
#include "tests/objfile/sync_probe.h"

// The tables of cases name only the fields a case sets.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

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
  // How many records wait in the station's file for that server.
  static std::size_t WaitingInFile(const StoreLocation& where) {
    SqliteStore outbox(where.sqlitePath, SqliteStore::Access::Read);
    std::vector<StoredRecord> waiting;
    if (!outbox.open().empty() || !outbox.pending(where.serverKey, 1000, waiting).empty()) return 0;
    return waiting.size();
  }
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
  a.id = got.id;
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

TEST_F(RecordsTest, FiltersAndLookups) {
  SqliteStore store(file());
  ASSERT_EQ(store.open(), "");
  std::vector<StoredRecord> batch = {Make("1", "2026-05-24T23:59:59.999Z", "line-1", RecordResult::Ok),
                                     Make("2", "2026-05-25T00:00:00.000Z", "line-1", RecordResult::Failed),
                                     Make("3", "2026-05-25T10:00:00.000Z", "line-1", RecordResult::Ok),
                                     Make("4", "2026-05-25T11:00:00.000Z", "line-2", RecordResult::TimedOut),
                                     Make("5", "2026-05-25T12:00:00.000Z", "line-1", RecordResult::Ok, "AT32F403ACGU7"),
                                     Make("6", "2026-05-25T13:00:00.000Z", "line-1", RecordResult::Ok, "AT32F421C4T7",
                                          "download")};
  batch[2].record.serialNumber = 4000000001u;
  batch[3].record.chipUid = "00112233445566778899AABB";
  batch[4].lot = "L-42";
  batch[4].operatorName = "Ann";
  // Arrival order differs from time order: the last to arrive happened first.
  batch.push_back(Make("7", "2026-05-20T08:00:00.000Z", "line-3", RecordResult::Ok));
  ASSERT_EQ(store.insert(batch), "");
  auto utc = [](const char* text, bool until) { return *ParseTimeBound(text, until, true); };
  struct Case {
    const char* what;
    Filter filter;
    std::vector<std::string> keys;
  } cases[] = {
      {"all, in time order", {}, {"7", "1", "2", "3", "4", "5", "6"}},
      {"since a day", {.since = utc("2026-05-25", false)}, {"2", "3", "4", "5", "6"}},
      {"until a day: the whole day", {.until = utc("2026-05-24", true)}, {"7", "1"}},
      {"a span", {.since = utc("2026-05-25T10:00", false), .until = utc("2026-05-25T12:00", false)}, {"3", "4"}},
      {"station", {.station = "line-2"}, {"4"}},
      {"result", {.result = "timed out"}, {"4"}},
      {"station and result", {.station = "line-1", .result = "failed"}, {"2"}},
      {"injection is a text like any", {.station = "'; DROP TABLE records; --"}, {}},
      {"serial number", {.serial = "4000000001"}, {"3"}},
      {"chip ID", {.chipUid = "00112233445566778899AABB"}, {"4"}},
      {"lot and operator", {.lot = "L-42", .operatorName = "Ann"}, {"5"}},
      {"after an arrival number, in arrival order", {.after = 4}, {"5", "6", "7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<StoredRecord> out;
    ASSERT_EQ(store.query(c.filter, out), "");
    std::vector<std::string> keys;
    for (const StoredRecord& r : out) keys.push_back(r.key);
    EXPECT_EQ(keys, c.keys);
  }
}

TEST_F(RecordsTest, SummaryCountsChipsOnTheStationsDayAndListsTheOtherCommandsApart) {
  SqliteStore store(file());
  ASSERT_EQ(store.open(), "");
  std::vector<StoredRecord> batch;
  // A UTC+8 shift: 00:30 local on the 25th is 16:30 UTC on the 24th.
  auto add = [&](const std::string& time, RecordResult result, const std::string& command, int channel,
                 std::optional<int> offset = 480) {
    StoredRecord r = Make(std::to_string(batch.size()), time, "line-1", result, "AT32F421C4T7", command);
    r.record.channel = channel;
    if (result == RecordResult::Failed) r.record.resultCode = channel == 3 ? 49 : 21;
    r.utcOffsetMin = offset;
    batch.push_back(r);
  };
  add("2026-05-24T16:30:00.000Z", RecordResult::Ok, "auto", 1);
  add("2026-05-24T16:31:00.000Z", RecordResult::Ok, "auto", 2);
  add("2026-05-24T16:32:00.000Z", RecordResult::Failed, "auto", 3);
  for (int n = 1; n <= 3; ++n) add("2026-05-24T16:40:00.000Z", RecordResult::Ok, "read-chip-id", n);
  add("2026-05-24T16:50:00.000Z", RecordResult::Failed, "blank-check", 1);
  add("2026-05-25T03:00:00.000Z", RecordResult::Ok, "standalone", 2);
  add("2026-05-24T10:00:00.000Z", RecordResult::Ok, "program", 4, std::nullopt);  // from before offsets were kept
  ASSERT_EQ(store.insert(batch), "");
  struct Case {
    const char* what;
    SummaryAsk ask;
    const char* csv;
  } cases[] = {
      {"the stations' local days",
       {.fallbackOffsetMin = 0},
       "day,station,chip,kind,ok,ng,yield\r\n"
       "2026-05-24,line-1,AT32F421C4T7,chips,1,0,100.0\r\n"
       "2026-05-25,line-1,AT32F421C4T7,chips,3,1,75.0\r\n"
       "2026-05-25,line-1,AT32F421C4T7,blank-check,0,1,\r\n"
       "2026-05-25,line-1,AT32F421C4T7,read-chip-id,3,0,\r\n"},
      {"UTC days",
       {.utc = true},
       "day,station,chip,kind,ok,ng,yield\r\n"
       "2026-05-24,line-1,AT32F421C4T7,chips,3,1,75.0\r\n"
       "2026-05-24,line-1,AT32F421C4T7,blank-check,0,1,\r\n"
       "2026-05-24,line-1,AT32F421C4T7,read-chip-id,3,0,\r\n"
       "2026-05-25,line-1,AT32F421C4T7,chips,1,0,100.0\r\n"},
      {"NG by socket",
       {.filter = {.until = "2026-05-24T23:59:59.999Z"}, .by = Breakdown::Channel, .fallbackOffsetMin = 480},
       "day,station,chip,channel,kind,ok,ng,yield\r\n"
       "2026-05-24,line-1,AT32F421C4T7,4,chips,1,0,100.0\r\n"
       "2026-05-25,line-1,AT32F421C4T7,1,chips,1,0,100.0\r\n"
       "2026-05-25,line-1,AT32F421C4T7,1,blank-check,0,1,\r\n"
       "2026-05-25,line-1,AT32F421C4T7,1,read-chip-id,1,0,\r\n"
       "2026-05-25,line-1,AT32F421C4T7,2,chips,1,0,100.0\r\n"
       "2026-05-25,line-1,AT32F421C4T7,2,read-chip-id,1,0,\r\n"
       "2026-05-25,line-1,AT32F421C4T7,3,chips,0,1,0.0\r\n"
       "2026-05-25,line-1,AT32F421C4T7,3,read-chip-id,1,0,\r\n"},
      {"NG by result code",
       {.filter = {.result = "failed"}, .by = Breakdown::Code},
       "day,station,chip,result_code,kind,ok,ng,yield\r\n"
       "2026-05-25,line-1,AT32F421C4T7,21,blank-check,0,1,\r\n"
       "2026-05-25,line-1,AT32F421C4T7,49,chips,0,1,0.0\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<SummaryRow> rows;
    ASSERT_EQ(store.summary(c.ask, rows), "");
    EXPECT_EQ(SummaryCsv(rows, c.ask.by), c.csv);
  }
  std::vector<SummaryRow> rows;
  ASSERT_EQ(store.summary({.filter = {.serial = "1"}, .by = Breakdown::Project}, rows), "");
  EXPECT_EQ(SummaryJson(rows, Breakdown::Project), "[]\n");
  ASSERT_EQ(store.summary({.filter = {.station = "line-1", .result = "failed"}, .by = Breakdown::Project}, rows), "");
  EXPECT_EQ(SummaryJson(rows, Breakdown::Project),
            "[\n  {\"day\": \"2026-05-25\", \"station\": \"line-1\", \"chip\": \"AT32F421C4T7\", "
            "\"source_file\": \"/jobs/job, \\\"v2\\\".prj\", \"kind\": \"chips\", \"ok\": 0, \"ng\": 1, \"yield\": 0.0},\n"
            "  {\"day\": \"2026-05-25\", \"station\": \"line-1\", \"chip\": \"AT32F421C4T7\", "
            "\"source_file\": \"/jobs/job, \\\"v2\\\".prj\", \"kind\": \"blank-check\", \"ok\": 0, \"ng\": 1, \"yield\": "
            "null}\n]\n");
}

// A chip is found by its serial number or unique ID from an index, also among
// 100,000 records.
TEST_F(RecordsTest, LookupsUseTheirIndexes) {
  SqliteStore store(file());
  ASSERT_EQ(store.open(), "");
  std::vector<StoredRecord> batch;
  for (int n = 0; n < 100000; ++n) {
    StoredRecord r = Make("k" + std::to_string(n), IsoTime(1767173239000 + n * 1000LL), "line-1", RecordResult::Ok);
    r.record.serialNumber = static_cast<uint32_t>(n);
    char uid[32];
    std::snprintf(uid, sizeof uid, "%024X", n);
    r.record.chipUid = uid;
    batch.push_back(std::move(r));
  }
  ASSERT_EQ(store.insert(batch), "");
  std::vector<StoredRecord> out;
  ASSERT_EQ(store.query({.serial = "76543"}, out), "");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].key, "k76543");
  ASSERT_EQ(store.query({.chipUid = "000000000000000000001F40"}, out), "");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].key, "k8000");

  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(file().c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  for (const auto& [filter, index] : {std::pair<Filter, std::string>{{.serial = "1"}, "records_serial"},
                                      {{.chipUid = "AB"}, "records_chip_uid"},
                                      {{.result = "failed"}, "records_result_time"},
                                      {{.station = "line-1"}, "records_station_time"},
                                      {{.since = "2026-01-01T00:00:00.000Z"}, "records_time"}}) {
    SCOPED_TRACE(index);
    std::vector<std::string> params;
    const std::string sql = "EXPLAIN QUERY PLAN " + QuerySql(filter, Dialect::Sqlite, params);
    sqlite3_stmt* st = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr), SQLITE_OK);
    for (std::size_t i = 0; i < params.size(); ++i)
      sqlite3_bind_text(st, static_cast<int>(i + 1), params[i].c_str(), -1, SQLITE_TRANSIENT);
    std::string plan;
    while (sqlite3_step(st) == SQLITE_ROW) plan += reinterpret_cast<const char*>(sqlite3_column_text(st, 3));
    sqlite3_finalize(st);
    EXPECT_NE(plan.find("USING INDEX " + index), std::string::npos) << plan;
  }
  sqlite3_close(db);
}

// A file of the first schema: its records stay, its forwarding positions (kept per URL
// as written, for some spellings with the password) become one per server.
TEST_F(RecordsTest, AFileOfTheFirstSchemaIsMigrated) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
  auto exec = [&](const std::string& sql) {
    char* message = nullptr;
    const int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
    const std::string why = message ? message : "";
    sqlite3_free(message);
    return rc == SQLITE_OK ? std::string() : why;
  };
  ASSERT_EQ(exec("CREATE TABLE schema_version (version INTEGER NOT NULL); INSERT INTO schema_version VALUES (1)"), "");
  for (const std::string& sql : MigrationStep(0, Dialect::Sqlite)) ASSERT_EQ(exec(sql), "");
  ASSERT_EQ(exec("CREATE TABLE forward_state (target TEXT PRIMARY KEY, last_id INTEGER NOT NULL);"
                 "INSERT INTO forward_state VALUES ('postgresql://vx:pa?ss@db.line/records', 5), "
                 "('postgresql://vx@DB.line:5432/records?connect_timeout=5', 3), ('postgresql://other/x', 7)"),
            "");
  for (int n = 1; n <= 8; ++n)
    ASSERT_EQ(exec("INSERT INTO records (record_key, time, station, channel, port, programmer, command, chip, "
                   "chip_series, chip_index, source_file, source_sha256, image_crc, image_sum, result, result_text, "
                   "duration_ms) VALUES ('k" + std::to_string(n) +
                   "', '2026-05-25T08:00:00.000Z', 'line-1', 1, 'sim1', 'p', 'auto', 'AT32F421C4T7', 88, 0, '/j.prj', "
                   "'aa', 1, 2, 'ok', 'x', 5)"),
              "");
  sqlite3_close(db);

  {
    SqliteStore reader(file(), SqliteStore::Access::Read);  // brings it up to date: the file may be written
    ASSERT_EQ(reader.open(), "");
    std::vector<StoredRecord> out;
    ASSERT_EQ(reader.query({}, out), "");
    ASSERT_EQ(out.size(), 8u);
    EXPECT_EQ(out[0].lot, "");
    EXPECT_FALSE(out[0].utcOffsetMin);
  }
  SqliteStore store(file(), SqliteStore::Access::Attach);
  ASSERT_EQ(store.open(), "");
  int64_t waiting = 0;
  for (const auto& [url, count] : {std::pair<const char*, int64_t>{"postgresql://vx:other@db.line/records", 5},
                                   {"postgresql://other:5432/x", 1}}) {
    SCOPED_TRACE(url);
    ASSERT_EQ(store.waitingCount(ResolveLocation(url, "").serverKey, waiting), "");
    EXPECT_EQ(waiting, count) << "the least of the spellings of one server";
  }
  store.close();
  ASSERT_EQ(sqlite3_open(file().c_str(), &db), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM sqlite_master WHERE name = 'forward_state'", -1, &st, nullptr),
            SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  // Not a trace of the password is left in the file.
  std::string bytes;
  for (const std::string& part : {file(), file() + "-wal"}) {
    std::ifstream in(part, std::ios::binary);
    bytes += std::string(std::istreambuf_iterator<char>(in), {});
  }
  EXPECT_NE(bytes.find("/j.prj"), std::string::npos) << "the check sees the texts the file holds";
  EXPECT_EQ(bytes.find("pa?ss"), std::string::npos);
}

// What the server holds goes from the file after the keeping days; what it does not
// hold (never forwarded, from before it was named, set aside) stays.
TEST_F(RecordsTest, PruningTakesOnlyWhatTheServerHolds) {
  SqliteStore store(file());
  ASSERT_EQ(store.open(), "");
  auto record = [](int n) {
    return Make("k" + std::to_string(n), n <= 8 ? "2026-01-01T08:00:00.000Z" : "2026-05-25T08:00:00.000Z", "line-1",
                RecordResult::Ok);
  };
  ASSERT_EQ(store.insert({record(1), record(2)}), "");
  ASSERT_EQ(store.startForwarding("db:5432/records"), "");  // starts after 1 and 2
  std::vector<StoredRecord> later;
  for (int n = 3; n <= 10; ++n) later.push_back(record(n));
  ASSERT_EQ(store.insert(later), "");
  ASSERT_EQ(store.markForwarded("db:5432/records", 9), "");
  ASSERT_EQ(store.setAside("db:5432/records", 5, "refused", "2026-05-25T09:00:00.000Z"), "");
  int64_t removed = 0, total = 0;
  do {
    ASSERT_EQ(store.prune("db:5432/records", "2026-02-01T00:00:00.000Z", 2, removed), "");
    total += removed;
  } while (removed == 2);
  EXPECT_EQ(total, 5);
  std::vector<StoredRecord> out;
  ASSERT_EQ(store.query({}, out), "");
  std::vector<std::string> keys;
  for (const StoredRecord& r : out) keys.push_back(r.key);
  EXPECT_EQ(keys, (std::vector<std::string>{"k1", "k2", "k5", "k9", "k10"}));
  std::vector<SetAsideRecord> aside;
  ASSERT_EQ(store.setAsideRecords(aside), "");
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside[0].record.key, "k5");
  EXPECT_EQ(aside[0].reason, "refused");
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
    auto got = ParseTimeBound(c.text, c.until, true);
    if (c.expected) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, c.expected);
    } else {
      EXPECT_FALSE(got);
    }
  }
  EXPECT_EQ(IsoTime(1767173239123), "2025-12-31T09:27:19.123Z");
  EXPECT_EQ(IsoTime(0), "1970-01-01T00:00:00.000Z");

  // Without a Z a time is the station's local time.
  const char* zone = std::getenv("TZ");
  const std::string saved = zone ? zone : "";
  ::setenv("TZ", "CST-8", 1);  // UTC+8, as POSIX writes it: no zone files needed
  ::tzset();
  EXPECT_EQ(ParseTimeBound("2026-05-25", false), "2026-05-24T16:00:00.000Z");
  EXPECT_EQ(ParseTimeBound("2026-05-25", true), "2026-05-25T16:00:00.000Z");
  EXPECT_EQ(ParseTimeBound("2026-05-25T08:00", false), "2026-05-25T00:00:00.000Z");
  EXPECT_EQ(ParseTimeBound("2026-05-25T08:00Z", false), "2026-05-25T08:00:00.000Z");
  EXPECT_EQ(ParseTimeBound("2026-05-25", false, true), "2026-05-25T00:00:00.000Z");
  if (zone)
    ::setenv("TZ", saved.c_str(), 1);
  else
    ::unsetenv("TZ");
  ::tzset();
}

// The checks that --serial, --chip-id and the line page's search share.
TEST(RecordsText, SerialNumbersAndChipIdsAreCheckedAsTheOperatorWritesThem) {
  struct Case {
    std::string text;
    std::optional<std::string> serial, chipId;
  };
  for (const Case& c : std::vector<Case>{
           {"0", "0", std::nullopt},
           {"007", "007", std::nullopt},  // as typed
           {"4294967295", "4294967295", std::nullopt},
           {"4294967296", std::nullopt, std::nullopt},
           {"00000000001", std::nullopt, std::nullopt},
           {"12x", std::nullopt, std::nullopt},
           {" 17", std::nullopt, std::nullopt},
           {"", std::nullopt, std::nullopt},
           {"0x0123456789abcdef01234567", std::nullopt, "0123456789ABCDEF01234567"},
           {"0X0123456789ABCDEF01234567", std::nullopt, "0123456789ABCDEF01234567"},
           {"012345678901234567890123", std::nullopt, "012345678901234567890123"},
           {"0123456789ABCDEF0123456", std::nullopt, std::nullopt},
           {"0123456789ABCDEF012345678", std::nullopt, std::nullopt},
           {"0123456789ABCDEF0123456G", std::nullopt, std::nullopt},
       }) {
    EXPECT_EQ(CheckedSerial(c.text), c.serial) << c.text;
    EXPECT_EQ(CheckedChipId(c.text), c.chipId) << c.text;
  }
}

TEST(RecordsText, TextsBecomeValidUtf8WithTheOddBytesKeptVisibly) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"job.prj", "job.prj"},
      {"芯片 ✓ 𝄞", "芯片 ✓ 𝄞"},
      {"/jobs/\xB9\xA4.prj", "/jobs/\\xB9\\xA4.prj"},  // GBK bytes
      {std::string("a\0b", 3), "a\\x00b"},
      {"\xC0\xAF", "\\xC0\\xAF"},            // an overlong '/'
      {"\xED\xA0\x80", "\\xED\\xA0\\x80"},  // a UTF-16 surrogate
      {"\xF4\x90\x80\x80", "\\xF4\\x90\\x80\\x80"},  // past U+10FFFF
      {"\xE8\x8A", "\\xE8\\x8A"},            // cut short
      {"ok\xE8\x8A\xAF!", "ok芯!"},
  };
  for (const Case& c : cases) EXPECT_EQ(ValidUtf8(c.in), c.out) << c.in;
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

TEST(RecordsText, LocationsPasswordsAndServerKeys) {
  struct Case {
    const char* configured;
    const char* shown;
    const char* key;       // nullptr: a SQLite file; "": the URL cannot be used
    const char* secret;    // what must never be shown
  } cases[] = {
      {"", "/w/records.sqlite", nullptr, ""},
      {"/data/line.sqlite", "/data/line.sqlite", nullptr, ""},
      {"postgresql://db.line/records", "postgresql://db.line/records", "db.line:5432/records", ""},
      {"postgresql://vx:s3cr%40t@DB.line:5433/records", "postgresql://vx@DB.line:5433/records", "db.line:5433/records",
       "s3cr@t"},
      {"postgres://vx@/records?host=/run/pg&password=pw&port=5433", "postgres://vx@/records?host=/run/pg&port=5433",
       "/run/pg:5433/records", "pw"},
      // libpq reads a bare ? or # as part of the password.
      {"postgresql://vx:pa?ss#w@db/records", "postgresql://vx@db/records", "db:5432/records", "pa?ss#w"},
      {"postgresql://vx:pa%3Fss%23w%40x%2Fy@db/records?connect_timeout=5", "postgresql://vx@db/records?connect_timeout=5",
       "db:5432/records", "pa?ss#w@x/y"},
      {"postgresql://vx:one@db:5432/records?application_name=x&pass%77ord=two",
       "postgresql://vx@db:5432/records?application_name=x", "db:5432/records", "two"},
      {"postgresql://h1,H2:5433/db", "postgresql://h1,H2:5433/db", "h1:5432,h2:5433/db", ""},
      // A bare @ or / in the password: libpq would take part of it for the host or the
      // database; such a URL is refused, without a piece of the password.
      {"postgresql://vx:pa@ss@db/records", "postgresql://vx@db/records", "", "pa@ss"},
      {"postgresql://vx:pa/ss@db/records", "postgresql://vx@db/records", "", "pa/ss"},
      {"postgresql://db/records?no_such_setting=1", "postgresql://db/records?no_such_setting=1", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.configured);
    StoreLocation where = ResolveLocation(c.configured, "/w");
    EXPECT_EQ(where.server, c.key != nullptr);
    EXPECT_EQ(where.shown, c.shown);
    EXPECT_EQ(where.sqlitePath, c.key || !*c.configured ? "/w/records.sqlite" : c.configured);
    if (!c.key) continue;
    EXPECT_EQ(where.serverKey, c.key);
    EXPECT_EQ(where.problem.empty(), *c.key != 0) << where.problem;
    if (*c.secret) {
      EXPECT_EQ(Redacted(std::string("at ") + c.secret + " and " + c.configured, where.secrets).find(c.secret),
                std::string::npos);
      EXPECT_EQ(where.problem.find(c.secret), std::string::npos) << where.problem;
    }
  }
  EXPECT_EQ(Redacted("one, two", ResolveLocation("postgresql://vx:one@db/records?password=two", "/w").secrets),
            "***, ***")
      << "both passwords, also the one libpq does not use";
}

// Retries after 20 ms, so that a test sees a store's return at once.
WriterSettings Quick(const std::string& station) {
  WriterSettings s(station);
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
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].text, "Records: SQLite " + where.sqlitePath);
  EXPECT_FALSE(notices[0].failure);
  EXPECT_EQ(notices[1].text, "Records: station line-1");
  EXPECT_TRUE(notices[2].failure);
  EXPECT_NE(notices[2].text.find("unable to open database file"), std::string::npos) << notices[2].text;
  EXPECT_TRUE(writer.failed());
  EXPECT_NE(writer.startProblem().find("unable to open database file"), std::string::npos);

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

// Records handed over faster than the file takes them (more than the writer's ring
// holds) are all stored, in the order they came.
TEST_F(RecordsTest, ABurstOfRecordsIsStoredWholeAndInOrder) {
  RecordWriter writer(ResolveLocation("", dir.string()), Quick("line-1"));
  constexpr int kCount = 5000;
  for (int n = 0; n < kCount; ++n) writer.submit(Chip(n));
  writer.flush();
  SqliteStore reader(file(), SqliteStore::Access::Read);
  ASSERT_EQ(reader.open(), "");
  std::vector<StoredRecord> out;
  ASSERT_EQ(reader.query({.after = 0}, out), "");  // in the order of arrival in the file
  ASSERT_EQ(out.size(), static_cast<std::size_t>(kCount));
  for (int n = 0; n < kCount; ++n) ASSERT_EQ(out[static_cast<std::size_t>(n)].time, IsoTime(Chip(n).timeUtcMs)) << n;
}

TEST_F(RecordsTest, TheWriterStampsEveryRecordWithStationLotOperatorAndOffset) {
  WriterSettings settings = Quick("line-1");
  settings.identity.lot = "L-\xB9";
  settings.identity.operatorName = "Ann";
  RecordWriter writer(ResolveLocation("", dir.string()), settings);
  ChipRecord chip = Chip(0);
  chip.sourceFile = "/jobs/\xB9\xA4.prj";
  writer.submit(chip);
  writer.flush();
  SqliteStore reader(file(), SqliteStore::Access::Read);
  ASSERT_EQ(reader.open(), "");
  std::vector<StoredRecord> out;
  ASSERT_EQ(reader.query({}, out), "");
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].station, "line-1");
  EXPECT_EQ(out[0].lot, "L-\\xB9");
  EXPECT_EQ(out[0].operatorName, "Ann");
  EXPECT_EQ(out[0].record.sourceFile, "/jobs/\\xB9\\xA4.prj");
  const std::time_t t = static_cast<std::time_t>(chip.timeUtcMs / 1000);
  std::tm tm{};
  localtime_r(&t, &tm);
  EXPECT_EQ(out[0].utcOffsetMin, static_cast<int>(tm.tm_gmtoff / 60));
  const auto notices = writer.takeNotices();
  ASSERT_GE(notices.size(), 2u);
  EXPECT_EQ(notices[1].text, "Records: station line-1, lot L-\xB9, operator Ann");
}

// Records that waited in memory because the file could not be opened go into it once
// it can be, and to the server too: the server's position in the file is set before
// the first of them goes in.
TEST_F(RecordsTest, RecordsThatWaitedInMemoryReachTheFileAndANewServer) {
  testing::PgServer pg;
  ASSERT_EQ(pg.init((dir / "pg").string()), "") << "this test needs a real PostgreSQL server";
  ASSERT_EQ(pg.start(), "");
  const StoreLocation where = ResolveLocation(pg.url("x"), (dir / "not-yet").string());
  {
    RecordWriter writer(where, Quick("line-1"));
    for (int n = 0; n < 5; ++n) writer.submit(Chip(n));
    writer.flush();
    fs::create_directories(dir / "not-yet");
    for (int n = 5; n < 8; ++n) writer.submit(Chip(n));
    writer.flush();
    writer.flush();
    writer.finish();
    EXPECT_EQ(writer.waitingForServer(), 0);
  }
  PgStore server(where, {}, false);
  ASSERT_EQ(server.open(), "");
  std::vector<StoredRecord> out;
  ASSERT_EQ(server.query({}, out), "");
  EXPECT_EQ(out.size(), 8u);
  SqliteStore local(where.sqlitePath, SqliteStore::Access::Read);
  ASSERT_EQ(local.open(), "");
  ASSERT_EQ(local.query({}, out), "");
  EXPECT_EQ(out.size(), 8u);
}

TEST_F(RecordsTest, AServerThatDoesNotAnswerIsToldOnceAtStartWithoutItsPassword) {
  const std::string socketDir = (dir / "no-server").string();
  StoreLocation where =
      ResolveLocation("postgresql://vx:hunter2@/records?host=" + socketDir + "&port=5", dir.string());
  RecordWriter writer(where, Quick("line-1"));
  writer.flush();
  auto notices = writer.takeNotices();
  ASSERT_EQ(notices.size(), 3u);
  EXPECT_EQ(notices[0].text, "Records: PostgreSQL postgresql://vx@/records?host=" + socketDir +
                                 "&port=5, waiting in " + file() + " while it does not answer");
  EXPECT_TRUE(notices[2].failure);
  EXPECT_NE(notices[2].text.find("does not take records: postgresql://vx@/records?host=" + socketDir +
                                 "&port=5: cannot connect: "),
            std::string::npos)
      << notices[2].text;
  EXPECT_NE(notices[2].text.find(socketDir + "/.s.PGSQL.5"), std::string::npos) << notices[2].text;
  EXPECT_EQ(writer.startProblem(), "");
  for (int n = 0; n < 3; ++n) writer.submit(Chip(n));
  writer.flush();
  writer.flush();
  const auto later = writer.takeNotices();
  EXPECT_TRUE(later.empty()) << later.front().text;
  for (const RecordNotice& n : notices) EXPECT_EQ(n.text.find("hunter2"), std::string::npos) << n.text;
  EXPECT_EQ(WaitingInFile(where), 3u);
}

// A server that takes the connection and never answers (a stopped host, a hung
// server): the run's end waits for it only as long as the exit wait, then says what
// waits in the file, and gives up the call in progress.
TEST_F(RecordsTest, AtTheEndASilentServerIsWaitedForBrieflyAndTheWaitingRecordsAreSaid) {
  testing::SilentServer silent;
  ASSERT_EQ(silent.start(dir.string(), 5999), "");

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
  EXPECT_EQ(WaitingInFile(where), 3u);
}

TEST(RecordsDigest, Sha256OfTheBytes) {
  RecordWriter writer(ResolveLocation("", fs::temp_directory_path().string() + "/vx-no-such-dir"), Quick("s"));
  EXPECT_EQ(writer.sha256Hex({'a', 'b', 'c'}), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(writer.sha256Hex({}), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

}  // namespace
}  // namespace vx::records
