// The line page's data on a line of 20 stations late in the day: about 1,000,000
// records filled over today so far (local midnight to now) in a PostgreSQL server
// started for the benchmark (Debian's postgresql), served by the vexlonart-line
// program itself, started on them with a role that may only select, as the
// supervisor's browser meets it over HTTP. Each round the 20 stations forward 20
// chips each (on their own role) and then, over ROUNDS rounds, min/median/max of
//   - the page's refresh: GET /api/line more than a second after the last (the
//     program answers from its cache within a second), its queries brought up to
//     date and its JSON (goal <= 100 ms),
//   - another screen's GET /api/line at once, answered from the program's cache,
//   - a search by serial number, GET /api/search (a different chip each round;
//     goal <= 10 ms),
//   - beside them, a plain SELECT count(*) of the same day's rows,
//   - and, in the benchmark's own process, the day read in full as at a start-up
//     late in the day, which must give the same figures as the page.
//   bench_line [ROUNDS] [--records N]
#include <httplib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "line_data.h"
#include "records/location.h"
#include "records/pg_store.h"
#include "tests/cli/pg_server.h"
#include "tests/cli/process.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using Json = nlohmann::json;

double Ms(Clock::time_point from) { return std::chrono::duration<double, std::milli>(Clock::now() - from).count(); }

void Print(const char* what, std::vector<double> v, const char* goal) {
  std::sort(v.begin(), v.end());
  std::printf("  %-52s %8.2f %8.2f %8.2f   %s\n", what, v.front(), v[v.size() / 2], v.back(), goal);
}

std::string Slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// GET path; its body, or why not (empty).
std::string Get(httplib::Client& client, const std::string& path, std::string& body) {
  httplib::Result res = client.Get(path.c_str());
  if (!res) return "GET " + path + ": " + httplib::to_string(res.error());
  if (res->status != 200) return "GET " + path + ": HTTP " + std::to_string(res->status) + " " + res->body;
  body = res->body;
  return {};
}

