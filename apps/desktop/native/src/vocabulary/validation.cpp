/*
 * Validates vocabulary items and review logs field by field, and normalises terms. Text is UTF-8
 * decoded with ICU's U8_NEXT, so lengths and blank checks count Unicode scalar values, not bytes.
 * next_char, trim and count_chars underlie the term, meaning and optional-text checks. The item
 * check runs identifiers, texts, status, schedule and timestamps in a fixed order and stops at the
 * first failure. A stored normalised term must equal what normalize_vocabulary_term produces from
 * the raw term.
 */
#include "vocabulary/validation.hpp"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cmath>
#include <cstdint>

#include "core/helpers.hpp"
#include "core/rfc3339.hpp"
#include "core/unicode.hpp"

namespace quorvellin::vocabulary {
namespace {

Status invalid(std::string_view label) { return fail("invalid " + std::string(label)); }

// Decodes one scalar value at `i` and advances; ill-formed bytes give a
// negative value, which is neither a letter nor White_Space.
UChar32 next_char(std::string_view text, std::size_t& i) {
  // U8_NEXT works on int32 indexes, so the position is converted in and out. It advances at least
  // one byte per call, which keeps the callers' loops finite.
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
  // Each ill-formed sequence counts as one character. For example, a two-byte "é" counts 1, and so
  // does a stray 0xFF byte.
  for (std::size_t i = 0; i < text.size(); ++count) next_char(text, i);
  return count;
}

std::string_view trim(std::string_view text) {
  std::size_t begin = text.size();
  std::size_t end = 0;
  // begin stays at text.size() until the first non-blank character, and end moves past each
  // non-blank character. So "  ab c " gives begin 2 and end 6, which is "ab c". All-blank text
  // leaves begin not below end, and the answer is empty.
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
  // Letters, the ASCII apostrophe, U+2019, the ASCII hyphen and White_Space are allowed, so
  // multiword terms such as "give up" pass.
  return c == U'\'' || c == U'\u2019' || c == U'-' || u_hasBinaryProperty(c, UCHAR_ALPHABETIC) ||
         u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
}

Status validate_term(std::string_view term, std::string_view normalized) {
  const std::string_view trimmed = trim(term);
  std::size_t count = 0;
  // Characters are checked and counted over the trimmed term, so surrounding blanks neither count
  // toward the 120 limit nor need to be term characters.
  for (std::size_t i = 0; i < trimmed.size(); ++count) {
    if (!is_term_char(next_char(trimmed, i))) return invalid("vocabulary term");
  }
  if (count == 0 || count > 120) return invalid("vocabulary term");
  // The untrimmed term is normalised here, and normalisation trims on its own. A normalised value
  // produced any other way, such as by different lower-casing, is rejected.
  if (normalize_vocabulary_term(term) != normalized) return invalid("vocabulary term");
  return {};
}

Status validate_meaning(std::string_view meaning) {
  // Blankness is judged after trimming, but the 2000 limit counts the untrimmed text, blanks
  // included.
  if (trim(meaning).empty() || count_chars(meaning) > 2000) return invalid("vocabulary meaning");
  return {};
}

// Both overloads accept the range 0 to high inclusive; the double overload also requires a finite
// value.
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
  // For example, difficulty 10.0 passes and 10.5 fails; schemaVersion must be exactly 1.
  const bool ok = s.schemaVersion == 1 && in_range(s.stabilityDays, 1'000'000.0) &&
                  in_range(s.difficulty, 10.0) && in_range(s.elapsedDays, 1'000'000) &&
                  in_range(s.scheduledDays, 1'000'000) && in_range(s.reviewCount, 1'000'000) &&
                  in_range(s.lapseCount, 1'000'000) && in_range(s.learningStep, 1000) &&
                  one_of(s.phase, {"new", "learning", "review", "relearning"});
  if (!ok) return invalid("vocabulary schedule");
  return {};
}

}  // namespace

std::string normalize_vocabulary_term(std::string_view term) {
  const std::string_view trimmed = trim(term);
  std::string joined;
  joined.reserve(trimmed.size());
  // in_blank collapses each run of White_Space into one space. Because the text is trimmed first,
  // no run sits at either end, so " Give \t Up " becomes "give up".
  bool in_blank = false;
  for (std::size_t i = 0; i < trimmed.size();) {
    const std::size_t at = i;
    if (is_white_space(next_char(trimmed, i))) {
      if (!in_blank) joined += ' ';
      in_blank = true;
    } else {
      // Non-blank characters are copied as their original bytes, ill-formed ones included, and
      // lower-cased only afterwards.
      joined.append(trimmed.substr(at, i - at));
      in_blank = false;
    }
  }
  return unicode::to_lower(joined);
}

Status validate_timestamp(std::string_view text, std::string_view label) {
  // The 64-byte limit is tested first, so the date-time parser only ever sees short text.
  if (text.size() > 64 || !is_rfc3339_date_time(text)) return invalid(label);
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
  // Status is checked after all the texts and before the schedule, so a record with several faults
  // reports the first one in this order.
  if (!one_of(item.status, {"active", "archived"})) return invalid("vocabulary item status");
  QV_CHECK(validate_schedule(item.schedule));
  QV_CHECK(validate_timestamp(item.schedule.dueAt, "vocabulary due timestamp"));
  QV_CHECK(validate_timestamp(item.createdAt, "vocabulary created timestamp"));
  QV_CHECK(validate_timestamp(item.updatedAt, "vocabulary updated timestamp"));
  // lastReviewedAt is optional here, but record_vocabulary_review's pairing check requires it to
  // be present.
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
  // Rating, practice mode and scheduled days share one failure label, so the message does not say
  // which of the three failed.
  if (!one_of(log.rating, {"forgotten", "uncertain", "recalled", "mastered"}) ||
      !one_of(log.practiceMode, {"self_assessment", "meaning", "spelling", "cloze", "usage"}) ||
      !in_range(log.scheduledDays, 1'000'000)) {
    return invalid("vocabulary review result");
  }
  // previousDueAt is the value compared with the stored due time when a review is recorded.
  QV_CHECK(validate_timestamp(log.previousDueAt, "previous due timestamp"));
  QV_CHECK(validate_timestamp(log.nextDueAt, "next due timestamp"));
  QV_CHECK(validate_timestamp(log.reviewedAt, "review timestamp"));
  return {};
}

}  // namespace quorvellin::vocabulary
