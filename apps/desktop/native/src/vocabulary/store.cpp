/*
 * Stores vocabulary items and review logs through a database pool. Each mutation first validates
 * its records, then confirms with check_vocabulary_scope that the student belongs to the workspace
 * before any item row is read or written. Listing streams the stored JSON payloads into one array
 * text. Saving upserts an item keyed by its identifier. Recording a review runs in one transaction
 * that checks for a replayed log, compares the stored due time with the log's previous due time,
 * then updates the item and inserts the log together. Save and review both enforce one normalised
 * term per student through kFindOtherWithTerm.
 */
#include "vocabulary/store.hpp"

#include <algorithm>
#include <string>
#include <variant>

#include "core/helpers.hpp"
#include "vocabulary/validation.hpp"

namespace quorvellin::vocabulary {
namespace {

// Finds a different item of the same student with the same normalised term. Excluding the item's
// own id lets an item be saved again with its unchanged term.
constexpr std::string_view kFindOtherWithTerm =
    "SELECT id FROM vocabulary_items "
    "WHERE workspace_id = ? AND student_id = ? AND normalized_term = ? AND id <> ?";

// The two records of a review must describe the same change, byte for byte.
bool review_matches_item(const VocabularyItemRecord& item, const VocabularyReviewLogRecord& log) {
  // Identifiers, the next due time against the item's due time, and scheduled days must all match.
  // reviewedAt must equal both updatedAt and the item's lastReviewedAt, so an item without
  // lastReviewedAt never matches.
  return log.vocabularyItemId == item.id && log.workspaceId == item.workspaceId &&
         log.studentId == item.studentId && log.nextDueAt == item.schedule.dueAt &&
         log.scheduledDays == item.schedule.scheduledDays && log.reviewedAt == item.updatedAt &&
         item.schedule.lastReviewedAt && *item.schedule.lastReviewedAt == log.reviewedAt;
}

}  // namespace

Status check_vocabulary_scope(db::Pool& pool, std::string_view workspace_id,
                              std::string_view student_id) {
  QV_CHECK(validate_identifier(workspace_id, "workspace id"));
  QV_CHECK(validate_identifier(student_id, "student id"));
  // COUNT(*) always yields one row, so fetch_one fails only on database errors. A count other than
  // 1 means the student is absent or stored under another workspace.
  const db::Row row = QV_TRY(pool.fetch_one(
      "SELECT COUNT(*) FROM students WHERE id = ? AND workspace_id = ?", student_id, workspace_id));
  if (QV_TRY(row.get<std::int64_t>(0)) != 1) return fail(std::string(kScopeMissingText));
  return {};
}

Result<std::string> list_vocabulary_items(db::Pool& pool, const VocabularyScopeRequest& request) {
  QV_CHECK(check_vocabulary_scope(pool, request.workspaceId, request.studentId));
  // The answer may run to megabytes. Reserving it before the rows arrive,
  // generously (pages never written cost nothing), spares regrowing it
  // among thousands of small allocations, which costs more than the writing.
  const db::Row counted = QV_TRY(pool.fetch_one(
      "SELECT COUNT(*) FROM vocabulary_items WHERE workspace_id = ? AND student_id = ?",
      request.workspaceId, request.studentId));
  // A negative count is clamped to 0. For example, 300 items reserve 300 × 2048 + 2 = 614402
  // bytes, the extra 2 covering the brackets.
  const auto count =
      static_cast<std::size_t>(std::max<std::int64_t>(0, QV_TRY(counted.get<std::int64_t>(0))));
  std::string out;
  out.reserve(count * 2048 + 2);
  out += '[';

  // Row by row: no row or record is kept once written.
  db::PooledConnection connection = QV_TRY(pool.acquire());
  db::Statement statement = QV_TRY(connection->prepare(
      "SELECT payload_json FROM vocabulary_items "
      "WHERE workspace_id = ? AND student_id = ? "
      "ORDER BY CASE status WHEN 'active' THEN 0 ELSE 1 END, due_at, created_at"));
  QV_CHECK(statement.bind(1, request.workspaceId));
  QV_CHECK(statement.bind(2, request.studentId));
  // step answers true while a row is available and false at the end. A step error ends the listing
  // through QV_TRY with nothing returned.
  while (QV_TRY(statement.step())) {
    const db::Row row = statement.row();
    // A payload that is not text, such as NULL, fails with the error the typed getter gives for
    // that column.
    const auto* payload = std::get_if<std::string>(&row.value(0));
    if (!payload) return fail(row.get<std::string>(0).error());
    // One unreadable payload fails the whole list: no partial answer.
    const auto item = json::from_text<VocabularyItemRecord>(*payload);
    if (!item) return fail(item.error());
    // out holds only '[' until the first item is written, so a size above 1 means an earlier
    // element needs a separating comma. Each element is written from the parsed record, not from
    // the stored text.
    if (out.size() > 1) out += ',';
    out += json::to_text(*item);
  }
  out += ']';
  return out;
}

Result<VocabularyItemRecord> save_vocabulary_item(db::Pool& pool,
                                                  const VocabularyItemRecord& item) {
  QV_CHECK(validate_vocabulary_item(item));
  QV_CHECK(check_vocabulary_scope(pool, item.workspaceId, item.studentId));

  // An existing row with this id must keep its workspace and student. Moving an item to another
  // scope is refused before the duplicate check runs.
  const auto stored = QV_TRY(pool.fetch_optional(
      "SELECT workspace_id, student_id FROM vocabulary_items WHERE id = ?", item.id));
  if (stored) {
    const std::string workspace = QV_TRY(stored->get<std::string>(0));
    const std::string student = QV_TRY(stored->get<std::string>(1));
    if (workspace != item.workspaceId || student != item.studentId)
      return fail(std::string(kScopeChangedText));
  }
  // No transaction spans these checks and the upsert; each is a separate statement on the pool.
  const auto other = QV_TRY(pool.fetch_optional(kFindOtherWithTerm, item.workspaceId,
                                                item.studentId, item.normalizedTerm, item.id));
  if (other) return fail(std::string(kDuplicateTermText));

  const std::string payload = json::to_text(item);
  // Scope and creation time belong to the first save; later saves replace the rest.
  QV_CHECK(
      pool.execute("INSERT INTO vocabulary_items "
                   "(id, workspace_id, student_id, normalized_term, status, due_at, created_at, "
                   "updated_at, payload_json) "
                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?) "
                   "ON CONFLICT(id) DO UPDATE SET "
                   "normalized_term = excluded.normalized_term, status = excluded.status, due_at = "
                   "excluded.due_at, "
                   "updated_at = excluded.updated_at, payload_json = excluded.payload_json",
                   item.id, item.workspaceId, item.studentId, item.normalizedTerm, item.status,
                   item.schedule.dueAt, item.createdAt, item.updatedAt, payload));
  // Answers the item as received, not as read back from the database.
  return item;
}

