#pragma once
// The product state of one workspace as the front end holds it, and the core
// records inside it. Readers check the JSON shape only (members present, kind
// of each value); value sets, identifiers and time stamps are plain text.
//
// Reading and writing go through the record engine (core/record.hpp):
//   json::from_value<snapshot::ProductSnapshot>(value)   a parsed value
//   json::from_text<snapshot::TaskRecord>(payload)       a stored payload_json
//   json::to_text(record)                                 compact text
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/record_copy.hpp"
#include "snapshot/context_records.hpp"

namespace quorvellin::snapshot {

struct StudentRecord {
  std::string id;
  std::string displayName;
  // One of "高中", "高一", "高二", "高三" by contract; the students table checks it.
  std::string grade;
};

struct WorkspaceRecord {
  std::string id;
  std::string name;
  std::vector<StudentRecord> students;
  std::string currentStudentId;
  std::string createdAt;
};

struct TaskRecord {
  std::string id;
  std::string workspaceId;
  std::string studentId;
  std::string title;
  std::string status;
  std::optional<std::string> skillId;
  // The front end's goal, carried unread.
  std::optional<json::Value> goal;
  std::optional<std::string> outcomeSummary;
  std::optional<std::string> completedAt;
  std::optional<std::string> archivedAt;
  std::string createdAt;
  std::string updatedAt;
};

struct ArtifactRecord {
  std::string id;
  std::string workspaceId;
  std::string studentId;
  std::string taskId;
  std::string title;
  std::string status;
  // At least 1 by contract; the artifacts table checks it.
  std::int64_t version = 0;
  std::string createdAt;
  // The front end's content, carried unread (the artifact commands read parts of it).
  std::optional<json::Value> content;
};

// An artifact with its task, as the acceptance and revert commands record them.
struct ArtifactTaskSnapshot {
  ArtifactRecord artifact;
  TaskRecord task;
};

// The product state; `List` holds each list of records. A save reads it as
// StoredProductSnapshot: each record with the text it is stored as, made
// while reading it.
template <template <class> class List>
struct ProductSnapshotOf {
  WorkspaceRecord workspace;
  List<TaskRecord> tasks;
  List<ArtifactRecord> artifacts;
  List<ConversationRecord> conversations;
  List<ConversationMessageRecord> messages;
  List<MemoryObservationRecord> memoryObservations;
  List<StageReviewRecord> stageReviews;
  List<ScheduledTaskRecord> scheduledTasks;
  List<InstalledSkillRecord> installedSkills;
};

template <class T>
using PlainList = std::vector<T>;

using ProductSnapshot = ProductSnapshotOf<PlainList>;
using StoredProductSnapshot = ProductSnapshotOf<json::StoredList>;

}  // namespace quorvellin::snapshot

template <>
struct quorvellin::json::Record<quorvellin::snapshot::StudentRecord> {
  using R = quorvellin::snapshot::StudentRecord;
  static constexpr std::string_view name = "StudentRecord";
  static constexpr auto members = std::tuple{
      required("id", &R::id), required("displayName", &R::displayName), required("grade", &R::grade)};
};

template <>
struct quorvellin::json::Record<quorvellin::snapshot::WorkspaceRecord> {
  using R = quorvellin::snapshot::WorkspaceRecord;
  static constexpr std::string_view name = "WorkspaceRecord";
  static constexpr auto members = std::tuple{
      required("id", &R::id),
      required("name", &R::name),
      required("students", &R::students),
      required("currentStudentId", &R::currentStudentId),
      required("createdAt", &R::createdAt)};
};

template <>
struct quorvellin::json::Record<quorvellin::snapshot::TaskRecord> {
  using R = quorvellin::snapshot::TaskRecord;
  static constexpr std::string_view name = "TaskRecord";
  static constexpr auto members = std::tuple{
      required("id", &R::id),
      required("workspaceId", &R::workspaceId),
      required("studentId", &R::studentId),
      required("title", &R::title),
      required("status", &R::status),
      optional("skillId", &R::skillId),
      optional("goal", &R::goal),
      optional("outcomeSummary", &R::outcomeSummary),
      optional("completedAt", &R::completedAt),
      optional("archivedAt", &R::archivedAt),
      required("createdAt", &R::createdAt),
      required("updatedAt", &R::updatedAt)};
};

template <>
struct quorvellin::json::Record<quorvellin::snapshot::ArtifactRecord> {
  using R = quorvellin::snapshot::ArtifactRecord;
  static constexpr std::string_view name = "ArtifactRecord";
  static constexpr auto members = std::tuple{
      required("id", &R::id),
      required("workspaceId", &R::workspaceId),
      required("studentId", &R::studentId),
      required("taskId", &R::taskId),
      required("title", &R::title),
      required("status", &R::status),
      required("version", &R::version),
      required("createdAt", &R::createdAt),
      optional("content", &R::content)};
};

template <>
struct quorvellin::json::Record<quorvellin::snapshot::ArtifactTaskSnapshot> {
  using R = quorvellin::snapshot::ArtifactTaskSnapshot;
  static constexpr std::string_view name = "ArtifactTaskSnapshot";
  static constexpr auto members = std::tuple{required("artifact", &R::artifact), required("task", &R::task)};
};

template <template <class> class List>
struct quorvellin::json::Record<quorvellin::snapshot::ProductSnapshotOf<List>> {
  using R = quorvellin::snapshot::ProductSnapshotOf<List>;
  static constexpr std::string_view name = "ProductSnapshot";
  static constexpr auto members = std::tuple{
      required("workspace", &R::workspace),
      required("tasks", &R::tasks),
      required("artifacts", &R::artifacts),
      defaulted("conversations", &R::conversations),
      defaulted("messages", &R::messages),
      defaulted("memoryObservations", &R::memoryObservations),
      defaulted("stageReviews", &R::stageReviews),
      defaulted("scheduledTasks", &R::scheduledTasks),
      defaulted("installedSkills", &R::installedSkills)};
};
