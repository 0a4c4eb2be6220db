// Production records: what a record costs the engine's thread, and how long 10,000
// records take to reach records.sqlite. Each figure is printed beside its reference
// from the same run: the same engine work without a records store, and the same
// 10,000 records with a transaction (and a disk sync) of their own each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "core/null_view.h"
#include "core/strf.h"
#include "engine/chip_records.h"
#include "engine/supervision.h"
#include "records/location.h"
#include "records/sqlite_store.h"
#include "records/writer.h"

namespace {

namespace fs = std::filesystem;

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
      console.channel(n).connected = 1;
      console.channel(n).portName = "/dev/ttyACM" + std::to_string(n - 1);
      console.channel(n).identity = "VexlonMG-4 V2.1";
    }
  }
};

// The time per iteration with records, less the time without, is what a record costs
// the engine's thread (the goal: 20 us at most).

// One chip outcome on the engine's thread: a program command armed and ended with
// a code that changes from chip to chip (every 7th fails).
void OneChip(Rig& rig, uint64_t i) {
  const int n = static_cast<int>(i % 4) + 1;
  vx::ChannelState& ch = rig.console.channel(n);
  rig.console.sums.flashCrc = static_cast<uint16_t>(i * 2654435761u);
  ch.opKind = vx::Program;
  ch.autoChain = 0;
  vx::ArmChannel(rig.console, n, 16);
  const uint8_t code = i % 7 == 0 ? static_cast<uint8_t>(40 + i % 50) : 0;
  if (code) vx::SetOutcome(rig.console, n, code, vx::ResultText(code));
  vx::EndChannel(rig.console, n, code ? 1 : 0);
}

void BM_EngineChipWithoutRecords(benchmark::State& state) {
  Rig rig;
  uint64_t i = 0;
  for (auto _ : state) OneChip(rig, i++);
}
BENCHMARK(BM_EngineChipWithoutRecords)->Iterations(20000)->Repetitions(3);

void BM_EngineChipWithRecords(benchmark::State& state) {
  Dir dir;
  Rig rig;
  vx::records::RecordWriter writer(vx::records::ResolveLocation("", dir.path.string()), "bench");
  rig.console.records = &writer;
  uint64_t i = 0;
  for (auto _ : state) OneChip(rig, i++);
  writer.flush();  // not timed: the loop is over
}
BENCHMARK(BM_EngineChipWithRecords)->Iterations(20000)->Repetitions(3);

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

// 10,000 records handed to the writer as fast as the engine could, until all are in
// the file: the writer takes what has come in meanwhile in one transaction (the goal:
// 1 s at most).
void BM_TenThousandThroughTheWriter(benchmark::State& state) {
  Dir dir;
  vx::records::RecordWriter writer(vx::records::ResolveLocation("", dir.path.string()), "bench");
  uint64_t i = 0;
  for (auto _ : state) {
    for (int k = 0; k < 10000; ++k) writer.submit(Record(i++));
    writer.flush();
  }
  state.counters["records"] = static_cast<double>(i);
}
BENCHMARK(BM_TenThousandThroughTheWriter)->Unit(benchmark::kMillisecond)->Iterations(3);

// The reference: the same records one transaction each, as a writer that never finds
// more than one waiting would store them.
void BM_TenThousandOneTransactionEach(benchmark::State& state) {
  Dir dir;
  vx::records::SqliteStore store((dir.path / "records.sqlite").string());
  if (!store.open().empty()) state.SkipWithError("cannot open the store");
  uint64_t i = 0;
  for (auto _ : state) {
    for (int k = 0; k < 10000; ++k) {
      vx::records::StoredRecord s;
      s.key = vx::strf("%016llx", static_cast<unsigned long long>(i));
      s.station = "bench";
      s.time = "2026-05-25T08:00:00.000Z";
      s.record = Record(i++);
      if (!store.insert({s}).empty()) state.SkipWithError("insert failed");
    }
  }
}
BENCHMARK(BM_TenThousandOneTransactionEach)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
