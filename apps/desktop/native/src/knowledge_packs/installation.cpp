/*
 * Installs a signed knowledge pack into the workspace and records it in the database.
 * install_knowledge_pack checks the workspace and the payload, then reads the pack's state row to
 * choose install, upgrade or verify. prepare_pack_directory either reuses an intact copy under
 * .quorvellin/knowledge-packs/<pack>/<version> or writes one through a staging folder. The
 * version, state and event rows are written only once the files are in place. A process-wide
 * StagingClaims set stops two installs in this process from writing one staging folder at once.
 */
#include "knowledge_packs/installation.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <mutex>
#include <set>

#include "core/helpers.hpp"
#include "core/unicode.hpp"
#include "db/pool.hpp"
#include "knowledge_packs/verification.hpp"
#include "knowledge_packs/version_files.hpp"
#include "shell/app_context.hpp"
#include "workspace/location.hpp"
#include "workspace/path_rule.hpp"

namespace quorvellin::knowledge_packs {
namespace fs = std::filesystem;
namespace {

// Used both for folders that would leave the root while being made and for a payload path outside
// the managed folder.
constexpr std::string_view kEscaped = "knowledge pack escaped its managed directory";
constexpr std::string_view kInProgress = "knowledge pack installation is already in progress";

// Staging folders that installs of this process are writing. One process
// serves a data directory, so a staging folder on disk that is not listed
// here was left by a process that stopped mid-write.
class StagingClaims {
 public:
  // False when the path is already claimed; the caller then reports kInProgress.
  bool claim(const std::string& path) {
    std::lock_guard lock(mutex_);
    return paths_.insert(path).second;
  }
  void release(const std::string& path) {
    std::lock_guard lock(mutex_);
    paths_.erase(path);
  }

 private:
  std::mutex mutex_;
  std::set<std::string> paths_;
};

// A function-local static, built once on first use and shared by all threads.
StagingClaims& staging_claims() {
  static StagingClaims claims;
  return claims;
}

// Releases its path on destruction, so every return after a successful claim frees it. It is built
// only after claim() succeeded, so a refused install never releases another install's claim.
class StagingClaim {
 public:
  explicit StagingClaim(std::string path) : path_(std::move(path)) {}
  ~StagingClaim() { staging_claims().release(path_); }
  StagingClaim(const StagingClaim&) = delete;
  StagingClaim& operator=(const StagingClaim&) = delete;

