#pragma once
// Small helpers every back-end area uses: digests, time stamps, identifiers.
#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quorvellin {

// Wall clock; tests swap it through ScopedClock.
using SystemTime = std::chrono::time_point<std::chrono::system_clock, std::chrono::nanoseconds>;
using Clock = std::function<SystemTime()>;

SystemTime clock_now();

// Replaces the process clock for the lifetime of the object (tests only).
class ScopedClock {
 public:
  explicit ScopedClock(Clock clock);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  Clock previous_;
};

// Lower-case hex of the SHA-256 digest of the bytes.
std::string sha256_hex(std::string_view bytes);

// 64 lower-case hex digits of 32 bytes from the system's random source; fails
// with `failure` when the source does.
Result<std::string> random_hex(std::string_view failure);

// Unix time in milliseconds as decimal text; "0" before 1970.
std::string unix_millis_string();
std::string unix_millis_string(SystemTime at);

// RFC 3339 in UTC with the fraction's trailing zeros removed, e.g.
// 2025-03-14T08:05:09.25Z. Fails for years outside 0000-9999.
Result<std::string> now_rfc3339();
Result<std::string> format_rfc3339(SystemTime at);
// Seconds since the epoch plus nanoseconds (0-999999999); reaches years that
// SystemTime cannot hold.
Result<std::string> format_rfc3339(long long unix_seconds, long long nanos);

// 1-128 bytes of [A-Za-z0-9._-]; fails with "invalid <label>".
Status validate_identifier(std::string_view value, std::string_view label);

}  // namespace quorvellin
