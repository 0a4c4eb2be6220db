// Google Benchmark figures over several repetitions, reported as their min, median
// and max: one run alone says nothing of how far the next may land.
#pragma once

#include <benchmark/benchmark.h>

#include <algorithm>
#include <string>
#include <vector>

namespace vx::bench {

inline double Min(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
inline double Max(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// For BENCHMARK(...)->Apply(Rounds): nine repetitions, only their aggregates reported.
inline void Rounds(benchmark::internal::Benchmark* b) {
  b->Repetitions(9)->ComputeStatistics("min", Min)->ComputeStatistics("max", Max)->ReportAggregatesOnly(true);
}

// The aggregates min, median and max, in that order (mean, stddev and cv dropped).
inline std::vector<benchmark::BenchmarkReporter::Run> MinMedianMax(
    const std::vector<benchmark::BenchmarkReporter::Run>& runs) {
  std::vector<benchmark::BenchmarkReporter::Run> kept;
  for (const char* name : {"min", "median", "max"})
    for (const auto& r : runs)
      if (r.run_type == benchmark::BenchmarkReporter::Run::RT_Aggregate && r.aggregate_name == name)
        kept.push_back(r);
  return kept;
}

// The console's table with the min, median and max rows only.
class MinMedianMaxReporter : public benchmark::ConsoleReporter {
 public:
  MinMedianMaxReporter() : ConsoleReporter(OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override { ConsoleReporter::ReportRuns(MinMedianMax(runs)); }
};

}  // namespace vx::bench