 private:
  std::string path_;
};

// lstat does not follow links, so a link counts as present, even a dangling one.
bool exists_at(const fs::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

// Reads an installed payload as text: nothing when missing or not a file.
Result<std::optional<std::string>> read_payload_text(const fs::path& path, std::uint64_t content_bytes) {
  auto bytes = QV_TRY(read_installed_file(path, content_bytes));
  // A payload that is there but is not valid UTF-8 is an error, not "missing".
  if (bytes && !unicode::is_valid_utf8(*bytes)) return fail("stream did not contain valid UTF-8");
  return bytes;
}

Status write_staged_version(const fs::path& staging, const KnowledgePackManifest& manifest, std::string_view payload,
                            bool validation_mode) {
  const fs::path staged_payload = staging / manifest.fileName;
  QV_CHECK(write_synced_file(staged_payload, payload, true));
  // Reads back what reached the disk, within the manifest's byte count, and verifies that rather
  // than the in-memory text. The manifest file is written only after this passes.
  const auto read_back = QV_TRY(read_payload_text(staged_payload, manifest.contentBytes));
  // A payload gone right after its write is reported as ENOENT.
  if (!read_back) return fail(system_error_text(ENOENT));
  QV_CHECK(verify_pack_payload(manifest, *read_back, validation_mode));
  return write_synced_file(staging / "manifest.json", json::to_pretty_text(manifest), false);
}

// The version folder's payload path: an intact existing copy is reused,
// otherwise the version is written through a staging folder and renamed.
Result<fs::path> prepare_pack_directory(const fs::path& root, const KnowledgePackManifest& manifest,
                                        std::string_view payload, bool validation_mode) {
  const fs::path pack_folder = managed_directory(root) / manifest.packId;
  const fs::path version_folder = pack_folder / manifest.version;
  const fs::path payload_path = version_folder / manifest.fileName;

  // An existing copy that fails verification ends the install with that error; it is not
  // overwritten.
  if (const auto existing = QV_TRY(read_payload_text(payload_path, manifest.contentBytes))) {
    QV_CHECK(verify_pack_payload(manifest, *existing, validation_mode));
    return payload_path;
  }
  // A version folder without a readable payload is left untouched; it must be uninstalled first.
  if (exists_at(version_folder)) return fail("existing knowledge pack version is incomplete; uninstall it before retrying");

  // These segments must name the same folders as managed_directory, plus the pack id.
  const std::string_view segments[] = {".quorvellin", "knowledge-packs", manifest.packId};
  QV_CHECK(make_contained_folders(root, segments, kEscaped));

  // Named from the first 16 characters of the payload hash, so installs of the same content meet
  // at the same staging folder.
  const fs::path staging = pack_folder / (".tmp-" + manifest.sha256.substr(0, 16));
  if (!staging_claims().claim(staging.string())) return fail(std::string(kInProgress));
  const StagingClaim claim(staging.string());
  // The claim succeeded, so an existing folder here is not one this process is writing, and it is
  // removed.
  if (exists_at(staging)) {
    std::error_code ec;
    fs::remove_all(staging, ec);  // a leftover of a stopped process
    if (ec) return fail(ec.message());
  }
  if (::mkdir(staging.c_str(), 0755) != 0) {
    // Another writer created the folder between the removal and here.
    if (errno == EEXIST) return fail(std::string(kInProgress));
    return fail(system_error_text(errno));
  }
  // The staging write runs first, as the argument; finish_staging then receives its status and
  // both folders.
  QV_CHECK(finish_staging(staging, version_folder, write_staged_version(staging, manifest, payload, validation_mode)));
  return payload_path;
}

// Stored paths always use '/': a relative path such as pack\v1\file becomes pack/v1/file.
std::string text_of(const fs::path& path) {
  std::string text = unicode::to_text_lossy(path.generic_string());
  std::replace(text.begin(), text.end(), '\\', '/');
  return text;
}

}  // namespace

fs::path managed_directory(const fs::path& root) { return root / ".quorvellin" / "knowledge-packs"; }

// Both members come from the same configured root string; root_text is kept for the fingerprint.
Result<PackWorkspace> require_pack_workspace(const shell::AppContext& app) {
  const auto location = QV_TRY(workspace::load_workspace_location(app));
  if (!location) return fail("请先设置本地学习空间，再安装英语知识包");
  if (!workspace::is_existing_directory(location->rootPath)) return fail("本地学习空间当前不可用");
  return PackWorkspace{location->rootPath, fs::path(location->rootPath)};
}

Result<KnowledgePackContent> check_installed_pack_files(const fs::path& root, std::string_view relative_path,
                                                        const KnowledgePackManifest& manifest, bool validation_mode) {
  // The stored path must pass the plain-path rule before it is joined under the managed folder.
  if (!workspace::is_plain_stored_path(relative_path)) return fail("stored knowledge pack path is invalid");
  const auto text = read_payload_text(join_stored_path(managed_directory(root), relative_path), manifest.contentBytes);
  // A read error and an absent file both give the same "missing" text.
  if (!text || !*text) return fail("knowledge pack files are missing");
  return verify_pack_payload(manifest, **text, validation_mode);
}

Status insert_pack_event(db::Pool& pool, std::string_view pack_id, const std::optional<std::string>& version,
                         std::string_view action, std::string_view outcome, std::string_view occurred_at,
                         const json::Value& details) {
  const std::string details_text = json::dump(details);
  // The id is derived from every stored field, so two events that agree in all of them get the
  // same id.
  const std::string id =
      event_id("knowledge-pack-event-", {pack_id, version_form(version), action, outcome, occurred_at, details_text});
  QV_CHECK(pool.execute(
      "INSERT INTO knowledge_pack_events (id, pack_id, version, action, outcome, occurred_at, details_json) "
      "VALUES (?, ?, ?, ?, ?, ?, ?)",
      id, pack_id, version, action, outcome, occurred_at, details_text));
  return {};
}

Result<KnowledgePackActionResult> install_knowledge_pack(const shell::AppContext& app,
                                                         const InstallKnowledgePackRequest& request) {
  const KnowledgePackManifest& manifest = request.manifest;
  const PackWorkspace workspace = QV_TRY(require_pack_workspace(app));
  // The payload is verified in memory before the database or the disk is touched.
  QV_CHECK(verify_pack_payload(manifest, request.payloadText, app.validation_mode));
  const std::string now = QV_TRY(now_rfc3339());
  if (!app.database) return fail("database is not open");
  db::Pool& pool = *app.database;

  const auto state = QV_TRY(pool.fetch_optional(
      "SELECT active_version, previous_version FROM knowledge_pack_state WHERE pack_id = ?", manifest.packId));
  std::string action = "install";
  std::optional<std::string> previous;
  // No state row gives install with no previous version. Another active version gives upgrade with
  // that version as previous; for example, active 1.0 and manifest 1.1 give upgrade with previous
  // 1.0. The same version gives verify and keeps the stored previous version.
  if (state) {
    const auto active = QV_TRY(state->get<std::string>(0));
    if (active != manifest.version) {
      action = "upgrade";
      previous = active;
    } else {
      action = "verify";
      previous = QV_TRY(state->get<std::optional<std::string>>(1));
    }
  }

  const auto payload_path = prepare_pack_directory(workspace.root, manifest, request.payloadText, app.validation_mode);
  // A failed prepare is logged as a failure event before its error is returned; if logging fails,
  // that error is returned instead.
  if (!payload_path) {
    QV_CHECK(insert_pack_event(pool, manifest.packId, manifest.version, "failure", "failed", now,
                               {{"errorCode", "verification_or_write_failed"}}));
    return fail(payload_path.error());
  }
  const fs::path managed = managed_directory(workspace.root);
  // The returned path is checked again before its relative form is stored.
  if (!is_strictly_inside(*payload_path, managed)) return fail(std::string(kEscaped));
  const std::string relative_path = text_of(payload_path->lexically_relative(managed));
  // A hash of the configured root text, stored with the version row.
  const std::string root_fingerprint = sha256_hex(workspace.root_text);
  const std::string manifest_json = json::to_text(manifest);

  {
    // The version writes and the state write commit together; the success event is written after
    // this block, outside the transaction.
    db::Transaction tx = QV_TRY(pool.begin());
    // Other ready versions of the pack become inactive, so after the upsert below this version is
    // its only ready row.
    QV_CHECK(tx->execute(
        "UPDATE knowledge_pack_versions SET status = 'inactive' WHERE pack_id = ? AND status = 'ready' AND version <> ?",
        manifest.packId, manifest.version));
    // installed_at is not in the update list, so a reinstall or verify keeps the first install
    // time while verified_at moves on.
    QV_CHECK(tx->execute(
        "INSERT INTO knowledge_pack_versions (pack_id, version, display_name, status, root_fingerprint, "
        "relative_path, sha256, content_bytes, entry_count, manifest_json, installed_at, verified_at) "
        "VALUES (?, ?, ?, 'ready', ?, ?, ?, ?, ?, ?, ?, ?) "
        "ON CONFLICT(pack_id, version) DO UPDATE SET status = 'ready', root_fingerprint = excluded.root_fingerprint, "
        "relative_path = excluded.relative_path, sha256 = excluded.sha256, content_bytes = excluded.content_bytes, "
        "entry_count = excluded.entry_count, manifest_json = excluded.manifest_json, "
        "verified_at = excluded.verified_at",
        manifest.packId, manifest.version, manifest.displayName, root_fingerprint, relative_path, manifest.sha256,
        static_cast<std::int64_t>(manifest.contentBytes), static_cast<std::int64_t>(manifest.entryCount),
        manifest_json, now, now));
    QV_CHECK(tx->execute(
        "INSERT INTO knowledge_pack_state (pack_id, active_version, previous_version, updated_at) "
        "VALUES (?, ?, ?, ?) ON CONFLICT(pack_id) DO UPDATE SET active_version = excluded.active_version, "
        "previous_version = excluded.previous_version, updated_at = excluded.updated_at",
        manifest.packId, manifest.version, previous, now));
    QV_CHECK(tx.commit());
  }
  QV_CHECK(insert_pack_event(pool, manifest.packId, manifest.version, action, "succeeded", now,
                             {{"permissions", "none"}, {"trust", "signed_remote_content"}}));
  // The status is always "ready" here; every failure above returns an error instead.
  return KnowledgePackActionResult{manifest.packId,         manifest.displayName,  manifest.version, previous,
                                   action,                  "ready",               manifest.contentBytes,
                                   manifest.entryCount};
}

}  // namespace quorvellin::knowledge_packs
