// The line page's figures from the records: the same day and counts as the summary,
// the trailing NG run of a socket, the NG codes, the hours, and the search's input.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>

#include "line_data.h"
#include "link/protocol.h"
#include "records/sqlite_store.h"

namespace vx::line {
namespace {

namespace fs = std::filesystem;

struct Chip {
  std::string time;  // UTC
  std::string station;
  int channel;
  const char* result;  // ok, failed, timed out
  std::optional<int> code;
  std::string command = "auto";
  std::optional<int> offset = 480;
};

records::StoredRecord Make(const Chip& c, int n) {
  records::StoredRecord s;
  s.key = "k" + std::to_string(n);
  s.time = c.time;
  s.station = c.station;
  s.utcOffsetMin = c.offset;
  ChipRecord& r = s.record;
  r.channel = c.channel;
  r.port = "sim" + std::to_string(c.channel);
  r.programmer = "VexlonMG-4 sim V1.0";
  r.command = c.command;
  r.chip = "AT32F421C4T7";
  r.sourceFile = "/line/job.prj";
  r.sourceSha256 = std::string(64, 'a');
  r.result = std::string(c.result) == "ok" ? RecordResult::Ok
             : std::string(c.result) == "failed" ? RecordResult::Failed
                                                 : RecordResult::TimedOut;
  r.resultCode = c.code;
  r.resultText = c.code ? "text " + std::to_string(*c.code) : "操作超时！";
  r.serialNumber = static_cast<uint32_t>(4000000000u + n);
  return s;
}

class LineDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = fs::temp_directory_path() / ("vx-line-" + std::to_string(::getpid()) + ".sqlite");
    fs::remove(path);
    // This machine at UTC+8; "now" is 2026-12-31 15:00 there.
    setenv("TZ", "UTC-8", 1);
    tzset();
    std::tm tm{};
    tm.tm_year = 126;
    tm.tm_mon = 11;
    tm.tm_mday = 31;
    tm.tm_hour = 7;
    today = TodayAt(timegm(&tm));
  }
  void TearDown() override {
    fs::remove(path);
    fs::remove(path.string() + "-wal");
    fs::remove(path.string() + "-shm");
  }
  void Store(const std::vector<Chip>& chips) {
    records::SqliteStore writer(path.string());
    ASSERT_EQ(writer.open(), "");
    std::vector<records::StoredRecord> batch;
    for (const Chip& c : chips) batch.push_back(Make(c, stored++));
    ASSERT_EQ(writer.insert(batch), "");
  }
  int stored = 0;
  Snapshot Read(int alarm, Language language = Language::Chinese) {
    records::SqliteStore reader(path.string(), records::SqliteStore::Access::Read);
    EXPECT_EQ(reader.open(), "");
    Snapshot s;
    EXPECT_EQ(ReadSnapshot(reader, records::Dialect::Sqlite, today, alarm, language, s), "");
    return s;
  }
  std::vector<records::SummaryRow> Summary(records::Breakdown by) {
    records::SqliteStore reader(path.string(), records::SqliteStore::Access::Read);
    EXPECT_EQ(reader.open(), "");
    records::SummaryAsk ask;
    ask.by = by;
    ask.fallbackOffsetMin = today.fallbackOffsetMin;
    std::vector<records::SummaryRow> rows;
    EXPECT_EQ(reader.summary(ask, rows), "");
    return rows;
  }
  fs::path path;
  Today today;
};

TEST_F(LineDataTest, TodayIsTheLocalDayOfThisMachine) {
  EXPECT_EQ(today.day, "2026-12-31");
  EXPECT_EQ(today.fallbackOffsetMin, 480);
  EXPECT_EQ(today.since, "2026-12-30T10:00:00.000Z");
  EXPECT_EQ(today.until, "2027-01-01T12:00:00.000Z");
}

