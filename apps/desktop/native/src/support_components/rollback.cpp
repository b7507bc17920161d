// Rollback to the version that was active before the last upgrade: the
// recorded previous version's payload must still be in place and intact; the
// swap of statuses and state is one transaction, and no file is written.
#include <cerrno>
#include <filesystem>

#include "core/helpers.hpp"
#include "db/pool.hpp"
#include "knowledge_packs/version_files.hpp"
#include "shell/app_context.hpp"
#include "support_components/installation.hpp"
#include "support_components/verification.hpp"
#include "workspace/location.hpp"

namespace quorvellin::support_components {
namespace fs = std::filesystem;

// Restores the version recorded as previous and makes the current active version the new previous.
// Running it twice therefore swaps the two versions back. On success it returns the trimmed text
// of the restored payload.
Result<SupportComponentActionResult> rollback_support_component(const shell::AppContext& app,
                                                                const SupportComponentRequest& request) {
  const auto location = QV_TRY(workspace::load_workspace_location(app));
  if (!location) return fail("本地学习空间尚未设置");
  const std::string& id = request.componentId;
  QV_CHECK(validate_identifier(id, "component id"));
  if (!app.database) return fail("database is not open");
  db::Pool& pool = *app.database;

  // The state row supplies both sides of the swap. A component with no state row counts as not
  // installed.
  const auto state = QV_TRY(pool.fetch_optional(
      "SELECT active_version, previous_version FROM support_component_state WHERE component_id = ?", id));
  if (!state) return fail("support component is not installed");
  const std::string active = QV_TRY(state->get<std::string>(0));
  const auto previous = QV_TRY(state->get<std::optional<std::string>>(1));
  // A null previous_version ends the call here, before any file or version row is read.
  if (!previous) return fail("support component has no rollback version");

  const auto target = QV_TRY(pool.fetch_optional(
      "SELECT display_name, kind, relative_path, sha256 FROM support_component_versions "
      "WHERE component_id = ? AND version = ?",
      id, *previous));
  if (!target) return fail("rollback version metadata is missing");
  const std::string display_name = QV_TRY(target->get<std::string>(0));
  const std::string kind = QV_TRY(target->get<std::string>(1));
  // The stored relative path must pass check_component_path before it is joined to the workspace's
  // components folder and read.
  const std::string relative_path = QV_TRY(check_component_path(QV_TRY(target->get<std::string>(2))));
  const std::string sha256 = QV_TRY(target->get<std::string>(3));

  const fs::path payload_path =
      knowledge_packs::join_stored_path(fs::path(location->rootPath) / ".quorvellin" / "components", relative_path);
  // A missing file comes back as an empty optional rather than an error, and is reported with the
  // system's ENOENT text. At most kMaxComponentPayloadBytes are read.
  const auto bytes = QV_TRY(knowledge_packs::read_installed_file(payload_path, kMaxComponentPayloadBytes));
  if (!bytes) return fail(knowledge_packs::system_error_text(ENOENT));
  if (sha256_hex(*bytes) != sha256) return fail("rollback component checksum mismatch");
  // Checksum and health checks both run before the transaction, so a damaged payload leaves every
  // status and the state row unchanged.
  std::string payload_text = QV_TRY(check_component_payload(kind, *bytes));
  const std::string now = QV_TRY(now_rfc3339());
  {
    // The block ends the transaction before the event row is written through the pool itself.
    db::Transaction tx = QV_TRY(pool.begin());
    // Example: with active "2.0" and previous "1.0", row "1.0" becomes 'ready', row "2.0" becomes
    // 'inactive', and any other version keeps its status.
    QV_CHECK(tx->execute(
        "UPDATE support_component_versions SET status = CASE WHEN version = ? THEN 'ready' "
        "WHEN version = ? THEN 'inactive' ELSE status END WHERE component_id = ?",
        *previous, active, id));
    // Continuing the example, the state becomes active "1.0" and previous "2.0".
    QV_CHECK(tx->execute(
        "UPDATE support_component_state SET active_version = ?, previous_version = ?, updated_at = ? "
        "WHERE component_id = ?",
        *previous, active, now, id));
    QV_CHECK(tx.commit());
  }
  // The event is written after the commit, so if this insert fails the rollback stays applied
  // while the command still reports failure.
  QV_CHECK(insert_component_event(pool, {{"fromVersion", active}}, id, "rollback", "succeeded", now, *previous));
  return SupportComponentActionResult{id, display_name, *previous, active, "rollback", "ready", std::move(payload_text)};
}

}  // namespace quorvellin::support_components
