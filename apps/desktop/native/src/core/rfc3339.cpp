/*
 * Validates RFC 3339 date-time text by reading it left to right at fixed positions. digits reads
 * each numeric field, and days_in_month checks the day against its month. A seconds value of 60 is
 * accepted only after is_month_end_last_minute_utc moves the local time to UTC with the parsed
 * offset. Any malformed or out-of-range field ends the check with false at once.
 */
#include "core/rfc3339.hpp"

#include <array>
#include <cstddef>

namespace quorvellin {
namespace {

// Gregorian rule: 2024 and 2000 are leap years, 1900 is not.
bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // month must already be 1..12 because it indexes the table directly; February gets 29 only in a
  // leap year.
  return month == 2 && is_leap_year(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Reads exactly `width` digits at `pos`.
bool digits(std::string_view text, std::size_t pos, std::size_t width, int& out) {
  // The bounds check comes first, so callers can ask for a field past the end without checking the
  // length themselves.
  if (pos + width > text.size()) return false;
  out = 0;
  for (std::size_t i = pos; i < pos + width; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  return true;
}

// Whether local date and time of day `minutes` shifted by `offset` minutes
// east of UTC fall at 23:59 UTC on the last day of a month.
bool is_month_end_last_minute_utc(int year, int month, int day, int minutes, int offset) {
  // Worked: 15:59 at -08:00 gives 959 - (-480) = 1439, which is 23:59 UTC on the same day. A
  // result below 0, or at 1440 and above, moves the date by one day, carrying across month and
  // year ends.
  int utc = minutes - offset;
  if (utc < 0) {
    utc += 1440;
    if (--day == 0) {
      if (--month == 0) {
        month = 12;
        --year;
      }
      day = days_in_month(year, month);
    }
  } else if (utc >= 1440) {
    utc -= 1440;
    if (++day > days_in_month(year, month)) {
      day = 1;
      if (++month == 13) {
        month = 1;
        ++year;
      }
    }
  }
  return utc == 23 * 60 + 59 && day == days_in_month(year, month);
}

}  // namespace

bool is_rfc3339_date_time(std::string_view t) {
  int year, month, day, hour, minute, second;
  // Each separator is read only after the size check before it passes, so t[4], t[7] and the later
  // fixed positions stay in range.
  if (!digits(t, 0, 4, year) || t.size() < 5 || t[4] != '-') return false;
  if (!digits(t, 5, 2, month) || month < 1 || month > 12 || t.size() < 8 || t[7] != '-')
    return false;
  if (!digits(t, 8, 2, day) || day < 1 || day > days_in_month(year, month)) return false;
  // Any single-byte separator between date and time.
  if (t.size() < 11 || static_cast<unsigned char>(t[10]) >= 0x80) return false;
  if (!digits(t, 11, 2, hour) || hour > 23 || t.size() < 14 || t[13] != ':') return false;
  if (!digits(t, 14, 2, minute) || minute > 59 || t.size() < 17 || t[16] != ':') return false;
  if (!digits(t, 17, 2, second) || second > 60) return false;
  std::size_t pos = 19;
  if (pos < t.size() && t[pos] == '.') {
    // The fraction may have any number of digits, but at least one must follow the dot.
    const std::size_t start = ++pos;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
    if (pos == start) return false;
  }
  // A zone designator must follow the seconds or the fraction.
  if (pos >= t.size()) return false;
  int offset = 0;
  if (t[pos] == 'Z' || t[pos] == 'z') {
    ++pos;
  } else if (t[pos] == '+' || t[pos] == '-') {
    const int sign = t[pos] == '-' ? -1 : 1;
    int oh, om;
    // The check pos + 3 >= size catches text that stops after the hours; digits bounds-checks the
    // two minute digits itself.
    if (!digits(t, pos + 1, 2, oh) || oh > 23 || pos + 3 >= t.size() || t[pos + 3] != ':')
      return false;
    if (!digits(t, pos + 4, 2, om) || om > 59) return false;
    // Minutes east of UTC: -05:30 gives -330.
    offset = sign * (oh * 60 + om);
    pos += 6;
  } else {
    return false;
  }
  // Anything after the zone, even a second offset, fails.
  if (pos != t.size()) return false;
  // The leap second is checked last, once the offset is known: 23:59:60Z passes on June 30 and
  // fails on June 29.
  if (second == 60 && !is_month_end_last_minute_utc(year, month, day, hour * 60 + minute, offset))
    return false;
  return true;
}


}  // namespace quorvellin