TEST_F(LineDataTest, FiguresAreThoseOfTheSummaryForToday) {
  Store({
      // 2026-12-30T16:30Z is 00:30 on the 31st at UTC+8: today, hour 0.
      {"2026-12-30T16:30:00.000Z", "line-7", 1, "ok", 0},
      // 15:59Z is 23:59 on the 30th at UTC+8: yesterday, whatever its UTC date.
      {"2026-12-30T15:59:00.000Z", "line-7", 1, "failed", 49},
      // A station at UTC-5: 2026-12-31T23:00Z is 18:00 on its 31st.
      {"2026-12-31T23:00:00.000Z", "line-9", 2, "ok", 0, "standalone", -300},
      // No offset of its own: counted on this machine's day (01:00 on the 31st).
      {"2026-12-30T17:00:00.000Z", "line-9", 2, "failed", 21, "program", std::nullopt},
      {"2026-12-31T01:00:00.000Z", "line-7", 2, "failed", 49},
      {"2026-12-31T01:00:01.000Z", "line-7", 2, "timed out", std::nullopt},
      {"2026-12-31T01:00:02.000Z", "line-7", 2, "failed", 49},
      // A read is no chip: neither counted nor the last chip.
      {"2026-12-31T02:00:00.000Z", "line-7", 2, "ok", 0, "read-chip-id"},
      {"2026-12-31T02:00:00.000Z", "line-7", 3, "failed", 16, "erase"},
  });
  const Snapshot s = Read(3);
  EXPECT_EQ(s.day, "2026-12-31");
  std::map<std::string, std::pair<int64_t, int64_t>> page, summary;
  std::map<std::pair<std::string, int>, std::pair<int64_t, int64_t>> pageSockets, summarySockets;
  for (const Station& st : s.stations) {
    page[st.name] = {st.ok, st.ng};
    for (const Socket& so : st.sockets) pageSockets[{st.name, so.channel}] = {so.ok, so.ng};
  }
  for (const auto& r : Summary(records::Breakdown::None))
    if (r.day == s.day && r.kind == "chips") summary[r.station] = {summary[r.station].first + r.ok, summary[r.station].second + r.ng};
  for (const auto& r : Summary(records::Breakdown::Channel))
    if (r.day == s.day && r.kind == "chips") summarySockets[{r.station, std::stoi(r.by)}] = {r.ok, r.ng};
  EXPECT_EQ(page, summary);
  EXPECT_EQ(pageSockets, summarySockets);
  EXPECT_EQ(page["line-7"], std::make_pair(int64_t{1}, int64_t{3}));
  EXPECT_EQ(page["line-9"], std::make_pair(int64_t{1}, int64_t{1}));
  EXPECT_EQ(s.hours[0].ok, 1);
  EXPECT_EQ(s.hours[18].ok, 1);  // line-9's own hour
  EXPECT_EQ(s.hours[1].ng, 1);   // no offset: this machine's hour
  EXPECT_EQ(s.hours[9].ng, 3);

  ASSERT_EQ(s.ngCodes.size(), 3u);
  EXPECT_EQ(s.ngCodes[0].code, 49);
  EXPECT_EQ(s.ngCodes[0].count, 2);
  EXPECT_EQ(s.ngCodes[0].text, "数据校验错误！");  // the console's text of the code, not the record's
  EXPECT_EQ(Read(3, Language::English).ngCodes[0].text, ResultText(ResultCode::CompareFailed, Language::English));
  const auto none = std::find_if(s.ngCodes.begin(), s.ngCodes.end(), [](const CodeCount& c) { return !c.code; });
  ASSERT_NE(none, s.ngCodes.end());
  EXPECT_EQ(none->result, "timed out");
  EXPECT_EQ(none->text, "操作超时！");

  const Socket& worn = s.stations[0].sockets[1];
  EXPECT_EQ(worn.channel, 2);
  EXPECT_EQ(worn.ngRun, 3);  // a socket without an OK today: all its NG chips
  EXPECT_TRUE(worn.failing);
  EXPECT_EQ(worn.last.time, "2026-12-31T01:00:02.000Z");
  EXPECT_EQ(worn.last.code, 49);
  EXPECT_FALSE(Read(4).stations[0].sockets[1].failing);
  EXPECT_FALSE(Read(0).stations[0].sockets[1].failing);
}

