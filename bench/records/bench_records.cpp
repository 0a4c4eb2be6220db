// Production records: what a record costs the engine's thread as chips end on a line,
// and how long 10,000 records take to reach records.sqlite.
//
//   bench_records [ROUNDS [--engine-only]]
//                            (a) the engine's time per chip outcome while records
//                            arrive one at a time, 0.25 to 5 ms apart (random), with
//                            a records writer into records.sqlite and, in the same
//                            run, taking turns with it, without one; mean and 99th
//                            percentile per round, then min/median/max over the
//                            rounds; the differences are a record's cost (goal:
//                            <= 5 us mean, <= 20 us at the 99th percentile)
//                            (b) 10,000 records handed to the writer back to back
//                            until all are in the file, beside the same records with
//                            a transaction (and a disk sync) of their own each, the
//                            two taking turns in each of 3 rounds; min/median/max
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/null_view.h"
#include "core/strf.h"
#include "engine/chip_records.h"
#include "engine/supervision.h"
#include "records/location.h"
#include "records/sqlite_store.h"
#include "records/writer.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Dir {
  fs::path path = fs::temp_directory_path() / ("vx-bench-records-" + std::to_string(getpid()));
  Dir() { fs::create_directories(path); }
  ~Dir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

// A console with four channels connected to nothing, a chip and an image source.
struct Rig {
  vx::NullView view;
  vx::Console console;
  Rig() {
    console.view = &view;
    console.chip.chipName = "AT32F421C4T7";
    console.chip.seriesCode = 0x58;
    console.values.sourceFile = "/srv/jobs/line-7/firmware-v2.4.1.prj";
    console.values.sourceSha256 = std::string(64, 'c');
    for (int n = 1; n <= 4; ++n) {
      console.channel(n).connected = true;
      console.channel(n).portName = "/dev/ttyACM" + std::to_string(n - 1);
      console.channel(n).identity = "VexlonMG-4 V2.1";
    }
  }
};

// One chip outcome on the engine's thread: a program command armed and ended with
// a code that changes from chip to chip (every 7th fails).
void OneChip(Rig& rig, uint64_t i) {
  const int n = static_cast<int>(i % 4) + 1;
  vx::ChannelState& ch = rig.console.channel(n);
  rig.console.sums.flashCrc = static_cast<uint16_t>(i * 2654435761u);
  ch.opKind = vx::OpKind::Program;
  ch.autoChain = false;
  vx::StartOperation(rig.console, n, "");
  vx::ArmChannel(rig.console, n, 16);
  const auto code = static_cast<vx::ResultCode>(i % 7 == 0 ? 40 + i % 50 : 0);
  if (code != vx::ResultCode::Ok) {
    vx::EndOperation(rig.console, n, vx::Ending::Failed, code, vx::ResultText(code, rig.console.language), "");
  } else {
    vx::EndOperationOk(rig.console, n, "");
  }
}

struct Figures {
  double meanUs = 0, p99Us = 0;
};

Figures Of(std::vector<double> us) {
  Figures f;
  for (double v : us) f.meanUs += v;
  f.meanUs /= static_cast<double>(us.size());
  std::sort(us.begin(), us.end());
  f.p99Us = us[static_cast<std::size_t>(static_cast<double>(us.size() - 1) * 0.99)];
  return f;
}

