/*
 * Declares six plain record structs and, for each, a json::Record table that names its JSON
 * members and marks each one as required, optional, defaulted or object_only. A save in store.cpp
 * first has validate_product_snapshot check each record's workspace and student ids. It then binds
 * some members as table columns and the record's text as payload_json. A load reads only
 * payload_json back as the record type. In ProductSnapshotOf, all six lists are marked defaulted.
 */
#pragma once
// The six records of a student's long-lived context. The front end creates
// and interprets them; the back end only checks their shape, stores each as
// one row (the whole record in payload_json) and hands them back on load.
// Value sets (kinds, roles, statuses, sources) are plain text here: the table
// constraints enforce them when a row is written.
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"

namespace quorvellin::snapshot {

// Saved only with kind "primary", exactly one per listed student of the workspace, as
// validate_product_snapshot requires; the ids, kind, title, the two times and lastMessageAt become
// columns, while scrollAnchorMessageId, activeBranchId and branches live only in payload_json.
struct ConversationRecord {
  std::string id;
  std::string workspaceId;
  std::string studentId;
  std::string kind;
  std::string title;
  std::string createdAt;
  std::string updatedAt;
  std::optional<std::string> lastMessageAt;
  std::optional<std::string> scrollAnchorMessageId;
  std::optional<std::string> activeBranchId;
  // Branches are the front end's; kept as they arrived (objects re-ordered by name).
  std::vector<json::Value> branches;
};

// conversationId must name a conversation of this snapshot with the same student, and taskId, when
// present, a task of the saved workspace with the same student; content, sourceIds and the agent
// fields are stored only in payload_json.
struct ConversationMessageRecord {
  std::string id;
  std::string conversationId;
  std::string workspaceId;
  std::string studentId;
  std::string role;
  std::string kind;
  std::string content;
  std::vector<std::string> sourceIds;
  std::optional<std::string> taskId;
  std::optional<std::string> agentDelivery;
  std::optional<std::string> agentRunId;
  std::optional<std::string> agentBranchId;
  std::string createdAt;
};

// The save rejects one whose sourceIds is empty; statement and sourceIds are stored only in
// payload_json, and a load lists observations by updatedAt rather than createdAt.
struct MemoryObservationRecord {
  std::string id;
  std::string workspaceId;
  std::string studentId;
  std::string statement;
  std::vector<std::string> sourceIds;
  std::string status;
  std::string verificationStatus;
  std::string observedAt;
  std::optional<std::string> expiresAt;
  std::string createdAt;
  std::string updatedAt;
};

// sourceIds must hold at least one id, and an artifactId must name an artifact of the saved
// workspace with the same student; title, summary, sourceIds and signals live only in
// payload_json, and loads order reviews by periodEnd.
struct StageReviewRecord {
  std::string id;
  std::string workspaceId;
  std::string studentId;
  std::string title;
  std::string summary;
  std::vector<std::string> sourceIds;
  std::string periodStart;
  std::string periodEnd;
  std::optional<std::string> artifactId;
  std::string createdAt;
  // The front end's trend signals: carried unread so the dashboard still has
  // them after a restart. Object form only.
  std::optional<json::Value> signals;
};

// The save checks only its workspace and a listed student; status and the five time stamps become
// columns, while instruction, schedule, origin, sourceTaskId and openingQuestion are stored only
// in payload_json.
struct ScheduledTaskRecord {
  std::string id;
  std::string workspaceId;
  std::string studentId;
  std::string instruction;
  // Any JSON value, null included.
  json::Value schedule;
  std::string status;
  std::optional<std::string> dueAt;
  std::optional<std::string> lastEvaluatedAt;
  std::optional<std::string> lastRunAt;
  std::string createdAt;
  std::string updatedAt;
  // Set by the front end on the review schedule it creates after a task and
  // read again after a reload; carried unread. Object form only.
  std::optional<json::Value> origin;
  // Marked object_only in the table below, as origin is.
  std::optional<json::Value> sourceTaskId;
  std::optional<json::Value> openingQuestion;
};

// The one record whose student may be absent; a present studentId must be a listed student, and an
// absent one is bound as a NULL student_id column.
struct InstalledSkillRecord {
  std::string id;
  std::string workspaceId;
  // Absent: the skill serves the whole workspace.
  std::optional<std::string> studentId;
  std::string source;
  std::string displayName;
  std::string description;
  std::string version;
  std::string status;
  std::string instructions;
  std::optional<std::string> sourceUrl;
  std::vector<std::string> riskFindings;
  std::string createdAt;
  std::string updatedAt;
};

}  // namespace quorvellin::snapshot

