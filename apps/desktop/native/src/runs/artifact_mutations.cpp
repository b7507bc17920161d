/*
 * Accepts a draft or proposed artifact, and reverts the newest mutation of an artifact, each in
 * one database transaction that changes the artifact row, its task row, the mutations row and an
 * audit event together. Acceptance stores the artifact and its task before and after the change as
 * JSON in the mutations row, and a revert writes that before snapshot back. Both validate the
 * request before the transaction is opened, and both write an audit event for a replay as well. A
 * repeated acceptance is found by its idempotency key. A repeated revert is found by the newest
 * mutation already being reverted.
 */
#include "runs/artifact_mutations.hpp"

#include "db/pool.hpp"
#include "runs/audit.hpp"
#include "runs/scope.hpp"

namespace quorvellin::runs {
namespace {

// A missing artifact and one in another workspace or student get the same message, so the answer
// does not tell them apart.
constexpr std::string_view kArtifactOutOfScope = "artifact is outside the active scope or does not exist";

}  // namespace

// All eight strings are checked and the first blank one stops the check. The key is measured in
// bytes, so a key of 256 bytes passes and one of 257 fails.
Status validate_mutation_request(const ArtifactMutationRequest& request) {
  for (const std::string* text : {&request.workspaceId, &request.studentId, &request.artifactId, &request.runId,
                                  &request.toolCallId, &request.mutationId, &request.idempotencyKey,
                                  &request.occurredAt}) {
    if (is_blank(*text)) return fail("mutation request contains an empty identifier");
  }
  if (request.idempotencyKey.size() > kMaxIdempotencyKeyBytes) return fail("idempotency key is too long");
  return {};
}

Result<ArtifactMutationResult> accept_artifact(db::Pool& pool, const ArtifactMutationRequest& request) {
  QV_CHECK(validate_mutation_request(request));
  db::Transaction tx = QV_TRY(pool.begin());

  // The key is looked up before the status check below. Otherwise a resent acceptance would meet
  // an artifact that is already "accepted" and fail instead of replaying.
  const auto recorded = QV_TRY(tx->fetch_optional(
      "SELECT id, state, workspace_id, student_id, target_id FROM mutations WHERE idempotency_key = ?",
      request.idempotencyKey));
  if (recorded) {
    // A known key is answered only to the scope and artifact it was recorded
    // for, and only while that artifact is still in scope, as a first request
    // would be checked.
    const bool same_target = QV_TRY(recorded->get<std::string>(2)) == request.workspaceId &&
                             QV_TRY(recorded->get<std::string>(3)) == request.studentId &&
                             QV_TRY(recorded->get<std::string>(4)) == request.artifactId;
    // The count must be exactly 1. Zero means the artifact was deleted or now belongs to another
    // scope since the key was recorded.
    const db::Row count = QV_TRY(tx->fetch_one(
        "SELECT COUNT(*) FROM artifacts WHERE id = ? AND workspace_id = ? AND student_id = ?", request.artifactId,
        request.workspaceId, request.studentId));
    if (!same_target || QV_TRY(count.get<std::int64_t>(0)) != 1) return fail(std::string(kArtifactOutOfScope));
    // The state is read as stored now. A key whose acceptance has since been reverted therefore
    // answers "reverted", with replayed set to true.
    ArtifactMutationResult replay{QV_TRY(recorded->get<std::string>(0)), QV_TRY(recorded->get<std::string>(1)),
                                  true};
    QV_CHECK(insert_artifact_audit_event(tx.connection(), request, "artifact.accept", "idempotent_replay",
                                         replay.mutationId));
    QV_CHECK(tx.commit());
    return replay;
  }

  const auto artifact_row = QV_TRY(
      tx->fetch_optional("SELECT payload_json FROM artifacts WHERE id = ? AND workspace_id = ? AND student_id = ?",
                         request.artifactId, request.workspaceId, request.studentId));
  if (!artifact_row) return fail(std::string(kArtifactOutOfScope));
  snapshot::ArtifactTaskSnapshot before;
  // The stored payload is decoded in full, and a payload that no longer decodes fails the call.
  before.artifact = QV_TRY(json::from_text<snapshot::ArtifactRecord>(QV_TRY(artifact_row->get<std::string>(0))));

  // The task comes from the artifact's taskId, but it must also lie in the request's workspace and
  // student.
  const auto task_row = QV_TRY(
      tx->fetch_optional("SELECT payload_json FROM tasks WHERE id = ? AND workspace_id = ? AND student_id = ?",
                         before.artifact.taskId, request.workspaceId, request.studentId));
  if (!task_row) return fail("artifact task is outside the active scope or does not exist");
  before.task = QV_TRY(json::from_text<snapshot::TaskRecord>(QV_TRY(task_row->get<std::string>(0))));

  // Only draft and proposed are accepted. A second acceptance under a new key meets status
  // "accepted" and fails with "artifact cannot be accepted from state accepted".
  if (before.artifact.status != "draft" && before.artifact.status != "proposed") {
    return fail("artifact cannot be accepted from state " + before.artifact.status);
  }

  // The after snapshot differs from the before snapshot only in the two statuses and the task's
  // updatedAt.
  snapshot::ArtifactTaskSnapshot after = before;
  after.artifact.status = "accepted";
  after.task.status = "completed";
  after.task.updatedAt = request.occurredAt;

  // The mutation is written as 'proposed' and moved to 'committed' only after both row updates
  // succeed, all within this transaction.
  QV_CHECK(tx->execute(
      "INSERT INTO mutations (id, idempotency_key, workspace_id, student_id, target_id, state, before_json, "
      "after_json, created_at, updated_at) VALUES (?, ?, ?, ?, ?, 'proposed', ?, ?, ?, ?)",
      request.mutationId, request.idempotencyKey, request.workspaceId, request.studentId, request.artifactId,
      json::to_text(before), json::to_text(after), request.occurredAt, request.occurredAt));
  QV_CHECK(tx->execute(
      "UPDATE artifacts SET status = 'accepted', payload_json = ?, updated_at = ? "
      "WHERE id = ? AND workspace_id = ? AND student_id = ?",
      json::to_text(after.artifact), request.occurredAt, request.artifactId, request.workspaceId,
      request.studentId));
  QV_CHECK(tx->execute(
      "UPDATE tasks SET status = 'completed', payload_json = ?, updated_at = ? "
      "WHERE id = ? AND workspace_id = ? AND student_id = ?",
      json::to_text(after.task), request.occurredAt, after.task.id, request.workspaceId, request.studentId));
  // The state guard makes this update match only the row inserted above while it is still
  // 'proposed'.
  QV_CHECK(tx->execute("UPDATE mutations SET state = 'committed' WHERE id = ? AND state = 'proposed'",
                       request.mutationId));
  QV_CHECK(insert_artifact_audit_event(tx.connection(), request, "artifact.accept", "committed", request.mutationId));
  QV_CHECK(tx.commit());
  return ArtifactMutationResult{request.mutationId, "committed", false};
}

Result<ArtifactMutationResult> revert_artifact(db::Pool& pool, const ArtifactMutationRequest& request) {
  QV_CHECK(validate_mutation_request(request));
  db::Transaction tx = QV_TRY(pool.begin());

  // The newest mutation is the one written last. The callers' time stamps
  // are not compared: an acceptance stamped earlier than a reverted one would
  // otherwise hide behind it and the revert would report success while the
  // artifact stayed accepted.
  const auto newest = QV_TRY(tx->fetch_optional(
      "SELECT id, state, before_json FROM mutations WHERE workspace_id = ? AND student_id = ? AND target_id = ? "
      "ORDER BY rowid DESC LIMIT 1",
      request.workspaceId, request.studentId, request.artifactId));
  // The query matches a mutation in any state, so this message means the artifact has no mutation
  // at all in this scope.
  if (!newest) return fail("no committed mutation exists for this artifact");
  const std::string mutation_id = QV_TRY(newest->get<std::string>(0));
  const std::string state = QV_TRY(newest->get<std::string>(1));

  // After one revert the newest mutation stays the reverted one. A second revert is then a replay
  // and never reaches an older acceptance.
  if (state == "reverted") {
    QV_CHECK(insert_artifact_audit_event(tx.connection(), request, "artifact.revert", "idempotent_replay",
                                         mutation_id));
    QV_CHECK(tx.commit());
    return ArtifactMutationResult{mutation_id, state, true};
  }
  // Any state other than reverted or committed stops the revert here.
  if (state != "committed") return fail("mutation cannot be reverted from state " + state);

  // The column is read as optional, so a NULL snapshot gets its own message instead of a decode
  // failure.
  const auto before_json = QV_TRY(newest->get<std::optional<std::string>>(2));
  if (!before_json) return fail("committed mutation has no before snapshot");
  const auto before = QV_TRY(json::from_text<snapshot::ArtifactTaskSnapshot>(*before_json));
  // The ids written back below come from the stored JSON, not from the row's columns, so the
  // JSON's scope is compared with the request first.
  if (before.artifact.workspaceId != request.workspaceId || before.artifact.studentId != request.studentId ||
      before.task.workspaceId != request.workspaceId || before.task.studentId != request.studentId) {
    return fail("mutation snapshot does not match the active scope");
  }

  QV_CHECK(tx->execute(
      "UPDATE artifacts SET status = ?, version = ?, payload_json = ?, updated_at = ? "
      "WHERE id = ? AND workspace_id = ? AND student_id = ?",
      before.artifact.status, before.artifact.version, json::to_text(before.artifact), request.occurredAt,
      before.artifact.id, request.workspaceId, request.studentId));
  // The task's updated_at is restored from the snapshot, not set to the request time as the
  // artifact's is.
  QV_CHECK(tx->execute(
      "UPDATE tasks SET status = ?, payload_json = ?, updated_at = ? WHERE id = ? AND workspace_id = ? "
      "AND student_id = ?",
      before.task.status, json::to_text(before.task), before.task.updatedAt, before.task.id, request.workspaceId,
      request.studentId));
  // Only a mutation still 'committed' is moved to 'reverted', and the revert's time becomes its
  // updated_at.
  QV_CHECK(tx->execute("UPDATE mutations SET state = 'reverted', updated_at = ? WHERE id = ? AND state = 'committed'",
                       request.occurredAt, mutation_id));
  QV_CHECK(insert_artifact_audit_event(tx.connection(), request, "artifact.revert", "reverted", mutation_id));
  QV_CHECK(tx.commit());
  return ArtifactMutationResult{mutation_id, "reverted", false};
}

}  // namespace quorvellin::runs
