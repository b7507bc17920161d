#pragma once
// Loading and persisting the whole product state of a workspace.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "snapshot/records.hpp"

namespace quorvellin::db {
class Pool;
}

namespace quorvellin::snapshot {

// Failure texts of the scope rules, in the order the rules are applied.
inline constexpr std::string_view kPrimaryConversationText = "each student must have exactly one primary conversation";
inline constexpr std::string_view kConversationScopeText = "conversation scope is invalid";
inline constexpr std::string_view kMessageScopeText = "conversation message scope is invalid";
inline constexpr std::string_view kObservationScopeText = "memory observation scope or evidence is invalid";
inline constexpr std::string_view kStageReviewScopeText = "stage review scope or evidence is invalid";
inline constexpr std::string_view kScheduledTaskScopeText = "scheduled task scope is invalid";
inline constexpr std::string_view kInstalledSkillScopeText = "installed skill scope is invalid";

// A save never changes rows that another workspace owns.
inline constexpr std::string_view kStudentOwnedElsewhereText = "student belongs to another workspace";
inline constexpr std::string_view kTaskOwnedElsewhereText = "task belongs to another workspace";
inline constexpr std::string_view kArtifactOwnedElsewhereText = "artifact belongs to another workspace";

// The cross-list scope rules of a save; reads nothing from the database.
Status validate_product_snapshot(const StoredProductSnapshot& snapshot);

// Validates, then writes the snapshot in one transaction: upserts of the
// workspace, its students, the tasks and the artifacts, and the workspace's
// context rows replaced by the snapshot's lists, each record stored as the
// text it was read with. Saves run one at a time, in the order they arrive.
Status write_product_snapshot(db::Pool& pool, const StoredProductSnapshot& snapshot,
                              std::string_view persisted_at);

// The most recently saved workspace with everything stored for it, read in one
// read transaction, as the JSON text of its ProductSnapshot; "null" when no
// workspace was ever saved.
Result<std::string> read_product_state_text(db::Pool& pool);

}  // namespace quorvellin::snapshot
