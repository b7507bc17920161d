/*
 * Keeps model_runs in step with a run's life. Start inserts a running row or reopens a stopped one
 * for its next attempt, and finish moves a running row to a terminal status with its usage.
 * recovery_summary and dismiss_recoverable_model_run handle rows left 'interrupted', a status this
 * code reads and closes but never sets. Each call validates its request before touching the
 * database, and the writes check the changed-row count, so a lost race or a wrong state returns a
 * failure instead of passing silently.
 */
#include "runs/model_runs.hpp"

#include <cmath>

#include "core/helpers.hpp"
#include "db/pool.hpp"
#include "runs/scope.hpp"

namespace quorvellin::runs {

// A payload of exactly kMaxResumePayloadBytes passes the size test; arrays, strings and numbers
// parse but are refused.
Status check_resume_payload(std::string_view payload) {
  // The length is checked first so that a huge text is never parsed.
  if (payload.size() > kMaxResumePayloadBytes) return fail("model run resume payload is too large");
  const auto parsed = json::parse(payload);
  if (!parsed) return fail("model run resume payload is invalid JSON");
  if (!parsed->is_object()) return fail("model run resume payload must be a JSON object");
  return {};
}

Status start_model_run(db::Pool& pool, const ModelRunStartRequest& request) {
  // Blank means empty or only white space, so "  " fails like "". All seven of these fields must
  // hold something.
  for (const std::string* text : {&request.runId, &request.workspaceId, &request.studentId, &request.skillId,
                                  &request.providerId, &request.modelId, &request.startedAt}) {
    if (is_blank(*text)) return fail("model run start request is invalid");
  }
  // Zero or a negative attempt fails; a brand-new id may start at any positive attempt.
  if (request.attempt <= 0) return fail("model run start request is invalid");
  // Only a supplied payload is checked; an absent one binds as NULL.
  if (request.resumePayloadJson) QV_CHECK(check_resume_payload(*request.resumePayloadJson));
  if (!QV_TRY(student_in_workspace(pool, request.workspaceId, request.studentId))) {
    return fail("model run scope does not exist");
  }

  // One statement decides between a new run and the next attempt of a
  // stopped one, so of two racing starts exactly one changes a row.
  const std::int64_t changed = QV_TRY(pool.execute(
      "INSERT INTO model_runs (id, workspace_id, student_id, skill_id, provider_id, model_id, status, attempt, "
      "started_at, updated_at, error_code, output_text, input_tokens, output_tokens, cost_cny, cost_status, "
      "resume_payload_json) VALUES (?, ?, ?, ?, ?, ?, 'running', ?, ?, ?, NULL, NULL, NULL, NULL, NULL, NULL, ?) "
      "ON CONFLICT(id) DO UPDATE SET provider_id = excluded.provider_id, model_id = excluded.model_id, "
      "attempt = excluded.attempt, status = 'running', updated_at = excluded.updated_at, error_code = NULL, "
      "output_text = NULL, input_tokens = NULL, output_tokens = NULL, cost_cny = NULL, cost_status = NULL, "
      "resume_payload_json = COALESCE(excluded.resume_payload_json, model_runs.resume_payload_json) "
      "WHERE model_runs.workspace_id = excluded.workspace_id AND model_runs.student_id = excluded.student_id "
      "AND model_runs.skill_id = excluded.skill_id "
      "AND model_runs.status IN ('failed', 'cancelled', 'interrupted') "
      "AND excluded.attempt = model_runs.attempt + 1",
      request.runId, request.workspaceId, request.studentId, request.skillId, request.providerId, request.modelId,
      request.attempt, request.startedAt, request.startedAt, request.resumePayloadJson));
  // One row changes for a new id. An existing row changes only with the same workspace, student
  // and skill, a status of failed, cancelled or interrupted, and an attempt one higher. Example: a
  // failed row at attempt 2 reopens for attempt 3, while attempt 2 or 4, or a completed or running
  // row, changes nothing and fails here. Reopening keeps started_at and, when no payload is sent,
  // the old payload.
  if (changed != 1) return fail("model run cannot start or resume with this attempt");

  // Reads the row back to confirm it now holds 'running'; a missing row or any other status fails.
  const auto row = QV_TRY(pool.fetch_optional("SELECT status FROM model_runs WHERE id = ?", request.runId));
  if (!row) return fail("model run was not persisted");
  if (QV_TRY(row->get<std::string>(0)) != "running") return fail("model run cannot restart from its current state");
  return {};
}

Status finish_model_run(db::Pool& pool, const ModelRunFinishRequest& request) {
  // Only the id and end time are required; every other field may be absent.
  if (is_blank(request.runId) || is_blank(request.finishedAt)) return fail("model run finish request is invalid");
  if (request.resumePayloadJson) QV_CHECK(check_resume_payload(*request.resumePayloadJson));
  if (request.status != "completed" && request.status != "failed" && request.status != "cancelled") {
    return fail("model run terminal status is invalid");
  }
  // Token counts and cost status form a set. Example: both token counts without costStatus give 2
  // and fail. costCny is not counted here; its own rules follow.
  const int usage_members = int{request.inputTokens.has_value()} + int{request.outputTokens.has_value()} +
                            int{request.costStatus.has_value()};
  if (usage_members != 0 && usage_members != 3) return fail("model run usage fields must be supplied together");
  // Only present values are tested; NaN and infinity fail through isfinite, and zero is allowed.
  if ((request.inputTokens && *request.inputTokens < 0) || (request.outputTokens && *request.outputTokens < 0) ||
      (request.costCny && (!std::isfinite(*request.costCny) || *request.costCny < 0))) {
    return fail("model run usage values are invalid");
  }
  // Example: "calculated" with costCny 0.42 passes, "pricing_unverified" with any costCny fails,
  // and any other word fails.
  if (request.costStatus) {
    if (*request.costStatus == "calculated") {
      if (!request.costCny) return fail("calculated model cost requires a value");
    } else if (*request.costStatus == "pricing_unverified") {
      if (request.costCny) return fail("unverified model pricing must not persist an estimated value");
    } else {
      return fail("model run cost status is invalid");
    }
  }
  // Negative zero is stored as zero.
  std::optional<double> cost;
  // Under default IEEE rounding -0.0 + 0.0 gives +0.0, and any other value is unchanged.
  if (request.costCny) cost = *request.costCny + 0.0;

  // Only a row still 'running' moves. errorCode and outputText are written as sent for any
  // terminal status, absent values become NULL, and an absent payload keeps the stored one.
  const std::int64_t changed = QV_TRY(pool.execute(
      "UPDATE model_runs SET status = ?, error_code = ?, output_text = ?, input_tokens = ?, output_tokens = ?, "
      "cost_cny = ?, cost_status = ?, resume_payload_json = COALESCE(?, resume_payload_json), updated_at = ? "
      "WHERE id = ? AND status = 'running'",
      request.status, request.errorCode, request.outputText, request.inputTokens, request.outputTokens, cost,
      request.costStatus, request.resumePayloadJson, request.finishedAt, request.runId));
  // Zero rows means an unknown id or a run already finished, so a second finish call fails here.
  if (changed != 1) return fail("model run is missing or already terminal");
  return {};
}

Result<ModelRunRecoverySummary> recovery_summary(db::Pool& pool) {
  // A run without a saved payload can never be continued: close it for good.
  QV_CHECK(pool.execute(
      "UPDATE model_runs SET status = 'cancelled', error_code = 'recovery_unavailable' "
      "WHERE status = 'interrupted' AND resume_payload_json IS NULL"));
  // The sweep, the count and the listing run as separate statements; the count sees the table
  // after the sweep.
  ModelRunRecoverySummary summary;
  const db::Row count = QV_TRY(pool.fetch_one("SELECT COUNT(*) FROM model_runs WHERE status = 'interrupted'"));
  summary.interruptedRuns = QV_TRY(count.get<std::int64_t>(0));
  const auto rows = QV_TRY(pool.fetch_all(
      "SELECT id, workspace_id, student_id, skill_id, provider_id, model_id, attempt, updated_at, "
      "resume_payload_json FROM model_runs WHERE status = 'interrupted' AND resume_payload_json IS NOT NULL "
      "ORDER BY updated_at DESC"));
  summary.recoverableRuns.reserve(rows.size());
  // Column indexes follow the SELECT order, and any column that cannot be read fails the whole
  // summary.
  for (const db::Row& row : rows) {
    RecoverableModelRun run;
    run.runId = QV_TRY(row.get<std::string>(0));
    run.workspaceId = QV_TRY(row.get<std::string>(1));
    run.studentId = QV_TRY(row.get<std::string>(2));
    run.skillId = QV_TRY(row.get<std::string>(3));
    run.providerId = QV_TRY(row.get<std::string>(4));
    run.modelId = QV_TRY(row.get<std::string>(5));
    run.attempt = QV_TRY(row.get<std::int64_t>(6));
    run.updatedAt = QV_TRY(row.get<std::string>(7));
    run.resumePayloadJson = QV_TRY(row.get<std::string>(8));
    summary.recoverableRuns.push_back(std::move(run));
  }
  return summary;
}

// All three ids must match the row, so a run under another workspace or student is left untouched.
Status dismiss_recoverable_model_run(db::Pool& pool, const RecoverableModelRunDismissRequest& request) {
  if (is_blank(request.runId) || is_blank(request.workspaceId) || is_blank(request.studentId)) {
    return fail("recoverable model run dismissal is invalid");
  }
  // updated_at takes the current time, not a time from the request.
  const std::string now = unix_millis_string();
  const std::int64_t changed = QV_TRY(pool.execute(
      "UPDATE model_runs SET status = 'cancelled', error_code = 'recovery_declined', updated_at = ? "
      "WHERE id = ? AND workspace_id = ? AND student_id = ? AND status = 'interrupted'",
      now, request.runId, request.workspaceId, request.studentId));
  // A wrong id, a wrong scope and a run no longer interrupted all end here alike.
  if (changed != 1) return fail("recoverable model run is missing or outside the active scope");
  return {};
}

}  // namespace quorvellin::runs
