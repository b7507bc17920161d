/*
 * Installs the one compiled-in official support component under
 * .quorvellin/components/<componentId>/<version> in the workspace, records it in the database and
 * reports its status. ensure_support_component checks the request, the release signature, the
 * workspace and the database. Then install_support_component either reuses an installed payload
 * whose checksum matches or writes a fresh one through a staging folder. Files are checked against
 * release.sha256 before any version or state row is written; a mismatch moves the folder aside and
 * logs a failed event. One transaction then marks the version ready and active, and the status
 * call reads only that state row.
 */
#include "support_components/installation.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "core/helpers.hpp"
#include "core/unicode.hpp"
#include "db/pool.hpp"
#include "knowledge_packs/version_files.hpp"
#include "shell/app_context.hpp"
#include "support_components/verification.hpp"
#include "workspace/location.hpp"
#include "workspace/path_rule.hpp"

namespace quorvellin::support_components {
namespace fs = std::filesystem;
using knowledge_packs::folder_stamp;
using knowledge_packs::make_contained_folders;
using knowledge_packs::read_installed_file;
using knowledge_packs::system_error_text;
using knowledge_packs::write_synced_file;

namespace {

// Shared by the folder-creation containment check and the final check that the payload lies under
// the managed folder, so both report the same text.
constexpr std::string_view kEscaped = "support component escaped its managed directory";

fs::path components_folder(const fs::path& root) { return root / ".quorvellin" / "components"; }

struct InstalledFiles {
  fs::path payload_path;
  std::string payload_text;
};

// Creates .quorvellin/components/<componentId> under the root as needed, through
// make_contained_folders with kEscaped as its failure text; move_aside and staging both build on
// this folder.
Result<fs::path> component_folder(const fs::path& root, const OfficialComponentRelease& release) {
  const std::string_view segments[] = {".quorvellin", "components", release.componentId};
  return make_contained_folders(root, segments, kEscaped);
}

// Moves a damaged version folder aside (nothing is deleted), so the next
// ensure writes a fresh copy.
Status move_aside(const fs::path& root, const OfficialComponentRelease& release, const fs::path& version_folder) {
  // The damaged folder becomes a sibling named .damaged-<stamp> inside the component folder,
  // stamped from the current time, so earlier copies stay beside the version folders.
  const fs::path folder = QV_TRY(component_folder(root, release));
  const std::string stamp = folder_stamp(QV_TRY(now_rfc3339()));
  std::error_code ec;
  fs::rename(version_folder, folder / (".damaged-" + stamp), ec);
  if (ec) return fail(ec.message());
  return {};
}

Status write_staged_release(const fs::path& staging, const OfficialComponentRelease& release,
                            std::string& payload_text) {
  const fs::path staged_payload = staging / release.fileName;
  // The payload is written synced and then read back from disk, so a short or corrupted write is
  // caught before finish_staging is told the write succeeded.
  QV_CHECK(write_synced_file(staged_payload, release.payload, true));
  const auto read_back = QV_TRY(read_installed_file(staged_payload, kMaxComponentPayloadBytes));
  // A missing read-back and a checksum mismatch fail the same way; kMaxComponentPayloadBytes
  // bounds how much is read.
  if (!read_back || sha256_hex(*read_back) != release.sha256) return fail("support component write verification failed");
  payload_text = QV_TRY(check_component_payload(release.kind, *read_back));
  return write_synced_file(staging / "manifest.json", json::to_pretty_text(manifest_of(release)), false);
}

Result<InstalledFiles> install_component_files(const fs::path& root, const OfficialComponentRelease& release) {
  const fs::path version_folder = components_folder(root) / release.componentId / release.version;
  const fs::path payload_path = version_folder / release.fileName;

  // A payload already on disk is reused only when its checksum matches, so a repeat ensure
  // rewrites nothing and a tampered copy becomes a failure.
  if (const auto existing = QV_TRY(read_installed_file(payload_path, kMaxComponentPayloadBytes))) {
    if (sha256_hex(*existing) != release.sha256) {
      (void)move_aside(root, release, version_folder);  // the failure is what the caller reports
      return fail("installed support component failed checksum validation");
    }
    // Even a matching payload goes through check_component_payload, so the returned text is the
    // checked form.
    return InstalledFiles{payload_path, QV_TRY(check_component_payload(release.kind, *existing))};
  }
  const fs::path folder = QV_TRY(component_folder(root, release));
  struct stat info {};
  // Reached when read_installed_file found no payload; anything still at the version path, even a
  // folder without its payload or a link, which lstat does not follow, is moved aside first.
  if (::lstat(version_folder.c_str(), &info) == 0) QV_CHECK(move_aside(root, release, version_folder));

  // Staging sits beside the version folders as .tmp-<stamp>; mkdir fails if that name already
  // exists and returns the errno text.
  const fs::path staging = folder / (".tmp-" + folder_stamp(QV_TRY(now_rfc3339())));
  if (::mkdir(staging.c_str(), 0755) != 0) return fail(system_error_text(errno));
  std::string payload_text;
  // A failed attempt removes its staging folder, so retries do not pile them up.
  QV_CHECK(knowledge_packs::finish_staging(staging, version_folder, write_staged_release(staging, release, payload_text)));
  return InstalledFiles{payload_path, std::move(payload_text)};
}

Result<SupportComponentActionResult> install_support_component(const std::string& root_text, db::Pool& pool,
                                                               const OfficialComponentRelease& release) {
  const std::string now = QV_TRY(now_rfc3339());
  // State is read before the files are touched so that a failed attempt is logged as upgrade when
  // a version is already active, and as install otherwise.
  const auto state = QV_TRY(pool.fetch_optional(
      "SELECT active_version, previous_version FROM support_component_state WHERE component_id = ?",
      release.componentId));
  const fs::path root(root_text);
  const auto files = install_component_files(root, release);
  // On a file failure, a failed event with errorCode verification_failed is logged and the file
  // error returned; no version or state row changes.
  if (!files) {
    QV_CHECK(insert_component_event(pool, {{"errorCode", "verification_failed"}}, release.componentId,
                                    state ? "upgrade" : "install", "failed", now, release.version));
    return fail(files.error());
  }
  std::string action = "install";
  std::optional<std::string> previous;
  // No state row gives install with no previous version; the same active version gives verify and
  // keeps the stored previous; a different one gives upgrade. For example, active 1.2 with release
  // 1.3 gives upgrade with previous 1.2, and a second ensure of 1.3 gives verify and still keeps
  // previous 1.2.
  if (state) {
    const auto active = QV_TRY(state->get<std::string>(0));
    if (active == release.version) {
      action = "verify";
      previous = QV_TRY(state->get<std::optional<std::string>>(1));
    } else {
      action = "upgrade";
      previous = active;
    }
  }
  const fs::path managed = components_folder(root);
  if (!knowledge_packs::is_strictly_inside(files->payload_path, managed)) return fail(std::string(kEscaped));
  // For root /w, component c and version 1.0, this stores c/1.0/<fileName>, converted lossily to
  // text with any backslashes turned into forward slashes.
  std::string relative_path = unicode::to_text_lossy(files->payload_path.lexically_relative(managed).generic_string());
  std::replace(relative_path.begin(), relative_path.end(), '\\', '/');
  // Only a hash of the root text is stored, which ties the row to this workspace root without
  // keeping its absolute path.
  const std::string root_fingerprint = sha256_hex(root_text);
  const std::string manifest_json = json::to_text(manifest_of(release));
  {
    // The three writes commit together: the component's other ready versions become inactive, this
    // version becomes ready, and the state row points at it.
    db::Transaction tx = QV_TRY(pool.begin());
    QV_CHECK(tx->execute(
        "UPDATE support_component_versions SET status = 'inactive' "
        "WHERE component_id = ? AND status = 'ready' AND version <> ?",
        release.componentId, release.version));
    // On conflict, installed_at keeps its first value, while verified_at and the stored path, hash
    // and manifest are refreshed.
    QV_CHECK(tx->execute(
        "INSERT INTO support_component_versions (component_id, version, display_name, kind, status, "
        "root_fingerprint, relative_path, sha256, manifest_json, installed_at, verified_at) "
        "VALUES (?, ?, ?, ?, 'ready', ?, ?, ?, ?, ?, ?) ON CONFLICT(component_id, version) DO UPDATE SET "
        "status = 'ready', root_fingerprint = excluded.root_fingerprint, relative_path = excluded.relative_path, "
        "sha256 = excluded.sha256, manifest_json = excluded.manifest_json, verified_at = excluded.verified_at",
        release.componentId, release.version, release.displayName, release.kind, root_fingerprint, relative_path,
        release.sha256, manifest_json, now, now));
    QV_CHECK(tx->execute(
        "INSERT INTO support_component_state (component_id, active_version, previous_version, updated_at) "
        "VALUES (?, ?, ?, ?) ON CONFLICT(component_id) DO UPDATE SET active_version = excluded.active_version, "
        "previous_version = excluded.previous_version, updated_at = excluded.updated_at",
        release.componentId, release.version, previous, now));
    QV_CHECK(tx.commit());
  }
  // The success event is written after the commit, outside the transaction; if it fails, that
  // error is returned even though the new state is already committed.
  QV_CHECK(insert_component_event(pool, {{"permissions", release.permissions}, {"trust", "signed_bundled_release"}},
                                  release.componentId, action, "succeeded", now, release.version));
  return SupportComponentActionResult{release.componentId, release.displayName, release.version, previous,
                                      action,              "ready",             files->payload_text};
}

Status require_official(const SupportComponentRequest& request) {
  if (request.componentId != kOfficialComponentId) {
    return fail("requested support component is not in the official catalog");
  }
  return {};
}

Result<db::Pool*> database_of(const shell::AppContext& app) {
  if (!app.database) return fail("database is not open");
  return app.database.get();
}

}  // namespace

Result<SupportComponentActionResult> ensure_support_component(const shell::AppContext& app,
                                                              const SupportComponentRequest& request) {
  // The checks run in this order and the first failure is returned: catalog id, release signature
  // against the compiled-in key, a configured workspace location, an existing root directory, an
  // open database.
  QV_CHECK(require_official(request));
  const OfficialComponentRelease& release = official_release();
  QV_CHECK(verify_component_signature(release, component_public_key()));
  const auto location = QV_TRY(workspace::load_workspace_location(app));
  if (!location) return fail("请先设置本地学习空间，再安装官方能力");
  if (!workspace::is_existing_directory(location->rootPath)) return fail("本地学习空间当前不可用");
  db::Pool* pool = QV_TRY(database_of(app));
  return install_support_component(location->rootPath, *pool, release);
}

Result<SupportComponentStatus> support_component_status(const shell::AppContext& app,
                                                        const SupportComponentRequest& request) {
  QV_CHECK(require_official(request));
  const OfficialComponentRelease& release = official_release();
  db::Pool* pool = QV_TRY(database_of(app));
  const auto state = QV_TRY(pool->fetch_optional(
      "SELECT active_version, previous_version FROM support_component_state WHERE component_id = ?",
      release.componentId));
  SupportComponentStatus status{release.componentId, release.displayName, release.version, std::nullopt,
                                std::nullopt,        "missing"};
  if (state) {
    status.activeVersion = QV_TRY(state->get<std::string>(0));
    status.previousVersion = QV_TRY(state->get<std::optional<std::string>>(1));
    // Only equality is compared, so any differing active version, older or newer, reports
    // update_available.
    status.state = *status.activeVersion == release.version ? "ready" : "update_available";
  }
  return status;
}

Status insert_component_event(db::Pool& pool, const json::Value& details, std::string_view component_id,
                              std::string_view action, std::string_view outcome, std::string_view occurred_at,
                              const std::optional<std::string>& version) {
  // The outcome and the details are not part of a component event's id.
  const std::string id = knowledge_packs::event_id(
      "component-event-", {component_id, knowledge_packs::version_form(version), action, occurred_at});
  QV_CHECK(pool.execute(
      "INSERT INTO support_component_events (id, component_id, version, action, outcome, occurred_at, details_json) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      id, component_id, version, action, outcome, occurred_at, json::dump(details)));
  return {};
}

Result<std::string> check_component_path(std::string_view relative_path) {
  // Returns a copy of the input only when is_plain_stored_path accepts it.
  if (!workspace::is_plain_stored_path(relative_path)) return fail("stored support component path is invalid");
  return std::string(relative_path);
}

}  // namespace quorvellin::support_components
