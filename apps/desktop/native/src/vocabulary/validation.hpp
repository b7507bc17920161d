#pragma once
// Checks every vocabulary item and review must pass before it is stored.
// Each check leaves the record unchanged and answers the first failure as
// "invalid <label>"; the order of the checks decides which failure is told.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "vocabulary/records.hpp"

namespace quorvellin::vocabulary {

// The term with surrounding White_Space removed, inner runs of White_Space
// replaced by one space, then lower-cased with the full Unicode mapping.
std::string normalize_vocabulary_term(std::string_view term);

// At most 64 bytes of an RFC 3339 date-time with a real calendar day and an
// offset; a leap second only at 23:59:60 UTC on the last day of a month.
Status validate_timestamp(std::string_view text, std::string_view label);

// Absent passes; present fails when blank after trimming or longer than
// `max_chars` Unicode scalar values untrimmed.
Status validate_optional_text(const std::optional<std::string>& value, std::string_view label,
                              std::size_t max_chars);

Status validate_vocabulary_item(const VocabularyItemRecord& item);
Status validate_vocabulary_review(const VocabularyReviewLogRecord& log);

}  // namespace quorvellin::vocabulary
