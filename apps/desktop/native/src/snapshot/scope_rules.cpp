// The scope rules a snapshot must keep before anything of it is written:
// every context record belongs to the saved workspace and one of its listed
// students, and the records a context record cites belong to the same student.
#include <cstddef>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "snapshot/store.hpp"

namespace quorvellin::snapshot {
namespace {

// (record id, student id): "a record with this id of this student exists".
using Key = std::pair<std::string_view, std::string_view>;

struct KeyHash {
  std::size_t operator()(const Key& key) const noexcept {
    const std::size_t a = std::hash<std::string_view>{}(key.first);
    const std::size_t b = std::hash<std::string_view>{}(key.second);
    return a ^ (b + 0x9e3779b97f4a7c15ULL + (a << 6) + (a >> 2));
  }
};

using KeySet = std::unordered_set<Key, KeyHash>;

}  // namespace

Status validate_product_snapshot(const StoredProductSnapshot& snapshot) {
  const std::string_view workspace_id = snapshot.workspace.id;

  std::unordered_set<std::string_view> students;
  students.reserve(snapshot.workspace.students.size());
  for (const auto& student : snapshot.workspace.students) students.insert(student.id);
  const auto listed = [&](std::string_view student_id) { return students.contains(student_id); };

  // 1. Exactly one primary conversation per listed student.
  std::unordered_map<std::string_view, std::size_t> primaries;
  for (const auto& conversation : snapshot.conversations) {
    if (conversation.workspaceId == workspace_id && conversation.kind == "primary") {
      ++primaries[conversation.studentId];
    }
  }
  for (const auto& student : snapshot.workspace.students) {
    const auto it = primaries.find(student.id);
    if (it == primaries.end() || it->second != 1) return fail(std::string(kPrimaryConversationText));
  }

  // 2. Conversations.
  KeySet conversations;
  conversations.reserve(snapshot.conversations.size());
  for (const auto& conversation : snapshot.conversations) {
    if (conversation.workspaceId != workspace_id || !listed(conversation.studentId) ||
        conversation.kind != "primary") {
      return fail(std::string(kConversationScopeText));
    }
    conversations.emplace(conversation.id, conversation.studentId);
  }

  // 3. Messages: their conversation, and their task when they name one, are the same student's.
  KeySet tasks;
  tasks.reserve(snapshot.tasks.size());
  for (const auto& task : snapshot.tasks) {
    if (task.workspaceId == workspace_id) tasks.emplace(task.id, task.studentId);
  }
  for (const auto& message : snapshot.messages) {
    if (message.workspaceId != workspace_id || !listed(message.studentId) ||
        !conversations.contains({message.conversationId, message.studentId}) ||
        (message.taskId && !tasks.contains({*message.taskId, message.studentId}))) {
      return fail(std::string(kMessageScopeText));
    }
  }

  // 4. Memory observations rest on at least one source.
  for (const auto& observation : snapshot.memoryObservations) {
    if (observation.workspaceId != workspace_id || !listed(observation.studentId) ||
        observation.sourceIds.empty()) {
      return fail(std::string(kObservationScopeText));
    }
  }

  // 5. Stage reviews: sources, and an artifact of the same student when they cite one.
  KeySet artifacts;
  if (!snapshot.stageReviews.empty()) {
    artifacts.reserve(snapshot.artifacts.size());
    for (const auto& artifact : snapshot.artifacts) {
      if (artifact.workspaceId == workspace_id) artifacts.emplace(artifact.id, artifact.studentId);
    }
  }
  for (const auto& review : snapshot.stageReviews) {
    if (review.workspaceId != workspace_id || !listed(review.studentId) || review.sourceIds.empty() ||
        (review.artifactId && !artifacts.contains({*review.artifactId, review.studentId}))) {
      return fail(std::string(kStageReviewScopeText));
    }
  }

  // 6. Scheduled tasks.
  for (const auto& task : snapshot.scheduledTasks) {
    if (task.workspaceId != workspace_id || !listed(task.studentId)) {
      return fail(std::string(kScheduledTaskScopeText));
    }
  }

  // 7. Installed skills serve the whole workspace or one listed student.
  for (const auto& skill : snapshot.installedSkills) {
    if (skill.workspaceId != workspace_id || (skill.studentId && !listed(*skill.studentId))) {
      return fail(std::string(kInstalledSkillScopeText));
    }
  }
  return {};
}

}  // namespace quorvellin::snapshot
