#pragma once
// Resident memory of this process, for benchmarks that report the peak of one
// call: reset_peak() before it, then peak_bytes() - the resident size before.
#include <fstream>
#include <string>
#include <string_view>

namespace quorvellin::bench {

// A figure of /proc/self/status in bytes ("VmRSS", "VmHWM"); 0 when missing.
inline std::size_t status_bytes(std::string_view field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field) && line.size() > field.size() && line[field.size()] == ':') {
      return std::stoull(line.substr(field.size() + 1)) * 1024;
    }
  }
  return 0;
}

// Starts the peak (VmHWM) again from the present resident size.
inline void reset_peak() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace quorvellin::bench
