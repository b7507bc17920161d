#pragma once
// Figures of the benchmark's own process: medians of timings, the resident
// set from /proc/self/status and a reset of its peak.
#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace quorvellin::bench {

inline double median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// A line of /proc/self/status in KiB ("VmHWM", "VmRSS"); -1 when missing.
inline long status_kib(std::string_view key) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(key) && line.size() > key.size() && line[key.size()] == ':') {
      return std::atol(line.c_str() + key.size() + 1);
    }
  }
  return -1;
}

// Resets the peak RSS (VmHWM) to the current RSS.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace quorvellin::bench
