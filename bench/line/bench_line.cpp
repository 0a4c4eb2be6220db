// The line page's data on a line of 20 stations over one day: about 1,000,000
// records in a PostgreSQL server started for the benchmark (Debian's postgresql),
// read as vexlonart-line reads them (its own query code, its store, a role that may
// only select). Prints, over ROUNDS rounds, min/median/max of
//   - the page's refresh: its query set brought up to date and its JSON, after the
//     20 stations forwarded 20 chips each since the last (goal <= 100 ms),
//   - a search by serial number (a different chip each round; goal <= 10 ms),
//   - beside them, a plain SELECT count(*) of the same day's rows,
//   - and the day read in full, as at start-up and when the day changes.
//   bench_line [ROUNDS] [--records N]
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "line_data.h"
#include "records/location.h"
#include "records/pg_store.h"
#include "tests/cli/pg_server.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

void Print(const char* what, std::vector<double> v, const char* goal) {
  std::sort(v.begin(), v.end());
  std::printf("  %-44s %8.2f %8.2f %8.2f   %s\n", what, v.front(), v[v.size() / 2], v.back(), goal);
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 7;
  long long count = 1000000;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--records" && i + 1 < argc)
      count = std::atoll(argv[++i]);
    else
      rounds = std::max(1, std::atoi(argv[i]));
  }
  const fs::path dir = fs::temp_directory_path() / ("vx-bench-line-" + std::to_string(::getpid()));
  vx::testing::PgServer pg;
  std::string why = pg.init(dir.string());
  if (why.empty()) why = pg.start();
  if (!why.empty()) {
    std::fprintf(stderr, "bench_line: %s\n", why.c_str());
    return 1;
  }
  vx::testing::PgSession dba;
  why = dba.open(pg.url(""));
  if (why.empty()) why = dba.exec("CREATE ROLE line_owner LOGIN; CREATE ROLE line_reader LOGIN");
  if (why.empty()) why = dba.exec("CREATE DATABASE records OWNER line_owner");
  const std::string owner = pg.urlOf("line_owner", "records"), reader = pg.urlOf("line_reader", "records");
  {
    vx::records::PgStore schema(vx::records::ResolveLocation(owner, "/tmp"), {}, true);
    if (why.empty()) why = schema.open();
  }
  vx::testing::PgSession asOwner;
  if (why.empty()) why = asOwner.open(owner);
  if (why.empty()) why = asOwner.exec("GRANT SELECT ON schema_version, records TO line_reader");

  // Today of this machine, its chips spread over the whole day: 20 stations, 4 sockets
  // each, one chip in 50 NG (mostly verification, some not blank), a serial number each.
  const vx::line::Today today = vx::line::TodayAt(std::time(nullptr));
  const std::string fill =
      "INSERT INTO records (record_key, time, station, channel, port, programmer, command, chip, chip_series, "
      "chip_index, source_file, source_sha256, image_crc, image_sum, serial_number, chip_uid, result, result_code, "
      "result_text, duration_ms, lot, operator, utc_offset_min) "
      "SELECT md5(n::text), ($1::date::timestamp - make_interval(mins => $2)) AT TIME ZONE 'UTC' "
      "+ make_interval(secs => n * 86400.0 / ($3 + 1)), "
      "'line-' || (n % 20 + 1), (n / 20) % 4 + 1, 'ttyACM' || ((n / 20) % 4), 'VexlonMG-4 V1.0', 'standalone', "
      "'AT32F421C4T7', 88, 0, '/line/job.prj', repeat('a', 64), 27226, 20653, 4000000000 - n, "
      "CASE WHEN n % 7 = 0 THEN upper(substr(md5('uid' || n), 1, 24)) END, "
      "CASE WHEN n % 50 = 0 THEN 'failed' ELSE 'ok' END, "
      "CASE WHEN n % 50 = 0 THEN (CASE WHEN n % 150 = 0 THEN 21 ELSE 49 END) ELSE 6 END, "
      "CASE WHEN n % 50 = 0 THEN 'Failed : Error=0x31!' ELSE 'Successed!' END, 1800, 'L-42', 'Ann', $2 "
      "FROM generate_series(1, $3) AS n";
  auto t0 = Clock::now();
  if (why.empty()) {
    vx::records::PgStore filler(vx::records::ResolveLocation(owner, "/tmp"), {30000, 600000, 610000}, false);
    vx::records::Rows none;
    why = filler.open();
    if (why.empty())
      why = filler.select(fill, {today.day, std::to_string(today.fallbackOffsetMin), std::to_string(count)}, none);
    if (why.empty()) why = filler.select("VACUUM ANALYZE records", {}, none);
  }
  if (!why.empty()) {
    std::fprintf(stderr, "bench_line: %s\n", why.c_str());
    return 1;
  }
  std::printf("bench_line: %lld records of 20 stations on %s filled in %.1f s\n", count, today.day.c_str(),
              Ms(t0) / 1000);

  vx::records::PgStore store(vx::records::ResolveLocation(reader, "/tmp"), {}, false);
  vx::records::PgStore station(vx::records::ResolveLocation(owner, "/tmp"), {}, false);
  why = store.open();
  if (why.empty()) why = station.open();
  vx::records::Rows rows;
  std::mt19937 random(42);
  std::vector<double> page, search, counting, full;
  long long added = 0;
  vx::line::DayTally tally;
  if (why.empty()) why = tally.update(store, vx::records::Dialect::Postgres, today, vx::Language::Chinese);
  for (int r = 0; r < rounds && why.empty(); ++r) {
    // Each station forwards 20 new chips since the last round.
    const std::string more = "INSERT INTO records (record_key, time, station, channel, port, programmer, command, "
                             "chip, chip_series, chip_index, source_file, source_sha256, image_crc, image_sum, "
                             "result, result_code, result_text, duration_ms, utc_offset_min) "
                             "SELECT md5('r' || $1 || '-' || n), now(), 'line-' || (n % 20 + 1), n % 4 + 1, 'p', 'u', "
                             "'standalone', 'AT32F421C4T7', 88, 0, '/line/job.prj', 'a', 1, 2, 'ok', 6, 'Successed!', "
                             "1800, $2 FROM generate_series(1, 400) AS n";
    why = station.select(more, {std::to_string(r), std::to_string(today.fallbackOffsetMin)}, rows);
    added += 400;
    if (!why.empty()) break;

    t0 = Clock::now();
    why = tally.update(store, vx::records::Dialect::Postgres, today, vx::Language::Chinese);
    const vx::line::Snapshot s = tally.snapshot(3);
    const std::string json = vx::line::SnapshotJson(s, reader);
    page.push_back(Ms(t0));
    int64_t chips = 0;
    for (const auto& st : s.stations) chips += st.ok + st.ng;
    if (why.empty() && (s.stations.size() != 20 || chips != count + added))
      why = "the page shows " + std::to_string(s.stations.size()) + " stations and " + std::to_string(chips) +
            " chips, not 20 and " + std::to_string(count + added);

    t0 = Clock::now();
    vx::line::DayTally fresh;
    if (why.empty()) why = fresh.update(store, vx::records::Dialect::Postgres, today, vx::Language::Chinese);
    full.push_back(Ms(t0));
    if (why.empty() && vx::line::SnapshotJson(fresh.snapshot(3), reader) != json)
      why = "the day read in full differs from the tally kept up to date";

    vx::records::Filter f;
    f.serial = std::to_string(4000000000 - std::uniform_int_distribution<long long>(1, count)(random));
    std::vector<vx::records::StoredRecord> found;
    t0 = Clock::now();
    if (why.empty()) why = store.query(f, found);
    search.push_back(Ms(t0));
    if (why.empty() && found.size() != 1) why = "serial " + f.serial + " found " + std::to_string(found.size()) + " times";

    t0 = Clock::now();
    if (why.empty()) why = store.select("SELECT count(*) FROM records WHERE time >= $1 AND time < $2", {today.since, today.until}, rows);
    counting.push_back(Ms(t0));
  }
  if (!why.empty()) {
    std::fprintf(stderr, "bench_line: %s\n", why.c_str());
    return 1;
  }
  std::printf("  over %d rounds, ms                               min   median      max\n", rounds);
  Print("the page's refresh (/api/line's queries, JSON)", page, "goal <= 100 ms");
  Print("a search by serial number", search, "goal <= 10 ms");
  Print("SELECT count(*) of the same day's rows", counting, "reference");
  Print("the day read in full (start-up, a new day)", full, "once a day");
  store.close();
  station.close();
  asOwner.close();
  dba.close();
  pg.stop();
  fs::remove_all(dir);
  return 0;
}
