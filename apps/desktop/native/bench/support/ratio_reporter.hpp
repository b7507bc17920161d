#pragma once
// Console reporter that also keeps each benchmark's median real time, so a
// benchmark can print the ratio of two measurements taken in the same run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace quorvellin::bench {

class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.aggregate_name == "median" || (run.run_type == Run::RT_Iteration && !medians_.count(run.run_name.function_name))) {
        medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
        units_[run.run_name.function_name] = run.time_unit;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  // Median real time in milliseconds.
  double millis(const std::string& name) const {
    const auto it = medians_.find(name);
    if (it == medians_.end()) return 0;
    return it->second / benchmark::GetTimeUnitMultiplier(units_.at(name)) * 1e3;
  }

 private:
  std::map<std::string, double> medians_;
  std::map<std::string, benchmark::TimeUnit> units_;
};

// Runs the registered benchmarks and answers the reporter.
inline MedianReporter& run_all(int argc, char** argv) {
  static MedianReporter reporter;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return reporter;
}

inline void print_ratio(const char* label, double numerator_ms, double denominator_ms) {
  std::printf("%s: %.2f ms / %.2f ms = ratio %.3f\n", label, numerator_ms, denominator_ms,
              denominator_ms > 0 ? numerator_ms / denominator_ms : 0.0);
}

}  // namespace quorvellin::bench
