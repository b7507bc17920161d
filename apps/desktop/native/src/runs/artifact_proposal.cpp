/*
 * Checks a proposed artifact and stores it as the next version among its task's artifacts, in one
 * transaction together with an audit row for the tool call. validate_artifact_proposal checks only
 * the shape of the content. propose_artifact also checks the request's identifiers, its scope and
 * the artifact's status, then compares the artifact with any stored row of the same id. An
 * identical row in the same scope is answered as a replay with nothing written, and any other
 * stored row is a conflict. A new artifact must name a task in scope and carry exactly the next
 * version number.
 */
#include "runs/artifact_proposal.hpp"

#include <fmt/format.h>

#include "db/pool.hpp"
#include "runs/scope.hpp"

namespace quorvellin::runs {

// Content that is not an object returns at the body check, so the later finds only ever run on an
// object.
Status validate_artifact_proposal(const json::Value& content) {
  const json::Value* body = nullptr;
  if (content.is_object()) {
    const auto it = content.find("body");
    if (it != content.end() && it->is_string()) body = &*it;
  }
  if (body == nullptr) return fail("artifact proposal content body is missing");
  // A body that is a string but blank gets "empty" rather than "missing".
  if (is_blank(body->get_ref<const std::string&>())) return fail("artifact proposal content body is empty");

  const auto sources = content.find("sourceIds");
  if (sources == content.end() || !sources->is_array()) return fail("artifact proposal sourceIds are missing");
  // An empty array and an element that is not a non-blank string both give the same "invalid"
  // message.
  if (sources->empty()) return fail("artifact proposal sourceIds are invalid");
  for (const json::Value& source : *sources) {
    if (!source.is_string() || is_blank(source.get_ref<const std::string&>())) {
      return fail("artifact proposal sourceIds are invalid");
    }
  }
  const auto provenance = content.find("generatedBy");
  // Only the presence of generatedBy as an object is checked here, not its members.
  if (provenance == content.end() || !provenance->is_object()) return fail("artifact proposal provenance is missing");
  return {};
}

Result<ArtifactProposalResult> propose_artifact(db::Pool& pool, const ArtifactProposalRequest& request) {
  const snapshot::ArtifactRecord& artifact = request.artifact;
  for (const std::string* text :
       {&request.workspaceId, &request.studentId, &request.runId, &request.toolCallId, &request.occurredAt}) {
    if (is_blank(*text)) return fail("artifact proposal contains an empty identifier");
  }
  // Scope comes from the request, and the artifact must carry the same workspace and student.
  if (artifact.workspaceId != request.workspaceId || artifact.studentId != request.studentId) {
    return fail("artifact proposal scope does not match the artifact");
  }
  if (artifact.status != "proposed") return fail("artifact proposal must have proposed status");
  if (!artifact.content) return fail("artifact proposal requires validated content");
  QV_CHECK(validate_artifact_proposal(*artifact.content));

  // Written from the decoded record, so member order and undeclared members
  // of the request never change it.
  const std::string payload = json::to_text(artifact);

  db::Transaction tx = QV_TRY(pool.begin());
  const auto existing = QV_TRY(
      tx->fetch_optional("SELECT workspace_id, student_id, payload_json FROM artifacts WHERE id = ?", artifact.id));
  // The id is looked up in every scope. Ids are therefore unique across workspaces, and a stored
  // id in another scope is reported as a conflict. A replay commits without writing a row or an
  // audit event.
  if (existing) {
    if (QV_TRY(existing->get<std::string>(0)) == request.workspaceId &&
        QV_TRY(existing->get<std::string>(1)) == request.studentId &&
        QV_TRY(existing->get<std::string>(2)) == payload) {
      QV_CHECK(tx.commit());
      return ArtifactProposalResult{artifact.id, true};
    }
    return fail("artifact proposal id conflicts with existing content");
  }

  const db::Row tasks = QV_TRY(tx->fetch_one(
      "SELECT COUNT(*) FROM tasks WHERE id = ? AND workspace_id = ? AND student_id = ?", artifact.taskId,
      request.workspaceId, request.studentId));
  // Exactly one task must match. Zero means the task is missing or belongs to another student.
  if (QV_TRY(tasks.get<std::int64_t>(0)) != 1) {
    return fail("artifact proposal task is outside the active scope or missing");
  }
  const db::Row highest = QV_TRY(tx->fetch_one(
      "SELECT MAX(version) FROM artifacts WHERE task_id = ? AND workspace_id = ? AND student_id = ?", artifact.taskId,
      request.workspaceId, request.studentId));
  // MAX is NULL when the task has no artifacts yet, so the first version expected is 1.
  const auto stored_max = QV_TRY(highest.get<std::optional<std::int64_t>>(0));
  // Versions are positive, so the next one always fits an unsigned 64-bit value.
  const std::uint64_t expected = stored_max ? static_cast<std::uint64_t>(*stored_max) + 1 : 1;
  // The version <= 0 test runs before the cast, so a negative version cannot wrap to a large
  // unsigned value. For example, a stored maximum of 3 makes 4 pass, while 3 or 5 fails with "must
  // be 4".
  if (artifact.version <= 0 || static_cast<std::uint64_t>(artifact.version) != expected) {
    return fail(fmt::format("artifact proposal version must be {}", expected));
  }

  // The row's created_at comes from the artifact, while updated_at is the request time.
  QV_CHECK(tx->execute(
      "INSERT INTO artifacts (id, workspace_id, student_id, task_id, status, version, created_at, updated_at, "
      "payload_json) VALUES (?, ?, ?, ?, 'proposed', ?, ?, ?, ?)",
      artifact.id, request.workspaceId, request.studentId, artifact.taskId, artifact.version, artifact.createdAt,
      request.occurredAt, payload));
  json::Value details = json::Value::object();
  details["artifactId"] = artifact.id;
  details["version"] = artifact.version;
  const std::string details_text = json::dump(details);
  // A plain insert: a tool call id used before fails the whole proposal.
  QV_CHECK(tx->execute(
      "INSERT INTO tool_audit_events (id, run_id, tool_call_id, workspace_id, student_id, tool_name, risk, outcome, "
      "created_at, details_json) VALUES (?, ?, ?, ?, ?, 'artifact.propose', 'write', 'committed', ?, ?)",
      "audit-" + request.toolCallId, request.runId, request.toolCallId, request.workspaceId, request.studentId,
      request.occurredAt, details_text));
  QV_CHECK(tx.commit());
  return ArtifactProposalResult{artifact.id, false};
}

}  // namespace quorvellin::runs
