// Project save and load of a 1 MiB job: building the file in memory, writing it,
// decoding it, and the whole load command from the file; min, median and max of nine
// repetitions each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "bench/rounds.h"
#include "chips/catalogue.h"
#include "core/null_view.h"
#include "files/project.h"

namespace {

// Times building, saving, parsing and loading a project around one shared console holding a
// patterned 1 MiB image. The four benchmarks get that console from a function-local static, so
// setup runs once, outside their timed loops. Saving and loading use the same file in a
// per-process temporary directory, which is removed when the static is destroyed at exit.
struct Rig {
  vx::NullView view;
  vx::CountingRandom random;
  std::unique_ptr<vx::Console> console = std::make_unique<vx::Console>();
  std::string dir;

  Rig() {
    // The console keeps raw pointers to these members; they are declared before it and so outlive
    // it on destruction.
    console->view = &view;
    console->random = &random;
    const char* name = "AT32F403ACGU7";  // 1024 KB
    const auto found = vx::FindChip(name);
    vx::ApplyChipSelection(*console, found->first, found->second, name);
    vx::SetChipNameText(*console, name);
    // The product alone repeats every 256 bytes; the shift adds one per 512-byte block, so byte 0
    // is 0 and byte 512 is 1.
    for (std::size_t i = 0; i < 1024 * 1024; ++i) console->images.memory[i] = static_cast<uint8_t>(i * 7 + (i >> 9));
    console->values.imageLoaded = true;
    console->controls.productNameText = "app.hex";
    dir = (std::filesystem::temp_directory_path() / ("vx-bench-project-" + std::to_string(getpid()))).string();
    std::filesystem::create_directories(dir);
  }
  ~Rig() {
    // The error_code overload reports failure without throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::string path() const { return dir + "/job.prj"; }
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

void BM_BuildProject1MiB(benchmark::State& state) {
  Rig& rig = TheRig();
  for (auto _ : state) {
    auto file = vx::BuildProject(*rig.console);
    benchmark::DoNotOptimize(file.data());
  }
  // The rate counts the 1 MiB image per iteration, not the size of the built file.
  state.SetBytesProcessed(state.iterations() * 1024 * 1024);
}
BENCHMARK(BM_BuildProject1MiB)->Unit(benchmark::kMillisecond)->Apply(vx::bench::Rounds);

void BM_SaveProject1MiB(benchmark::State& state) {
  Rig& rig = TheRig();
  for (auto _ : state) {
    if (!vx::SaveProject(*rig.console, rig.path())) state.SkipWithError("save failed");
    // Runs inside the timed loop, so log entries cannot pile up across iterations, but its cost is
    // counted.
    rig.console->clearLog();
  }
  state.SetBytesProcessed(state.iterations() * 1024 * 1024);
}
BENCHMARK(BM_SaveProject1MiB)->Unit(benchmark::kMillisecond)->Apply(vx::bench::Rounds);

void BM_ParseProject1MiB(benchmark::State& state) {
  Rig& rig = TheRig();
  const auto file = vx::BuildProject(*rig.console);
  for (auto _ : state) {
    // Fresh for each pass, so its construction and destruction are timed too.
    vx::ProjectData data;
    if (vx::ParseProject(file.data(), file.size(), data) != vx::kProjectOk) state.SkipWithError("parse failed");
    benchmark::DoNotOptimize(data.image.data());
  }
  state.SetBytesProcessed(state.iterations() * 1024 * 1024);
}
BENCHMARK(BM_ParseProject1MiB)->Unit(benchmark::kMillisecond)->Apply(vx::bench::Rounds);

void BM_LoadProject1MiB(benchmark::State& state) {
  Rig& rig = TheRig();
  // Writes the file before timing starts, so this benchmark also works when a filter leaves out
  // the save one.
  if (!vx::SaveProject(*rig.console, rig.path())) state.SkipWithError("save failed");
  for (auto _ : state) {
    if (vx::LoadProject(*rig.console, rig.path()) != vx::kProjectOk) state.SkipWithError("load failed");
    rig.console->clearLog();
  }
  state.SetBytesProcessed(state.iterations() * 1024 * 1024);
}
BENCHMARK(BM_LoadProject1MiB)->Unit(benchmark::kMillisecond)->Apply(vx::bench::Rounds);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  vx::bench::MinMedianMaxReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  return 0;
}
