#pragma once
// One way from a student to a fresh index, shared by search and reading.
#include <filesystem>
#include <string_view>

#include "core/result.hpp"

namespace quorvellin::shell {
struct AppContext;
}

namespace quorvellin::workspace_index {

// Checks that the student belongs to the workspace (else fails with
// `missing_student`), resolves the student's folder under the workspace root
// and brings the student's index up to date with it. Answers the folder
// (absolute, canonical).
Result<std::filesystem::path> refresh_index_of_student(shell::AppContext& app, std::string_view workspace_id,
                                                       std::string_view student_id, std::string_view missing_student);

}  // namespace quorvellin::workspace_index