// The engine's time for `chips` outcomes on each rig, each outcome after its own
// pause of 0.25 to 5 ms. The rigs take turns a block of outcomes at a time, so that
// whatever else the machine does meanwhile weighs on both alike.
std::pair<Figures, Figures> Spaced(Rig& with, Rig& without, int chips, uint32_t seed) {
  constexpr int kBlock = 50;
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> pauseUs(250, 5000);
  std::vector<double> us[2];
  for (auto& v : us) v.reserve(static_cast<std::size_t>(chips));
  auto next = Clock::now();
  uint64_t i = static_cast<uint64_t>(seed) * 100000;
  for (int done = 0; done < 2 * chips; ++done) {
    const int which = (done / kBlock) % 2;
    next += std::chrono::microseconds(pauseUs(random));
    std::this_thread::sleep_until(next);
    const auto start = Clock::now();
    OneChip(which == 0 ? with : without, i++);
    us[which].push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  return {Of(us[0]), Of(us[1])};
}

struct Spread {
  std::vector<double> v;
  void add(double x) { v.push_back(x); }
  std::string text() {
    std::sort(v.begin(), v.end());
    return vx::strf("%7.2f %7.2f %7.2f", v.front(), v[v.size() / 2], v.back());
  }
};

void EngineCostAtLineSpacing(int rounds) {
  constexpr int kChips = 1000;
  std::printf("(a) engine's time per chip outcome, %d outcomes each with and without records per round, each\n"
              "    after a pause of 0.25-5 ms, the two taking turns 50 outcomes at a time; us\n",
              kChips);
  std::printf("    round   with records: mean    p99   without: mean    p99   record's cost: mean    p99\n");
  Spread withMean, withP99, withoutMean, withoutP99, costMean, costP99;
  for (int r = 0; r < rounds; ++r) {
    Dir dir;
    Rig rigWith, rigWithout;
    vx::records::RecordWriter writer(vx::records::ResolveLocation("", dir.path.string()),
                                     vx::records::WriterSettings("bench"));
    rigWith.console.records = &writer;
    const auto [with, without] = Spaced(rigWith, rigWithout, kChips, 1000u + static_cast<uint32_t>(r));
    writer.flush();
    std::printf("    %5d   %19.2f %6.2f   %13.2f %6.2f   %20.2f %6.2f\n", r + 1, with.meanUs, with.p99Us, without.meanUs,
                without.p99Us, with.meanUs - without.meanUs, with.p99Us - without.p99Us);
    withMean.add(with.meanUs);
    withP99.add(with.p99Us);
    withoutMean.add(without.meanUs);
    withoutP99.add(without.p99Us);
    costMean.add(with.meanUs - without.meanUs);
    costP99.add(with.p99Us - without.p99Us);
  }
  std::printf("    over %d rounds, us            min  median     max\n", rounds);
  std::printf("    with records, mean        %s\n", withMean.text().c_str());
  std::printf("    with records, p99         %s\n", withP99.text().c_str());
  std::printf("    without records, mean     %s\n", withoutMean.text().c_str());
  std::printf("    without records, p99      %s\n", withoutP99.text().c_str());
  std::printf("    record's cost, mean       %s   (goal <= 5)\n", costMean.text().c_str());
  std::printf("    record's cost, p99        %s   (goal <= 20; the shift of the 99th percentile)\n",
              costP99.text().c_str());
}

vx::ChipRecord Record(uint64_t i) {
  vx::ChipRecord r;
  r.timeUtcMs = 1767173239000 + static_cast<int64_t>(i) * 1500;
  r.channel = static_cast<int>(i % 4) + 1;
  r.port = "/dev/ttyACM" + std::to_string(i % 4);
  r.programmer = "VexlonMG-4 V2.1";
  r.command = "standalone";
  r.chip = "AT32F421C4T7";
  r.chipSeries = 0x58;
  r.sourceFile = "/srv/jobs/line-7/firmware-v2.4.1.prj";
  r.sourceSha256 = std::string(64, 'c');
  r.imageCrc = static_cast<uint16_t>(i * 40503u);
  r.imageSum = static_cast<uint16_t>(i * 7u);
  r.result = i % 9 == 0 ? vx::RecordResult::Failed : vx::RecordResult::Ok;
  r.resultCode = i % 9 == 0 ? 0x31 : 6;
  r.resultText = i % 9 == 0 ? vx::strf("Failed : Error=0x%02X!", 0x31) : "Successed !";
  r.durationMs = 900 + static_cast<int64_t>(i % 300);
  return r;
}

double Seconds(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// 10,000 records through the writer until all are in the file.
double ThroughTheWriter(uint64_t& i) {
  Dir dir;
  vx::records::RecordWriter w(vx::records::ResolveLocation("", dir.path.string()), vx::records::WriterSettings("bench"));
  const auto start = Clock::now();
  for (int k = 0; k < 10000; ++k) w.submit(Record(i++));
  w.flush();
  return Seconds(start);
}

// The reference: the same records with a transaction (and a disk sync) each, what a
// writer that never found more than one record waiting would take.
double OneTransactionEach(uint64_t& i) {
  Dir dir;
  vx::records::SqliteStore store((dir.path / "records.sqlite").string());
  if (!store.open().empty()) {
    std::fprintf(stderr, "bench_records: cannot open the store\n");
    std::exit(1);
  }
  const auto start = Clock::now();
  for (int k = 0; k < 10000; ++k) {
    vx::records::StoredRecord s;
    s.key = vx::strf("%016llx", static_cast<unsigned long long>(i));
    s.station = "bench";
    s.time = "2026-05-25T08:00:00.000Z";
    s.record = Record(i++);
    if (!store.insert({s}).empty()) {
      std::fprintf(stderr, "bench_records: insert failed\n");
      std::exit(1);
    }
  }
  return Seconds(start);
}

void TenThousandRecords(int rounds) {
  std::printf("(b) 10,000 records into records.sqlite, s\n");
  Spread writer, each;
  uint64_t i = 0;
  // The two take turns within each round, so that whatever else the machine does
  // meanwhile weighs on both alike.
  for (int r = 0; r < rounds; ++r) {
    if (r % 2 == 0) {
      writer.add(ThroughTheWriter(i));
      each.add(OneTransactionEach(i));
    } else {
      each.add(OneTransactionEach(i));
      writer.add(ThroughTheWriter(i));
    }
  }
  std::printf("    over %d rounds, s                       min  median     max\n", rounds);
  std::printf("    through the writer                  %s   (goal <= 1)\n", writer.text().c_str());
  std::printf("    one transaction each (reference)    %s\n", each.text().c_str());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
  EngineCostAtLineSpacing(rounds);
  if (argc <= 2 || std::string(argv[2]) != "--engine-only") TenThousandRecords(3);
  return 0;
}
