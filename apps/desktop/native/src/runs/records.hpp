/*
 * Plain data structs, grouped by area, with no behavior of their own. Each struct is paired below
 * with a json::Record specialization that names its JSON members, which match the C++ field names.
 * Exactly the std::optional fields are marked optional there, and all others are marked required.
 * Requests reach the model-run, audit and artifact functions through the command table; the Result
 * and Summary structs are what those commands answer.
 */
#pragma once
// Requests and answers of the model-run, artifact and audit commands, declared
// once for the record engine (core/record.hpp). Identifiers, time stamps and
// front-end texts are carried as sent; the commands check them. Artifacts are
// the snapshot area's records (snapshot/records.hpp).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "snapshot/records.hpp"

namespace quorvellin::runs {

// ---- model-run ledger --------------------------------------------------------

struct ModelRunStartRequest {
  // The model_runs primary key; a retry reuses it with the next attempt.
  std::string runId;
  std::string workspaceId;
  std::string studentId;
  // Must equal the stored skill for a retry to reopen the row.
  std::string skillId;
  std::string providerId;
  // Provider and model are overwritten on each reopen, so a retry may switch them.
  std::string modelId;
  // Must be positive, and for an existing id it must be the stored attempt plus one.
  std::int64_t attempt = 0;
  // Written to started_at and updated_at on insert, but only to updated_at on reopen.
  std::string startedAt;
  // At most kMaxResumePayloadBytes of JSON object text; when absent on reopen, the earlier payload
  // stays.
  std::optional<std::string> resumePayloadJson;
};

struct ModelRunFinishRequest {
  std::string runId;
  // One of completed, failed or cancelled; any other word fails.
  std::string status;
  // Stored as sent for any terminal status, completed included.
  std::optional<std::string> errorCode;
  std::optional<std::string> outputText;
  // inputTokens, outputTokens and costStatus come all three or none, and the counts must be zero
  // or more.
  std::optional<std::int64_t> inputTokens;
  std::optional<std::int64_t> outputTokens;
  // Must be finite and zero or more. Required when costStatus is "calculated" and refused when it
  // is "pricing_unverified".
  std::optional<double> costCny;
  std::optional<std::string> costStatus;
  // When absent, the stored payload is kept.
  std::optional<std::string> resumePayloadJson;
  // Becomes updated_at; no separate finish column is written.
  std::string finishedAt;
};

// All three must match an interrupted row for the dismissal to change it.
struct RecoverableModelRunDismissRequest {
  std::string runId;
  std::string workspaceId;
  std::string studentId;
};

// One interrupted run with a saved payload, as listed by recovery_summary. The payload is a plain
// string because the listing selects only non-NULL payloads.
struct RecoverableModelRun {
  std::string runId;
  std::string workspaceId;
  std::string studentId;
  std::string skillId;
  std::string providerId;
  std::string modelId;
  // The attempt that was interrupted; start_model_run reopens this id only with this value plus
  // one.
  std::int64_t attempt = 0;
  std::string updatedAt;
  std::string resumePayloadJson;
};

struct ModelRunRecoverySummary {
  // Interrupted rows left after recovery_summary has cancelled those without a payload.
  std::int64_t interruptedRuns = 0;
  // Ordered with the newest updated_at first.
  std::vector<RecoverableModelRun> recoverableRuns;
};

// ---- artifacts ---------------------------------------------------------------

struct ArtifactProposalRequest {
  std::string workspaceId;
  std::string studentId;
  std::string runId;
  std::string toolCallId;
  std::string occurredAt;
  snapshot::ArtifactRecord artifact;
};

struct ArtifactProposalResult {
  std::string artifactId;
  bool idempotentReplay = false;
};

struct ArtifactMutationRequest {
  std::string workspaceId;
  std::string studentId;
  std::string artifactId;
  std::string runId;
  // Also names the artifact audit row, whose id is "audit-" plus this value.
  std::string toolCallId;
  std::string mutationId;
  std::string idempotencyKey;
  std::string occurredAt;
};

struct ArtifactMutationResult {
  std::string mutationId;
  std::string state;
  bool idempotentReplay = false;
};

// ---- audit trail ---------------------------------------------------------------

struct ToolDenialAuditRequest {
  // These four ids, from workspaceId to toolCallId in this order, make up the denial's row id.
  std::string workspaceId;
  std::string studentId;
  std::string runId;
  std::string toolCallId;
  // Stored as tool_name; not part of the row id.
  std::string toolName;
  // One of read, write or external.
  std::string risk;
  // One of approval_required, skill_tool_denied, unknown_tool or scope_denied; kept only in
  // details_json.
  std::string reason;
  // 1 to 64 bytes; only the length is checked.
  std::string occurredAt;
};

struct AgentAuditEventRequest {
  // Becomes the row id after "agent-audit-" and also fills the tool_call_id column.
  std::string eventId;
  std::string workspaceId;
  std::string studentId;
  std::string runId;
  // One of eleven fixed types. It also sets the row's risk and, prefixed with "agent.", its
  // tool_name.
  std::string eventType;
  std::string outcome;
  // Stored in details as JSON null when absent.
  std::optional<std::string> relatedId;
  // At most eight entries, each a valid identifier; an empty list is accepted.
  std::vector<std::string> detailIds;
  std::string occurredAt;
};

// ---- workspace synchronisation -------------------------------------------------

struct SynchronizeWorkspaceArtifactsRequest {
  std::string workspaceId;
  std::string studentId;
};

struct ArtifactSyncResult {
  std::uint64_t scanned = 0;
  std::uint64_t written = 0;
  std::uint64_t unchanged = 0;
  std::uint64_t removed = 0;
};

}  // namespace quorvellin::runs

