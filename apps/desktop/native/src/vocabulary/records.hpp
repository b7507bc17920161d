/*
 * Defines the vocabulary records and their json::Record bindings, which name each member in JSON
 * and mark it required or optional. An item embeds its schedule, a review request pairs an updated
 * item with one review log, and a scope request names a workspace and a student. The bindings
 * decide the JSON shape, so a new struct member is neither read nor written until it is listed
 * there too.
 */
#pragma once
// The vocabulary records as they cross the command boundary and as they are
// stored in `payload_json`. The front end computes every member (the
// spaced-repetition schedule included); the back end checks and stores them.
// Word-valued members stay text so that reading accepts any word and only the
// validation restricts them.
#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "core/record.hpp"

namespace quorvellin::vocabulary {

// Schedule state carried inside each item. Dates are kept as text, and numeric members default to
// zero before decoding fills them.
struct VocabularyScheduleRecord {
  std::int64_t schemaVersion = 0;
  std::string dueAt;
  // Stability and difficulty are the only fractional members; every count and day number is a
  // 64-bit integer.
  double stabilityDays = 0;
  double difficulty = 0;
  std::int64_t elapsedDays = 0;
  std::int64_t scheduledDays = 0;
  std::int64_t learningStep = 0;
  std::int64_t reviewCount = 0;
  std::int64_t lapseCount = 0;
  std::string phase;
  // The one schedule member that may be missing from the JSON; absent decodes to nullopt.
  std::optional<std::string> lastReviewedAt;
};

// One saved word for a workspace and student, with its schedule nested as a required object.
struct VocabularyItemRecord {
  std::string id;
  std::string workspaceId;
  std::string studentId;
  std::string term;
  // Kept beside term as its own required member; both must be present on every item.
  std::string normalizedTerm;
  std::optional<std::string> lemma;
  std::optional<std::string> partOfSpeech;
  std::string meaning;
  std::optional<std::string> sourceSentence;
  std::optional<std::string> sourceTitle;
  std::optional<std::string> phonetic;
  std::optional<std::string> note;
  std::string status;
  VocabularyScheduleRecord schedule;
  std::string createdAt;
  std::string updatedAt;
};

// One entry per review. It repeats workspace and student beside vocabularyItemId, and records both
// due times of that review.
struct VocabularyReviewLogRecord {
  std::string id;
  std::string vocabularyItemId;
  std::string workspaceId;
  std::string studentId;
  std::string rating;
  std::string practiceMode;
  // Due time before this review, paired with nextDueAt after it.
  std::string previousDueAt;
  std::string nextDueAt;
  std::int64_t scheduledDays = 0;
  std::string reviewedAt;
};

// Carries the updated item and its log together so the store receives both in one command.
struct VocabularyReviewMutationRequest {
  VocabularyItemRecord item;
  VocabularyReviewLogRecord reviewLog;
};

// Selects which items list_vocabulary_items returns; both members are required.
struct VocabularyScopeRequest {
  std::string workspaceId;
  std::string studentId;
};

}  // namespace quorvellin::vocabulary

namespace quorvellin::json {

template <>
struct Record<vocabulary::VocabularyScheduleRecord> {
  using R = vocabulary::VocabularyScheduleRecord;
  static constexpr std::string_view name = "VocabularyScheduleRecord";
  // Every schedule member except lastReviewedAt must be present when decoding.
  static constexpr auto members = std::tuple{
      required("schemaVersion", &R::schemaVersion),  required("dueAt", &R::dueAt),
      required("stabilityDays", &R::stabilityDays),  required("difficulty", &R::difficulty),
      required("elapsedDays", &R::elapsedDays),      required("scheduledDays", &R::scheduledDays),
      required("learningStep", &R::learningStep),    required("reviewCount", &R::reviewCount),
      required("lapseCount", &R::lapseCount),        required("phase", &R::phase),
      optional("lastReviewedAt", &R::lastReviewedAt)};
};

template <>
struct Record<vocabulary::VocabularyItemRecord> {
  using R = vocabulary::VocabularyItemRecord;
  static constexpr std::string_view name = "VocabularyItemRecord";
  // Six text members are optional: lemma, partOfSpeech, sourceSentence, sourceTitle, phonetic and
  // note. The remaining ten are required.
  static constexpr auto members = std::tuple{required("id", &R::id),
                                             required("workspaceId", &R::workspaceId),
                                             required("studentId", &R::studentId),
                                             required("term", &R::term),
                                             required("normalizedTerm", &R::normalizedTerm),
                                             optional("lemma", &R::lemma),
                                             optional("partOfSpeech", &R::partOfSpeech),
                                             required("meaning", &R::meaning),
                                             optional("sourceSentence", &R::sourceSentence),
                                             optional("sourceTitle", &R::sourceTitle),
                                             optional("phonetic", &R::phonetic),
                                             optional("note", &R::note),
                                             required("status", &R::status),
                                             required("schedule", &R::schedule),
                                             required("createdAt", &R::createdAt),
                                             required("updatedAt", &R::updatedAt)};
};

template <>
struct Record<vocabulary::VocabularyReviewLogRecord> {
  using R = vocabulary::VocabularyReviewLogRecord;
  static constexpr std::string_view name = "VocabularyReviewLogRecord";
  // All ten log members are required; none may be omitted.
  static constexpr auto members = std::tuple{required("id", &R::id),
                                             required("vocabularyItemId", &R::vocabularyItemId),
                                             required("workspaceId", &R::workspaceId),
                                             required("studentId", &R::studentId),
                                             required("rating", &R::rating),
                                             required("practiceMode", &R::practiceMode),
                                             required("previousDueAt", &R::previousDueAt),
                                             required("nextDueAt", &R::nextDueAt),
                                             required("scheduledDays", &R::scheduledDays),
                                             required("reviewedAt", &R::reviewedAt)};
};

template <>
struct Record<vocabulary::VocabularyReviewMutationRequest> {
  using R = vocabulary::VocabularyReviewMutationRequest;
  static constexpr std::string_view name = "VocabularyReviewMutationRequest";
  // Both parts are required, so a review without its log cannot be decoded.
  static constexpr auto members =
      std::tuple{required("item", &R::item), required("reviewLog", &R::reviewLog)};
};

template <>
struct Record<vocabulary::VocabularyScopeRequest> {
  using R = vocabulary::VocabularyScopeRequest;
  static constexpr std::string_view name = "VocabularyScopeRequest";
  // Decoding fails unless both workspaceId and studentId are given.
  static constexpr auto members =
      std::tuple{required("workspaceId", &R::workspaceId), required("studentId", &R::studentId)};
};

}  // namespace quorvellin::json