int64_t Chips(const std::string& page) {
  const Json j = Json::parse(page, nullptr, false);
  if (!j.is_object() || !j.contains("total")) return -1;
  return j["total"].value("ok", int64_t{-1}) + j["total"].value("ng", int64_t{0});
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
  if (why.empty())
    why = dba.exec("CREATE ROLE line_owner LOGIN; CREATE ROLE line_station LOGIN; CREATE ROLE line_reader LOGIN");
  if (why.empty()) why = dba.exec("CREATE DATABASE records OWNER line_owner");
  const std::string owner = pg.urlOf("line_owner", "records"), stationUrl = pg.urlOf("line_station", "records"),
                    reader = pg.urlOf("line_reader", "records");
  {
    vx::records::PgStore schema(vx::records::ResolveLocation(owner, "/tmp"), {}, true);
    if (why.empty()) why = schema.open();
  }
  vx::testing::PgSession asOwner;
  if (why.empty()) why = asOwner.open(owner);
  if (why.empty()) why = vx::testing::GrantLineRoles(asOwner);

  // Today of this machine so far, from its local midnight to now: 20 stations, 4
  // sockets each, one chip in 50 NG (mostly verification, some not blank), a serial
  // number each.
  const vx::line::Today today = vx::line::TodayAt(std::time(nullptr));
  const std::string offset = std::to_string(today.fallbackOffsetMin);
  const std::string fill =
      "INSERT INTO records (record_key, time, station, channel, port, programmer, command, chip, chip_series, "
      "chip_index, source_file, source_sha256, image_crc, image_sum, serial_number, chip_uid, result, result_code, "
      "result_text, duration_ms, lot, operator, utc_offset_min) "
      "SELECT md5(n::text), midnight + (now() - midnight) * (n::float8 / ($3::int + 1)), "
      "'line-' || (n % 20 + 1), (n / 20) % 4 + 1, 'ttyACM' || ((n / 20) % 4), 'VexlonMG-4 V1.0', 'standalone', "
      "'AT32F421C4T7', 88, 0, '/line/job.prj', repeat('a', 64), 27226, 20653, 4000000000 - n, "
      "CASE WHEN n % 7 = 0 THEN upper(substr(md5('uid' || n), 1, 24)) END, "
      "CASE WHEN n % 50 = 0 THEN 'failed' ELSE 'ok' END, "
      "CASE WHEN n % 50 = 0 THEN (CASE WHEN n % 150 = 0 THEN 21 ELSE 49 END) ELSE 6 END, "
      "CASE WHEN n % 50 = 0 THEN 'Failed : Error=0x31!' ELSE 'Successed!' END, 1800, 'L-42', 'Ann', $2 "
      "FROM generate_series(1, $3::int) AS n, "
      "(SELECT ($1::date::timestamp - make_interval(mins => $2)) AT TIME ZONE 'UTC' AS midnight) AS day";
  auto t0 = Clock::now();
  if (why.empty()) {
    // The owner fills, as VACUUM needs it.
    vx::records::PgStore filler(vx::records::ResolveLocation(owner, "/tmp"), {30000, 600000, 610000}, false);
    vx::records::Rows none;
    why = filler.open();
    if (why.empty()) why = filler.select(fill, {today.day, offset, std::to_string(count)}, none);
    if (why.empty()) why = filler.select("VACUUM ANALYZE records", {}, none);
  }
  if (!why.empty()) {
    std::fprintf(stderr, "bench_line: %s\n", why.c_str());
    return 1;
  }
  std::printf("bench_line: %lld records of 20 stations on %s up to now filled in %.1f s\n", count,
              today.day.c_str(), Ms(t0) / 1000);

  // The program itself, on the role that may only select.
  const int port = vx::testing::FreeLoopbackPort();
  const fs::path log = dir / "line.log";
  vx::testing::Background line;
  t0 = Clock::now();
  if (!line.start(VX_LINE_BINARY,
                  {"--records", reader, "--listen", "127.0.0.1:" + std::to_string(port), "--language", "zh"}, {},
                  log.string()))
    why = "vexlonart-line did not start";
  while (why.empty() && Slurp(log).find("serving http://") == std::string::npos) {
    if (Ms(t0) > 60000) why = "vexlonart-line does not serve: " + Slurp(log);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  const double started = Ms(t0);
  auto lastGet = Clock::now();  // its start-up read the day, and that answer is cached for a second
  // Two screens, each a browser's connection kept open between requests.
  httplib::Client client("127.0.0.1", port), other("127.0.0.1", port);
  for (httplib::Client* c : {&client, &other}) {
    c->set_keep_alive(true);
    c->set_read_timeout(60, 0);
  }

  vx::records::PgStore store(vx::records::ResolveLocation(reader, "/tmp"), {}, false);
  vx::records::PgStore station(vx::records::ResolveLocation(stationUrl, "/tmp"), {}, false);
  if (why.empty()) why = store.open();
  if (why.empty()) why = station.open();
  vx::records::Rows rows;
  std::mt19937 random(42);
  std::vector<double> page, cached, search, counting, full;
  long long added = 0;
  for (int r = 0; r < rounds && why.empty(); ++r) {
    // Each station forwards 20 new chips since the last round, over its four sockets.
    const std::string more = "INSERT INTO records (record_key, time, station, channel, port, programmer, command, "
                             "chip, chip_series, chip_index, source_file, source_sha256, image_crc, image_sum, "
                             "result, result_code, result_text, duration_ms, utc_offset_min) "
                             "SELECT md5('r' || $1 || '-' || n), now(), 'line-' || (n % 20 + 1), (n / 20) % 4 + 1, "
                             "'ttyACM' || ((n / 20) % 4), 'u', 'standalone', 'AT32F421C4T7', 88, 0, '/line/job.prj', "
                             "'a', 1, 2, 'ok', 6, 'Successed!', 1800, $2 FROM generate_series(1, 400) AS n";
    why = station.select(more, {std::to_string(r), offset}, rows);
    added += 400;
    if (!why.empty()) break;

    // Past the program's cache of a second: its queries run.
    std::this_thread::sleep_until(lastGet + std::chrono::milliseconds(1200));
    std::string json, again;
    lastGet = t0 = Clock::now();
    why = Get(client, "/api/line", json);
    page.push_back(Ms(t0));
    if (why.empty() && Chips(json) != count + added)
      why = "the page shows " + std::to_string(Chips(json)) + " chips, not " + std::to_string(count + added);

    // Another screen within the second: the program's cache answers.
    t0 = Clock::now();
    if (why.empty()) why = Get(other, "/api/line", again);
    cached.push_back(Ms(t0));
    if (why.empty() && again != json) why = "the cached page differs from the page";

    const std::string serial = std::to_string(4000000000 - std::uniform_int_distribution<long long>(1, count)(random));
    std::string found;
    // A factory's screen asks for its search right behind its page, on the same
    // connection.
    t0 = Clock::now();
    if (why.empty()) why = Get(client, "/api/search?q=" + serial, found);
    search.push_back(Ms(t0));
    if (why.empty()) {
      const Json j = Json::parse(found, nullptr, false);
      const std::size_t n = j.is_object() && j.contains("records") ? j["records"].size() : 0;
      if (n != 1) why = "serial " + serial + " found " + std::to_string(n) + " times";
    }

    t0 = Clock::now();
    if (why.empty())
      why = store.select("SELECT count(*) FROM records WHERE time >= $1 AND time < $2", {today.since, today.until},
                         rows);
    counting.push_back(Ms(t0));

    t0 = Clock::now();
    vx::line::DayTally fresh;
    if (why.empty()) why = fresh.update(store, vx::records::Dialect::Postgres, today, vx::Language::Chinese);
    full.push_back(Ms(t0));
    if (why.empty() &&
        vx::line::SnapshotJson(fresh.snapshot(3), vx::records::ResolveLocation(reader, "/tmp").shown) != json)
      why = "the day read in full differs from the page kept up to date";
  }
  if (!why.empty()) {
    std::fprintf(stderr, "bench_line: %s\n", why.c_str());
    return 1;
  }
  std::printf("  vexlonart-line serving after %.0f ms (its start-up reads the day in full)\n", started);
  std::printf("  over %d rounds, ms                                       min   median      max\n", rounds);
  Print("the page's refresh (GET /api/line, its queries run)", page, "goal <= 100 ms");
  Print("another screen's GET /api/line (the program's cache)", cached, "");
  Print("a search by serial number (GET /api/search)", search, "goal <= 10 ms");
  Print("SELECT count(*) of the same day's rows", counting, "reference");
  Print("in-process: the day read in full (start-up late)", full, "once a day");
  line.stop();
  store.close();
  station.close();
  asOwner.close();
  dba.close();
  pg.stop();
  fs::remove_all(dir);
  return 0;
}