template <>
struct quorvellin::json::Record<quorvellin::runs::ModelRunStartRequest> {
  using R = quorvellin::runs::ModelRunStartRequest;
  static constexpr std::string_view name = "ModelRunStartRequest";
  // Only resumePayloadJson is marked optional; the command itself rejects blank values in the
  // other texts.
  static constexpr auto members = std::tuple{
      required("runId", &R::runId),           required("workspaceId", &R::workspaceId),
      required("studentId", &R::studentId),   required("skillId", &R::skillId),
      required("providerId", &R::providerId), required("modelId", &R::modelId),
      required("attempt", &R::attempt),       required("startedAt", &R::startedAt),
      optional("resumePayloadJson", &R::resumePayloadJson)};
};

template <>
struct quorvellin::json::Record<quorvellin::runs::ModelRunFinishRequest> {
  using R = quorvellin::runs::ModelRunFinishRequest;
  static constexpr std::string_view name = "ModelRunFinishRequest";
  static constexpr auto members = std::tuple{required("runId", &R::runId),
                                             required("status", &R::status),
                                             optional("errorCode", &R::errorCode),
                                             optional("outputText", &R::outputText),
                                             optional("inputTokens", &R::inputTokens),
                                             optional("outputTokens", &R::outputTokens),
                                             optional("costCny", &R::costCny),
                                             optional("costStatus", &R::costStatus),
                                             optional("resumePayloadJson", &R::resumePayloadJson),
                                             required("finishedAt", &R::finishedAt)};
};

template <>
struct quorvellin::json::Record<quorvellin::runs::RecoverableModelRunDismissRequest> {
  using R = quorvellin::runs::RecoverableModelRunDismissRequest;
  static constexpr std::string_view name = "RecoverableModelRunDismissRequest";
  static constexpr auto members = std::tuple{required("runId", &R::runId), required("workspaceId", &R::workspaceId),
                                             required("studentId", &R::studentId)};
};

template <>
struct quorvellin::json::Record<quorvellin::runs::RecoverableModelRun> {
  using R = quorvellin::runs::RecoverableModelRun;
  static constexpr std::string_view name = "RecoverableModelRun";
  // Every member is marked required, since this record is an answer with all fields filled.
  static constexpr auto members = std::tuple{
      required("runId", &R::runId),           required("workspaceId", &R::workspaceId),
      required("studentId", &R::studentId),   required("skillId", &R::skillId),
      required("providerId", &R::providerId), required("modelId", &R::modelId),
      required("attempt", &R::attempt),       required("updatedAt", &R::updatedAt),
      required("resumePayloadJson", &R::resumePayloadJson)};
};

template <>
struct quorvellin::json::Record<quorvellin::runs::ModelRunRecoverySummary> {
  using R = quorvellin::runs::ModelRunRecoverySummary;
  static constexpr std::string_view name = "ModelRunRecoverySummary";
  static constexpr auto members =
      std::tuple{required("interruptedRuns", &R::interruptedRuns), required("recoverableRuns", &R::recoverableRuns)};
};

