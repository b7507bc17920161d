#include "vocabulary/validation.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <array>
#include <cmath>
#include <cstdint>

#include "core/helpers.hpp"
#include "core/unicode.hpp"

namespace quorvellin::vocabulary {
namespace {

Status invalid(std::string_view label) { return fail("invalid " + std::string(label)); }

// Decodes one scalar value at `i` and advances; ill-formed bytes give a
// negative value, which is neither a letter nor White_Space.
UChar32 next_char(std::string_view text, std::size_t& i) {
  UChar32 c;
  const auto length = static_cast<std::int32_t>(text.size());
  auto index = static_cast<std::int32_t>(i);
  U8_NEXT(text.data(), index, length, c);
  i = static_cast<std::size_t>(index);
  return c;
}

bool is_white_space(UChar32 c) { return c >= 0 && u_hasBinaryProperty(c, UCHAR_WHITE_SPACE); }

std::size_t count_chars(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < text.size(); ++count) next_char(text, i);
  return count;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t at = i;
    if (!is_white_space(next_char(text, i))) {
      if (begin == text.size()) begin = at;
      end = i;
    }
  }
  return begin < end ? text.substr(begin, end - begin) : std::string_view{};
}

bool is_term_char(UChar32 c) {
  if (c < 0) return false;
  return c == U'\'' || c == U'\u2019' || c == U'-' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

Status validate_term(std::string_view term, std::string_view normalized) {
  const std::string_view trimmed = trim(term);
  std::size_t count = 0;
  for (std::size_t i = 0; i < trimmed.size(); ++count) {
    if (!is_term_char(next_char(trimmed, i))) return invalid("vocabulary term");
  }
  if (count == 0 || count > 120) return invalid("vocabulary term");
  if (normalize_vocabulary_term(term) != normalized) return invalid("vocabulary term");
  return {};
}

Status validate_meaning(std::string_view meaning) {
  if (trim(meaning).empty() || count_chars(meaning) > 2000) return invalid("vocabulary meaning");
  return {};
}

bool in_range(std::int64_t value, std::int64_t high) { return value >= 0 && value <= high; }
bool in_range(double value, double high) {
  return std::isfinite(value) && value >= 0 && value <= high;
}

bool one_of(std::string_view word, std::initializer_list<std::string_view> words) {
  for (const auto w : words) {
    if (word == w) return true;
  }
  return false;
}

Status validate_schedule(const VocabularyScheduleRecord& s) {
  const bool ok = s.schemaVersion == 1 && in_range(s.stabilityDays, 1'000'000.0) &&
                  in_range(s.difficulty, 10.0) && in_range(s.elapsedDays, 1'000'000) &&
                  in_range(s.scheduledDays, 1'000'000) && in_range(s.reviewCount, 1'000'000) &&
                  in_range(s.lapseCount, 1'000'000) && in_range(s.learningStep, 1000) &&
                  one_of(s.phase, {"new", "learning", "review", "relearning"});
  if (!ok) return invalid("vocabulary schedule");
  return {};
}

// ---- time stamps -------------------------------------------------------------

bool is_leap_year(int year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

int days_in_month(int year, int month) {
  static constexpr std::array<int, 12> kDays{31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return month == 2 && is_leap_year(year) ? 29 : kDays[static_cast<std::size_t>(month - 1)];
}

// Reads exactly `width` digits at `pos`.
bool digits(std::string_view text, std::size_t pos, std::size_t width, int& out) {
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

bool is_rfc3339(std::string_view t) {
  int year, month, day, hour, minute, second;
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
    const std::size_t start = ++pos;
    while (pos < t.size() && t[pos] >= '0' && t[pos] <= '9') ++pos;
    if (pos == start) return false;
  }
  if (pos >= t.size()) return false;
  int offset = 0;
  if (t[pos] == 'Z' || t[pos] == 'z') {
    ++pos;
  } else if (t[pos] == '+' || t[pos] == '-') {
    const int sign = t[pos] == '-' ? -1 : 1;
    int oh, om;
    if (!digits(t, pos + 1, 2, oh) || oh > 23 || pos + 3 >= t.size() || t[pos + 3] != ':')
      return false;
    if (!digits(t, pos + 4, 2, om) || om > 59) return false;
    offset = sign * (oh * 60 + om);
    pos += 6;
  } else {
    return false;
  }
  if (pos != t.size()) return false;
  if (second == 60 && !is_month_end_last_minute_utc(year, month, day, hour * 60 + minute, offset))
    return false;
  return true;
}

}  // namespace

std::string normalize_vocabulary_term(std::string_view term) {
  const std::string_view trimmed = trim(term);
  std::string joined;
  joined.reserve(trimmed.size());
  bool in_blank = false;
  for (std::size_t i = 0; i < trimmed.size();) {
    const std::size_t at = i;
    if (is_white_space(next_char(trimmed, i))) {
      if (!in_blank) joined += ' ';
      in_blank = true;
    } else {
      joined.append(trimmed.substr(at, i - at));
      in_blank = false;
    }
  }
  return unicode::to_lower(joined);
}

Status validate_timestamp(std::string_view text, std::string_view label) {
  if (text.size() > 64 || !is_rfc3339(text)) return invalid(label);
  return {};
}

Status validate_optional_text(const std::optional<std::string>& value, std::string_view label,
                              std::size_t max_chars) {
  if (!value) return {};
  if (trim(*value).empty() || count_chars(*value) > max_chars) return invalid(label);
  return {};
}

Status validate_vocabulary_item(const VocabularyItemRecord& item) {
  QV_CHECK(validate_identifier(item.id, "vocabulary item id"));
  QV_CHECK(validate_identifier(item.workspaceId, "workspace id"));
  QV_CHECK(validate_identifier(item.studentId, "student id"));
  QV_CHECK(validate_term(item.term, item.normalizedTerm));
  QV_CHECK(validate_meaning(item.meaning));
  QV_CHECK(validate_optional_text(item.lemma, "vocabulary lemma", 120));
  QV_CHECK(validate_optional_text(item.partOfSpeech, "part of speech", 80));
  QV_CHECK(validate_optional_text(item.sourceSentence, "source sentence", 4000));
  QV_CHECK(validate_optional_text(item.sourceTitle, "source title", 240));
  QV_CHECK(validate_optional_text(item.phonetic, "phonetic", 160));
  QV_CHECK(validate_optional_text(item.note, "vocabulary note", 2000));
  if (!one_of(item.status, {"active", "archived"})) return invalid("vocabulary item status");
  QV_CHECK(validate_schedule(item.schedule));
  QV_CHECK(validate_timestamp(item.schedule.dueAt, "vocabulary due timestamp"));
  QV_CHECK(validate_timestamp(item.createdAt, "vocabulary created timestamp"));
  QV_CHECK(validate_timestamp(item.updatedAt, "vocabulary updated timestamp"));
  if (item.schedule.lastReviewedAt) {
    QV_CHECK(validate_timestamp(*item.schedule.lastReviewedAt, "vocabulary review timestamp"));
  }
  return {};
}

Status validate_vocabulary_review(const VocabularyReviewLogRecord& log) {
  QV_CHECK(validate_identifier(log.id, "vocabulary review id"));
  QV_CHECK(validate_identifier(log.vocabularyItemId, "vocabulary item id"));
  QV_CHECK(validate_identifier(log.workspaceId, "workspace id"));
  QV_CHECK(validate_identifier(log.studentId, "student id"));
  if (!one_of(log.rating, {"forgotten", "uncertain", "recalled", "mastered"}) ||
      !one_of(log.practiceMode, {"self_assessment", "meaning", "spelling", "cloze", "usage"}) ||
      !in_range(log.scheduledDays, 1'000'000)) {
    return invalid("vocabulary review result");
  }
  QV_CHECK(validate_timestamp(log.previousDueAt, "previous due timestamp"));
  QV_CHECK(validate_timestamp(log.nextDueAt, "next due timestamp"));
  QV_CHECK(validate_timestamp(log.reviewedAt, "review timestamp"));
  return {};
}

}  // namespace quorvellin::vocabulary
