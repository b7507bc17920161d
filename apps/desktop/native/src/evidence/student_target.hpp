#pragma once
// The first steps every evidence command shares: the configured workspace,
// its root on disk, the student's row and the student's folder. Each command
// brings its own failure texts.
#include <filesystem>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quorvellin::db {
class Pool;
}
namespace quorvellin::shell {
struct AppContext;
}

namespace quorvellin::evidence {

inline constexpr std::string_view kRootUnavailableText = "学习空间当前不可用，请重新选择位置";

struct StudentTexts {
  std::string_view no_location;  // no workspace configured
  std::string_view no_student;   // no such student in that workspace
  std::string_view root_unavailable = kRootUnavailableText;
};

enum class TreeCreation { Create, Leave };

// Reads the location (its texts pass on), requires the root to be an existing
// directory, reads the student's display name, creates the student's tree when
// asked and answers root / student_directory_name(display name).
Result<std::filesystem::path> locate_student_folder(const shell::AppContext& app, std::string_view workspace_id,
                                                    std::string_view student_id, const StudentTexts& texts,
                                                    TreeCreation tree);

// The folder with every link resolved; fails with the system's text.
Result<std::filesystem::path> canonical_folder(const std::filesystem::path& folder);

}  // namespace quorvellin::evidence