template <>
struct quorvellin::json::Record<quorvellin::runs::ArtifactProposalRequest> {
  using R = quorvellin::runs::ArtifactProposalRequest;
  static constexpr std::string_view name = "ArtifactProposalRequest";
  static constexpr auto members = std::tuple{
      required("workspaceId", &R::workspaceId), required("studentId", &R::studentId),
      required("runId", &R::runId),             required("toolCallId", &R::toolCallId),
      required("occurredAt", &R::occurredAt),   required("artifact", &R::artifact)};
};

template <>
struct quorvellin::json::Record<quorvellin::runs::ArtifactProposalResult> {
  using R = quorvellin::runs::ArtifactProposalResult;
  static constexpr std::string_view name = "ArtifactProposalResult";
  static constexpr auto members =
      std::tuple{required("artifactId", &R::artifactId), required("idempotentReplay", &R::idempotentReplay)};
};

template <>
struct quorvellin::json::Record<quorvellin::runs::ArtifactMutationRequest> {
  using R = quorvellin::runs::ArtifactMutationRequest;
  static constexpr std::string_view name = "ArtifactMutationRequest";
  static constexpr auto members = std::tuple{
      required("workspaceId", &R::workspaceId), required("studentId", &R::studentId),
      required("artifactId", &R::artifactId),   required("runId", &R::runId),
      required("toolCallId", &R::toolCallId),   required("mutationId", &R::mutationId),
      required("idempotencyKey", &R::idempotencyKey), required("occurredAt", &R::occurredAt)};
};

template <>
struct quorvellin::json::Record<quorvellin::runs::ArtifactMutationResult> {
  using R = quorvellin::runs::ArtifactMutationResult;
  static constexpr std::string_view name = "ArtifactMutationResult";
  static constexpr auto members = std::tuple{required("mutationId", &R::mutationId), required("state", &R::state),
                                             required("idempotentReplay", &R::idempotentReplay)};
};

template <>
struct quorvellin::json::Record<quorvellin::runs::ToolDenialAuditRequest> {
  using R = quorvellin::runs::ToolDenialAuditRequest;
  static constexpr std::string_view name = "ToolDenialAuditRequest";
  static constexpr auto members = std::tuple{
      required("workspaceId", &R::workspaceId), required("studentId", &R::studentId),
      required("runId", &R::runId),             required("toolCallId", &R::toolCallId),
      required("toolName", &R::toolName),       required("risk", &R::risk),
      required("reason", &R::reason),           required("occurredAt", &R::occurredAt)};
};

template <>
struct quorvellin::json::Record<quorvellin::runs::AgentAuditEventRequest> {
  using R = quorvellin::runs::AgentAuditEventRequest;
  static constexpr std::string_view name = "AgentAuditEventRequest";
  // relatedId is the only optional member; detailIds is marked required even though the command
  // accepts an empty list.
  static constexpr auto members = std::tuple{
      required("eventId", &R::eventId),     required("workspaceId", &R::workspaceId),
      required("studentId", &R::studentId), required("runId", &R::runId),
      required("eventType", &R::eventType), required("outcome", &R::outcome),
      optional("relatedId", &R::relatedId), required("detailIds", &R::detailIds),
      required("occurredAt", &R::occurredAt)};
};

template <>
struct quorvellin::json::Record<quorvellin::runs::SynchronizeWorkspaceArtifactsRequest> {
  using R = quorvellin::runs::SynchronizeWorkspaceArtifactsRequest;
  static constexpr std::string_view name = "SynchronizeWorkspaceArtifactsRequest";
  static constexpr auto members = std::tuple{required("workspaceId", &R::workspaceId),
                                             required("studentId", &R::studentId)};
};

template <>
struct quorvellin::json::Record<quorvellin::runs::ArtifactSyncResult> {
  using R = quorvellin::runs::ArtifactSyncResult;
  static constexpr std::string_view name = "ArtifactSyncResult";
  static constexpr auto members = std::tuple{required("scanned", &R::scanned), required("written", &R::written),
                                             required("unchanged", &R::unchanged),
                                             required("removed", &R::removed)};
};
