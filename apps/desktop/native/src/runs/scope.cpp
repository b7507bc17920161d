/*
 * Two checks before writes: whether a text is empty or all white space, and whether exactly one
 * student row exists under a workspace.
 */
#include "runs/scope.hpp"

#include "db/pool.hpp"
#include "core/unicode.hpp"

namespace quorvellin::runs {

bool is_blank(std::string_view text) { return unicode::trim_white_space(text).empty(); }

Result<bool> student_in_workspace(db::Pool& pool, std::string_view workspace_id, std::string_view student_id) {
  const db::Row row =
      QV_TRY(pool.fetch_one("SELECT COUNT(*) FROM students WHERE id = ? AND workspace_id = ?", student_id, workspace_id));
  return QV_TRY(row.get<std::int64_t>(0)) == 1;
}

}  // namespace quorvellin::runs
