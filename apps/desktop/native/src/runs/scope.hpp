#pragma once
// Checks shared by the run, artifact and audit commands.
#include <memory>
#include <string_view>

#include "core/result.hpp"

namespace quorvellin::db {
class Pool;
}

namespace quorvellin::runs {

// True when the text holds no character outside Unicode White_Space.
bool is_blank(std::string_view text);

// True when exactly one student row has this id within this workspace.
Result<bool> student_in_workspace(db::Pool& pool, std::string_view workspace_id, std::string_view student_id);

}  // namespace quorvellin::runs
