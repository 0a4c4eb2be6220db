// Checksum throughput and HEX/S-record parse time over a 4 MiB image.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "files/objfile.h"

namespace {

// 4u << 20 is 4,194,304 bytes. The buffers, the checksum ranges and the byte counts all take their
// size from this constant.
constexpr std::size_t kImage = 4u << 20;
// The formatters and the parsers get the same base, so the record for address 0x08000000 lands at
// dest[0].
constexpr uint32_t kBase = 0x08000000;

// Built on the first call and shared read-only by the benchmarks afterwards. The fixed seed gives
// the same bytes in every run, so timings of different builds compare like with like. Each byte is
// the low 8 bits of one generator draw.
const std::vector<uint8_t>& Image() {
  static const std::vector<uint8_t> image = [] {
    std::mt19937 rng(2024);
    std::vector<uint8_t> v(kImage);
    for (auto& b : v) b = static_cast<uint8_t>(rng());
    return v;
  }();
  return image;
}

// The last address is inclusive: 0x08000000 + 0x400000 - 1 = 0x083FFFFF.
constexpr uint32_t kLast = kBase + static_cast<uint32_t>(kImage) - 1;

void BM_Crc(benchmark::State& state) {
  const auto& image = Image();
  // The bounds are offsets into the image here, not addresses. DoNotOptimize keeps the otherwise
  // unused result from being optimized away.
  for (auto _ : state) benchmark::DoNotOptimize(vx::ImageCrc(image.data(), 0, kImage - 1));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImage));
}
BENCHMARK(BM_Crc);

void BM_Sum(benchmark::State& state) {
  const auto& image = Image();
  for (auto _ : state) benchmark::DoNotOptimize(vx::ImageSum(image.data(), 0, kImage - 1));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImage));
}
BENCHMARK(BM_Sum);

// Bytes processed count image bytes, so the rate reads as image throughput.
template <bool Hex>
void BM_Parse(benchmark::State& state) {
  const auto& image = Image();
  // The text is formatted once, ahead of the loop, so only parsing is timed.
  const std::string text =
      Hex ? vx::FormatHexText(image.data(), kBase, kBase, kLast) : vx::FormatSrecText(image.data(), kBase, kBase, kLast);
  // Allocated and zeroed before timing starts; every pass overwrites the same buffer.
  std::vector<uint8_t> dest(kImage);
  for (auto _ : state) {
    uint32_t start = 0, end = 0;
    const vx::ObjResult r = Hex ? vx::ParseHexText(text, kBase, dest.data(), dest.size(), start, end)
                                : vx::ParseSrecText(text, kBase, dest.data(), dest.size(), start, end);
    if (!r.ok) state.SkipWithError(r.message.c_str());
    benchmark::DoNotOptimize(dest.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImage));
  // In units of 1,000,000 bytes, the text's size beside the image-based rate.
  state.counters["text_MB"] = static_cast<double>(text.size()) / 1e6;
}
BENCHMARK(BM_Parse<true>)->Name("BM_ParseHex")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Parse<false>)->Name("BM_ParseSrec")->Unit(benchmark::kMillisecond);

// The same through the file function: one read of a file in the page cache, then the parse.
void BM_LoadHexFile(benchmark::State& state) {
  const auto& image = Image();
  const std::string path = (std::filesystem::temp_directory_path() / "vx-bench-objfile.hex").string();
  // Written before the loop, so the timed part holds only reading and parsing.
  if (!vx::WriteIntelHex(path, image.data(), kBase, kBase, kLast).ok) {
    state.SkipWithError("cannot write the test file");
    return;
  }
  std::vector<uint8_t> dest(kImage);
  for (auto _ : state) {
    uint32_t start = 0, end = 0;
    const vx::ObjResult r = vx::ReadIntelHex(path, kBase, dest.data(), dest.size(), start, end);
    if (!r.ok) state.SkipWithError(r.message.c_str());
    benchmark::DoNotOptimize(dest.data());
  }
  std::remove(path.c_str());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImage));
}
BENCHMARK(BM_LoadHexFile)->Unit(benchmark::kMillisecond);

// Unlike in the parse benchmarks, the output string is created and freed inside the loop, so its
// allocation is part of the measured time.
template <bool Hex>
void BM_Format(benchmark::State& state) {
  const auto& image = Image();
  for (auto _ : state) {
    std::string text = Hex ? vx::FormatHexText(image.data(), kBase, kBase, kLast)
                           : vx::FormatSrecText(image.data(), kBase, kBase, kLast);
    benchmark::DoNotOptimize(text.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kImage));
}
BENCHMARK(BM_Format<true>)->Name("BM_FormatHex")->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Format<false>)->Name("BM_FormatSrec")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
