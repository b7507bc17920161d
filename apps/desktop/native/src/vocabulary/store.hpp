#pragma once
// Vocabulary items and review logs in the database: the scope check, the
// list, the save and the review. Every record is validated before any row is
// touched; the texts of the database layer are passed on unchanged.
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "db/pool.hpp"
#include "vocabulary/records.hpp"

namespace quorvellin::vocabulary {

inline constexpr std::string_view kScopeMissingText = "当前学生的词汇空间不存在";
inline constexpr std::string_view kScopeChangedText = "vocabulary item scope cannot be changed";
inline constexpr std::string_view kDuplicateTermText = "这个单词已经在当前生词本中";
inline constexpr std::string_view kReviewMismatchText =
    "vocabulary review does not match the updated item";
inline constexpr std::string_view kReviewedItemMissingText = "待复习的单词不存在";
inline constexpr std::string_view kStaleReviewText =
    "这个单词已经在其他复习操作中更新，请刷新后继续";

// Passes when both identifiers are well formed and the student is stored in
// that workspace. One statement on the pool, outside any transaction.
Status check_vocabulary_scope(db::Pool& pool, std::string_view workspace_id,
                              std::string_view student_id);

// Every item of the student as the command's JSON answer: active first,
// then by due time and creation time as stored text. A stored payload that
// cannot be read fails the whole list with its reading failure (line and
// column included).
Result<std::string> list_vocabulary_items(db::Pool& pool, const VocabularyScopeRequest& request);

// Inserts a new item or replaces the stored one of the same identifier;
// answers the item as received.
Result<VocabularyItemRecord> save_vocabulary_item(db::Pool& pool, const VocabularyItemRecord& item);

// Stores the reviewed item and appends its log in one transaction. Answers
// false, changing nothing, when a log with this identifier is already stored.
Result<bool> record_vocabulary_review(db::Pool& pool,
                                      const VocabularyReviewMutationRequest& request);

}  // namespace quorvellin::vocabulary