Result<bool> record_vocabulary_review(db::Pool& pool,
                                      const VocabularyReviewMutationRequest& request) {
  const VocabularyItemRecord& item = request.item;
  const VocabularyReviewLogRecord& log = request.reviewLog;
  QV_CHECK(validate_vocabulary_item(item));
  QV_CHECK(validate_vocabulary_review(log));
  // Validation and pairing run before the scope query, so a malformed request fails without
  // touching the database.
  if (!review_matches_item(item, log)) return fail(std::string(kReviewMismatchText));
  QV_CHECK(check_vocabulary_scope(pool, item.workspaceId, item.studentId));

  // The replay check, stale check, duplicate check, update and insert share this transaction.
  // Every failure below returns before commit is reached.
  db::Transaction tx = QV_TRY(pool.begin());
  const db::Row logged =
      QV_TRY(tx->fetch_one("SELECT COUNT(*) FROM vocabulary_review_logs WHERE id = ?", log.id));
  // A replay returns false only after committing the transaction, in which nothing was written.
  if (QV_TRY(logged.get<std::int64_t>(0)) == 1) {
    // A replay: the identifier alone decides, whatever the rest of the request says.
    QV_CHECK(tx.commit());
    return false;
  }

  const auto row =
      QV_TRY(tx->fetch_optional("SELECT payload_json FROM vocabulary_items WHERE id = ? AND "
                                "workspace_id = ? AND student_id = ?",
                                item.id, item.workspaceId, item.studentId));
  // The item must already exist in the same scope; a review never creates an item.
  if (!row) return fail(std::string(kReviewedItemMissingText));
  const std::string stored_payload = QV_TRY(row->get<std::string>(0));
  // A stored payload that cannot be parsed fails the review.
  const auto stored = QV_TRY(json::from_text<VocabularyItemRecord>(stored_payload));
  // Optimistic check: the review must start from the schedule that is stored now.
  if (stored.schedule.dueAt != log.previousDueAt) return fail(std::string(kStaleReviewText));

  // The normalised term column follows the reviewed item's term, so the
  // one-term-per-student rule keeps holding for what the payload says.
  const auto other = QV_TRY(tx->fetch_optional(kFindOtherWithTerm, item.workspaceId, item.studentId,
                                               item.normalizedTerm, item.id));
  if (other) return fail(std::string(kDuplicateTermText));

  const std::string item_payload = json::to_text(item);
  const std::string log_payload = json::to_text(log);
  // created_at, workspace and student are left as stored, and the WHERE clause repeats the scope.
  QV_CHECK(tx->execute(
      "UPDATE vocabulary_items "
      "SET status = ?, due_at = ?, updated_at = ?, normalized_term = ?, payload_json = ? "
      "WHERE id = ? AND workspace_id = ? AND student_id = ?",
      item.status, item.schedule.dueAt, item.updatedAt, item.normalizedTerm, item_payload, item.id,
      item.workspaceId, item.studentId));
  // Because the log is written in the same transaction as the update, its id makes any later
  // request carrying the same id a replay.
  QV_CHECK(
      tx->execute("INSERT INTO vocabulary_review_logs "
                  "(id, vocabulary_item_id, workspace_id, student_id, rating, practice_mode, "
                  "reviewed_at, next_due_at, "
                  "scheduled_days, payload_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                  log.id, log.vocabularyItemId, log.workspaceId, log.studentId, log.rating,
                  log.practiceMode, log.reviewedAt, log.nextDueAt, log.scheduledDays, log_payload));
  QV_CHECK(tx.commit());
  return true;
}

}  // namespace quorvellin::vocabulary
