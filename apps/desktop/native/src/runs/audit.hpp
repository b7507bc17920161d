#pragma once
// The tool audit trail: refused tool calls and agent events, one row per
// audited action. Row ids derive from the request, and inserts ignore a
// repeated id or (run, tool call) pair, so a resent request writes nothing.
#include "core/result.hpp"
#include "runs/records.hpp"

namespace quorvellin::db {
class Pool;
class Connection;
}

namespace quorvellin::runs {

Status record_tool_denial(db::Pool& pool, const ToolDenialAuditRequest& request);
Status record_agent_audit_event(db::Pool& pool, const AgentAuditEventRequest& request);

// "audit-denied-" and the first 24 hex digits of the digest of the call's
// workspace, student, run and tool call ids, joined by line feeds.
std::string tool_denial_audit_id(const ToolDenialAuditRequest& request);

// The audit row of an acceptance or a revert, on the command's transaction;
// an existing row with the same id or (run, tool call) pair is left alone.
Status insert_artifact_audit_event(db::Connection& connection, const ArtifactMutationRequest& request,
                                   std::string_view tool_name, std::string_view outcome,
                                   std::string_view mutation_id);

}  // namespace quorvellin::runs
