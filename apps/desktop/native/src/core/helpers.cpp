/*
 * Provides a replaceable process clock, hex digests and random tokens through OpenSSL, RFC 3339
 * and millisecond time stamps, and identifier checks. clock_now calls whichever clock ScopedClock
 * last installed, under a mutex that also guards the swap, and otherwise falls back to the system
 * clock. The time-stamp formatters take their time from it.
 */
#include "core/helpers.hpp"

#include <fmt/format.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <atomic>
#include <memory>
#include <mutex>

namespace quorvellin {
namespace {

std::mutex& clock_mutex() {
  static std::mutex m;
  return m;
}

Clock& current_clock() {
  static Clock clock;
  return clock;
}

// Days since 1970-01-01 to a civil date (proleptic Gregorian).
struct CivilDate {
  long long year;
  unsigned month;
  unsigned day;
};

// Shifts the epoch so that years start in March, which puts the leap day at a year's end. For
// example, z = 0 gives era 4, doe 135080, yoe 369, doy 306 and mp 10, hence month 1, day 1 and
// year 1969 + 1 = 1970.
CivilDate civil_from_days(long long z) {
  z += 719468;
  const long long era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const long long y = static_cast<long long>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  const unsigned d = doy - (153 * mp + 2) / 5 + 1;
  const unsigned m = mp < 10 ? mp + 3 : mp - 9;
  return {y + (m <= 2), m, d};
}

}  // namespace

SystemTime clock_now() {
  {
    std::lock_guard lock(clock_mutex());
    // The installed clock is called while the non-recursive lock is held, so a Clock must not
    // itself call clock_now or construct a ScopedClock.
    if (current_clock()) return current_clock()();
  }
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

ScopedClock::ScopedClock(Clock clock) {
  std::lock_guard lock(clock_mutex());
  // The replaced clock is kept and put back on destruction, so nested ScopedClocks restore in
  // reverse order.
  previous_ = std::move(current_clock());
  current_clock() = std::move(clock);
}

ScopedClock::~ScopedClock() {
  std::lock_guard lock(clock_mutex());
  current_clock() = std::move(previous_);
}

namespace {
std::string hex_of(const unsigned char* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(length * 2, '0');
  for (std::size_t i = 0; i < length; ++i) {
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0f];
  }
  return out;
}
}  // namespace

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  return hex_of(digest, length);
}

Result<std::string> random_hex(std::string_view failure) {
  unsigned char bytes[32];
  if (RAND_bytes(bytes, sizeof bytes) != 1) return fail(std::string(failure));
  return hex_of(bytes, sizeof bytes);
}

std::string unix_millis_string() { return unix_millis_string(clock_now()); }

std::string unix_millis_string(SystemTime at) {
  const auto ns = at.time_since_epoch().count();
  if (ns < 0) return "0";
  return fmt::format("{}", ns / 1'000'000);
}

Result<std::string> now_rfc3339() { return format_rfc3339(clock_now()); }

Result<std::string> format_rfc3339(SystemTime at) {
  const long long total_ns = at.time_since_epoch().count();
  // Division truncates toward zero, so before 1970 the nanosecond part is negative. For example,
  // -1.5 s gives -1 and -500000000, which the next overload turns into -2 and 500000000.
  return format_rfc3339(total_ns / 1'000'000'000, total_ns % 1'000'000'000);
}

Result<std::string> format_rfc3339(long long secs, long long nanos) {
  if (nanos < 0) {
    nanos += 1'000'000'000;
    secs -= 1;
  }
  long long days = secs / 86400;
  long long rem = secs % 86400;
  // The same correction for days: -1 s gives days -1 and rem 86399, that is 23:59:59 on
  // 1969-12-31.
  if (rem < 0) {
    rem += 86400;
    days -= 1;
  }
  const CivilDate date = civil_from_days(days);
  if (date.year < 0 || date.year > 9999) {
    return fail(fmt::format("the year component {} cannot be formatted", date.year));
  }
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", date.year, date.month,
                                date.day, rem / 3600, (rem / 60) % 60, rem % 60);
  if (nanos != 0) {
    std::string fraction = fmt::format("{:09}", nanos);
    while (fraction.back() == '0') fraction.pop_back();
    out += '.';
    out += fraction;
  }
  out += 'Z';
  return out;
}

Status validate_identifier(std::string_view value, std::string_view label) {
  bool ok = !value.empty() && value.size() <= 128;
  for (char c : value) {
    if (!ok) break;
    ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_';
  }
  if (!ok) return fail(fmt::format("invalid {}", label));
  return {};
}

}  // namespace quorvellin