TEST_F(LineDataTest, AnOkEndsTheRun) {
  Store({
      {"2026-12-31T01:00:00.000Z", "line-7", 1, "failed", 49},
      {"2026-12-31T01:00:01.000Z", "line-7", 1, "failed", 49},
      {"2026-12-31T01:00:02.000Z", "line-7", 1, "ok", 0},
      {"2026-12-31T01:00:03.000Z", "line-7", 1, "failed", 49},
      {"2026-12-31T01:00:04.000Z", "line-7", 1, "timed out", std::nullopt},
      // The other socket's OK ends no run of this one.
      {"2026-12-31T01:00:05.000Z", "line-7", 2, "ok", 0},
      // Arrived last, made before the OK: not in the run.
      {"2026-12-31T01:00:01.500Z", "line-7", 1, "failed", 49},
  });
  const Snapshot s = Read(2);
  const Socket& one = s.stations[0].sockets[0];
  EXPECT_EQ(one.ngRun, 2);
  EXPECT_TRUE(one.failing);
  EXPECT_EQ(one.last.result, "timed out");
  EXPECT_FALSE(one.last.code);
  EXPECT_EQ(s.stations[0].sockets[1].ngRun, 0);
  EXPECT_EQ(s.stations[0].sockets[1].last.result, "ok");
}

// Kept up to date with what arrived since, the tally is what a fresh read gives, also
// with records forwarded late (older than the socket's last chip).
TEST_F(LineDataTest, WhatArrivesLaterIsCountedAsAFreshReadCountsIt) {
  Store({
      {"2026-12-31T01:00:00.000Z", "line-7", 1, "ok", 0},
      {"2026-12-31T01:00:01.000Z", "line-7", 1, "failed", 49},
      {"2026-12-31T01:00:02.000Z", "line-7", 2, "failed", 21},
  });
  records::SqliteStore reader(path.string(), records::SqliteStore::Access::Read);
  ASSERT_EQ(reader.open(), "");
  DayTally tally;
  ASSERT_EQ(tally.update(reader, records::Dialect::Sqlite, today, Language::Chinese), "");
  EXPECT_EQ(SnapshotJson(tally.snapshot(2), "s"), SnapshotJson(Read(2), "s"));
  const std::vector<std::vector<Chip>> batches = {
      {{"2026-12-31T01:00:03.000Z", "line-7", 1, "failed", 49}, {"2026-12-31T01:00:04.000Z", "line-9", 3, "ok", 0}},
      // Late: an NG within socket 1's run, then an OK that ends it before its last two.
      {{"2026-12-31T01:00:01.500Z", "line-7", 1, "failed", 49}},
      {{"2026-12-31T01:00:02.500Z", "line-7", 1, "ok", 6}, {"2026-12-30T12:00:00.000Z", "line-7", 1, "failed", 49}},
      // A late one from yesterday counts nowhere; a time-out ends nothing.
      {{"2026-12-31T01:00:05.000Z", "line-7", 2, "timed out", std::nullopt}},
  };
  for (const auto& batch : batches) {
    Store(batch);
    ASSERT_EQ(tally.update(reader, records::Dialect::Sqlite, today, Language::Chinese), "");
    EXPECT_EQ(SnapshotJson(tally.snapshot(2), "s"), SnapshotJson(Read(2), "s")) << stored;
  }
  const Snapshot s = tally.snapshot(2);
  EXPECT_EQ(s.stations[0].sockets[0].ngRun, 1);
  EXPECT_EQ(s.stations[0].sockets[1].ngRun, 2);
  EXPECT_TRUE(s.stations[0].sockets[1].failing);
}

TEST(LineSearch, TakesASerialNumberOrAChipId) {
  struct Case {
    std::string text, serial, chipUid;
    bool valid;
  };
  for (const Case& c : std::vector<Case>{
           {"4000000001", "4000000001", "", true},
           {" 17 ", "17", "", true},
           {"4294967295", "4294967295", "", true},
           {"4294967296", "", "", false},
           {"0x0123456789abcdef01234567", "", "0123456789ABCDEF01234567", true},
           {"0123456789ABCDEF01234567", "", "0123456789ABCDEF01234567", true},
           {"0123456789ABCDEF0123456", "", "", false},
           {"1' OR '1'='1", "", "", false},
           {"", "", "", false},
       }) {
    std::string why;
    const auto f = SearchFilter(c.text, why);
    ASSERT_EQ(f.has_value(), c.valid) << c.text;
    if (!f) {
      EXPECT_NE(why, "") << c.text;
      continue;
    }
    EXPECT_EQ(f->serial, c.serial) << c.text;
    EXPECT_EQ(f->chipUid, c.chipUid) << c.text;
  }
}

}  // namespace
}  // namespace vx::line
