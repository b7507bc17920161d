/*
 * Writes rows to tool_audit_events for three kinds of action: refused tool calls, agent events,
 * and artifact acceptances or reverts. The first two check every identifier and match risk,
 * reason, event type and outcome against fixed word lists. They also bound the timestamp length
 * and confirm the student belongs to the workspace before writing through the pool. The artifact
 * row is written on a connection the caller supplies, with no checks of its own. All three share
 * one INSERT that skips a conflicting row, and each derives its row id from the request, so a
 * repeated request succeeds without adding a second row.
 */
#include "runs/audit.hpp"

#include <algorithm>
#include <array>

#include "core/helpers.hpp"
#include "db/pool.hpp"
#include "runs/scope.hpp"

namespace quorvellin::runs {
namespace {

// The allowed risk words for a denial; the agent-event path derives its risk from the same three
// words.
constexpr std::array<std::string_view, 3> kRisks = {"read", "write", "external"};
// A reason is stored only inside details_json as its "reason" member and plays no part in the row
// id.
constexpr std::array<std::string_view, 4> kDenialReasons = {"approval_required", "skill_tool_denied", "unknown_tool",
                                                           "scope_denied"};
// The event types record_agent_audit_event accepts; each is also prefixed with "agent." to form
// the stored tool_name.
constexpr std::array<std::string_view, 11> kEventTypes = {
    "approval_requested",    "approval_approved",    "approval_declined", "approval_consumed",
    "specialist_started",    "specialist_completed", "specialist_failed", "action_packs_bound",
    "conversation_branched", "branch_activated",     "weixin_message_ignored"};
// The outcomes accepted for agent events, and any of them may pair with any event type. Denials
// store "denied", which is not in this list, and artifact rows take the caller's outcome
// unchecked.
constexpr std::array<std::string_view, 7> kOutcomes = {"recorded", "requested", "approved", "declined",
                                                      "consumed", "completed", "failed"};
// The upper bound on detailIds: nine or more fail, and zero is allowed.
constexpr std::size_t kMaxDetailIds = 8;
constexpr std::size_t kMaxTimestampBytes = 64;

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& words, std::string_view text) {
  // An exact byte comparison, so "Read" does not match "read".
  return std::find(words.begin(), words.end(), text) != words.end();
}

// Only the byte length is tested: empty or over 64 bytes fails, and any 1 to 64 byte text is
// stored as created_at unparsed.
bool timestamp_length_ok(std::string_view text) { return !text.empty() && text.size() <= kMaxTimestampBytes; }

// ON CONFLICT DO NOTHING names no target, so a clash on any unique constraint drops the row while
// execute still succeeds; callers report success either way.
constexpr std::string_view kInsertIgnoringRepeats =
    "INSERT INTO tool_audit_events (id, run_id, tool_call_id, workspace_id, student_id, tool_name, risk, outcome, "
    "created_at, details_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT DO NOTHING";

}  // namespace

// Example: ids w1, s1, r1, c1 are joined as "w1\ns1\nr1\nc1", hashed, and cut to 24 hex digits.
// Tool name, risk, reason and time are left out, so a second denial with the same four ids but
// another reason is dropped by the insert.
std::string tool_denial_audit_id(const ToolDenialAuditRequest& request) {
  std::string joined = request.workspaceId;
  for (const std::string* part : {&request.studentId, &request.runId, &request.toolCallId}) {
    joined += '\n';
    joined += *part;
  }
  return "audit-denied-" + sha256_hex(joined).substr(0, 24);
}