// The JSON names here are both those the front end sends and those payload_json holds; a load
// reads each stored payload back through this same table.
template <>
struct quorvellin::json::Record<quorvellin::snapshot::ConversationRecord> {
  using R = quorvellin::snapshot::ConversationRecord;
  static constexpr std::string_view name = "ConversationRecord";
  static constexpr auto members = std::tuple{
      required("id", &R::id),
      required("workspaceId", &R::workspaceId),
      required("studentId", &R::studentId),
      required("kind", &R::kind),
      required("title", &R::title),
      required("createdAt", &R::createdAt),
      required("updatedAt", &R::updatedAt),
      optional("lastMessageAt", &R::lastMessageAt),
      optional("scrollAnchorMessageId", &R::scrollAnchorMessageId),
      optional("activeBranchId", &R::activeBranchId),
      defaulted("branches", &R::branches)};
};

template <>
struct quorvellin::json::Record<quorvellin::snapshot::ConversationMessageRecord> {
  using R = quorvellin::snapshot::ConversationMessageRecord;
  static constexpr std::string_view name = "ConversationMessageRecord";
  // sourceIds is defaulted here, but required for observations and stage reviews, where the save
  // also rejects an empty list.
  static constexpr auto members = std::tuple{
      required("id", &R::id),
      required("conversationId", &R::conversationId),
      required("workspaceId", &R::workspaceId),
      required("studentId", &R::studentId),
      required("role", &R::role),
      required("kind", &R::kind),
      required("content", &R::content),
      defaulted("sourceIds", &R::sourceIds),
      optional("taskId", &R::taskId),
      optional("agentDelivery", &R::agentDelivery),
      optional("agentRunId", &R::agentRunId),
      optional("agentBranchId", &R::agentBranchId),
      required("createdAt", &R::createdAt)};
};

template <>
struct quorvellin::json::Record<quorvellin::snapshot::MemoryObservationRecord> {
  using R = quorvellin::snapshot::MemoryObservationRecord;
  static constexpr std::string_view name = "MemoryObservationRecord";
  static constexpr auto members = std::tuple{
      required("id", &R::id),
      required("workspaceId", &R::workspaceId),
      required("studentId", &R::studentId),
      required("statement", &R::statement),
      required("sourceIds", &R::sourceIds),
      required("status", &R::status),
      required("verificationStatus", &R::verificationStatus),
      required("observedAt", &R::observedAt),
      optional("expiresAt", &R::expiresAt),
      required("createdAt", &R::createdAt),
      required("updatedAt", &R::updatedAt)};
};

template <>
struct quorvellin::json::Record<quorvellin::snapshot::StageReviewRecord> {
  using R = quorvellin::snapshot::StageReviewRecord;
  static constexpr std::string_view name = "StageReviewRecord";
  static constexpr auto members = std::tuple{
      required("id", &R::id),
      required("workspaceId", &R::workspaceId),
      required("studentId", &R::studentId),
      required("title", &R::title),
      required("summary", &R::summary),
      required("sourceIds", &R::sourceIds),
      required("periodStart", &R::periodStart),
      required("periodEnd", &R::periodEnd),
      optional("artifactId", &R::artifactId),
      required("createdAt", &R::createdAt),
      object_only("signals", &R::signals)};
};

template <>
struct quorvellin::json::Record<quorvellin::snapshot::ScheduledTaskRecord> {
  using R = quorvellin::snapshot::ScheduledTaskRecord;
  static constexpr std::string_view name = "ScheduledTaskRecord";
  static constexpr auto members = std::tuple{
      required("id", &R::id),
      required("workspaceId", &R::workspaceId),
      required("studentId", &R::studentId),
      required("instruction", &R::instruction),
      required("schedule", &R::schedule),
      required("status", &R::status),
      optional("dueAt", &R::dueAt),
      optional("lastEvaluatedAt", &R::lastEvaluatedAt),
      optional("lastRunAt", &R::lastRunAt),
      required("createdAt", &R::createdAt),
      required("updatedAt", &R::updatedAt),
      object_only("origin", &R::origin),
      object_only("sourceTaskId", &R::sourceTaskId),
      object_only("openingQuestion", &R::openingQuestion)};
};

template <>
struct quorvellin::json::Record<quorvellin::snapshot::InstalledSkillRecord> {
  using R = quorvellin::snapshot::InstalledSkillRecord;
  static constexpr std::string_view name = "InstalledSkillRecord";
  // studentId is optional here alone among the six records, matching the one scope rule that lets
  // it be absent.
  static constexpr auto members = std::tuple{
      required("id", &R::id),
      required("workspaceId", &R::workspaceId),
      optional("studentId", &R::studentId),
      required("source", &R::source),
      required("displayName", &R::displayName),
      required("description", &R::description),
      required("version", &R::version),
      required("status", &R::status),
      required("instructions", &R::instructions),
      optional("sourceUrl", &R::sourceUrl),
      defaulted("riskFindings", &R::riskFindings),
      required("createdAt", &R::createdAt),
      required("updatedAt", &R::updatedAt)};
};