// Checks run cheapest first; the database is touched only for the scope query and the insert.
Status record_tool_denial(db::Pool& pool, const ToolDenialAuditRequest& request) {
  QV_CHECK(validate_identifier(request.workspaceId, "workspace id"));
  QV_CHECK(validate_identifier(request.studentId, "student id"));
  QV_CHECK(validate_identifier(request.runId, "run id"));
  QV_CHECK(validate_identifier(request.toolCallId, "tool call id"));
  QV_CHECK(validate_identifier(request.toolName, "tool name"));
  if (!one_of(kRisks, request.risk)) return fail("invalid denied tool risk");
  if (!one_of(kDenialReasons, request.reason)) return fail("invalid tool denial reason");
  if (!timestamp_length_ok(request.occurredAt)) return fail("invalid denial timestamp");
  // QV_TRY passes a database error straight back; a false answer, meaning no such student in this
  // workspace, becomes its own failure.
  if (!QV_TRY(student_in_workspace(pool, request.workspaceId, request.studentId))) {
    return fail("tool denial audit scope does not exist");
  }
  const std::string details = json::dump(json::Value{{"reason", request.reason}});
  // The outcome column is fixed to "denied". The run and tool call ids also fill their own
  // columns, which together form the second key the insert may clash on.
  QV_CHECK(pool.execute(kInsertIgnoringRepeats, tool_denial_audit_id(request), request.runId, request.toolCallId,
                        request.workspaceId, request.studentId, request.toolName, request.risk, "denied",
                        request.occurredAt, details));
  return {};
}

Status record_agent_audit_event(db::Pool& pool, const AgentAuditEventRequest& request) {
  QV_CHECK(validate_identifier(request.eventId, "event id"));
  QV_CHECK(validate_identifier(request.workspaceId, "workspace id"));
  QV_CHECK(validate_identifier(request.studentId, "student id"));
  QV_CHECK(validate_identifier(request.runId, "run id"));
  if (!one_of(kEventTypes, request.eventType)) return fail("invalid agent audit event type");
  if (!one_of(kOutcomes, request.outcome)) return fail("invalid agent audit outcome");
  if (!timestamp_length_ok(request.occurredAt)) return fail("invalid agent audit timestamp");
  // relatedId is optional; when present it must pass the same identifier check.
  if (request.relatedId) QV_CHECK(validate_identifier(*request.relatedId, "related id"));
  if (request.detailIds.size() > kMaxDetailIds) return fail("too many agent audit detail ids");
  // Every detail id must pass, and the first failing one ends the call with nothing written.
  for (const std::string& detail : request.detailIds) QV_CHECK(validate_identifier(detail, "detail id"));
  if (!QV_TRY(student_in_workspace(pool, request.workspaceId, request.studentId))) {
    return fail("agent audit scope does not exist");
  }

  // A message of a foreign WeChat sender came from outside and changed nothing.
  const std::string_view risk =
      request.eventType.starts_with("specialist_") || request.eventType == "weixin_message_ignored" ? "external"
      : request.eventType == "action_packs_bound"                                                   ? "read"
                                                                                                     : "write";
  // Example: eventType "approval_requested" with no relatedId and detailIds ["a"] stores tool_name
  // "agent.approval_requested" and risk "write". Its details hold the list ["a"], the event type
  // and a null relatedId.
  json::Value details = json::Value::object();
  details["detailIds"] = request.detailIds;
  details["eventType"] = request.eventType;
  details["relatedId"] = request.relatedId ? json::Value(*request.relatedId) : json::Value(nullptr);
  // eventId fills both the row id, after "agent-audit-", and the tool_call_id column, so resending
  // the same event id is dropped.
  QV_CHECK(pool.execute(kInsertIgnoringRepeats, "agent-audit-" + request.eventId, request.runId, request.eventId,
                        request.workspaceId, request.studentId, "agent." + request.eventType, risk, request.outcome,
                        request.occurredAt, json::dump(details)));
  return {};
}

// Nothing is validated here and the statement runs on the given connection, so the row commits or
// rolls back with the caller's transaction. The id is "audit-" plus toolCallId alone, and details
// record the mutation_id argument rather than request.mutationId.
Status insert_artifact_audit_event(db::Connection& connection, const ArtifactMutationRequest& request,
                                   std::string_view tool_name, std::string_view outcome,
                                   std::string_view mutation_id) {
  json::Value details = json::Value::object();
  details["artifactId"] = request.artifactId;
  details["mutationId"] = std::string(mutation_id);
  QV_CHECK(connection.execute(kInsertIgnoringRepeats, "audit-" + request.toolCallId, request.runId,
                              request.toolCallId, request.workspaceId, request.studentId, tool_name, "write",
                              outcome, request.occurredAt, json::dump(details)));
  return {};
}

}  // namespace quorvellin::runs
