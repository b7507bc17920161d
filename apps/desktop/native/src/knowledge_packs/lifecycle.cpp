/*
 * Answers the status, uninstall and search commands for one installed pack. Each command first
 * validates the pack id, gets the open database and loads the active version through
 * installed_pack_state. It then requires a configured workspace, except that status skips this
 * when the pack has no state row. Status and search re-read the payload through
 * check_installed_pack_files: status marks the active version 'broken' when that fails, while
 * search returns the failure. Uninstall deletes the pack's folder under the managed directory,
 * then clears the state and deactivates every version in one transaction, and records an event.
 */
#include "knowledge_packs/lifecycle.hpp"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>

#include "core/helpers.hpp"
#include "core/unicode.hpp"
#include "db/pool.hpp"
#include "knowledge_packs/installation.hpp"
#include "knowledge_packs/verification.hpp"
#include "knowledge_packs/version_files.hpp"
#include "shell/app_context.hpp"

namespace quorvellin::knowledge_packs {
namespace fs = std::filesystem;
namespace {

// Uninstall and search fail with this text when the pack has no state row; status answers
// "missing" instead.
constexpr std::string_view kNotInstalled = "knowledge pack is not installed";

// One joined row. The state table gives activeVersion and previousVersion, and the active
// version's row gives the rest, with the manifest parsed from its stored JSON.
struct InstalledPackState {
  std::string activeVersion;
  std::optional<std::string> previousVersion;
  std::string displayName;
  std::string relativePath;
  std::int64_t contentBytes = 0;
  std::int64_t entryCount = 0;
  KnowledgePackManifest manifest;
};

// Every command fails with this text, rather than touching a null pool, when no database is open.
Result<db::Pool*> database_of(const shell::AppContext& app) {
  if (!app.database) return fail("database is not open");
  return app.database.get();
}

// Returns nothing when the pack has no state row. It also returns nothing when the state names a
// version that has no versions row, because the inner join drops that row. The column indices
// below follow the SELECT order.
Result<std::optional<InstalledPackState>> installed_pack_state(db::Pool& pool, std::string_view pack_id) {
  const auto row = QV_TRY(pool.fetch_optional(
      "SELECT s.active_version, s.previous_version, v.display_name, v.relative_path, v.content_bytes, "
      "v.entry_count, v.manifest_json FROM knowledge_pack_state s JOIN knowledge_pack_versions v "
      "ON v.pack_id = s.pack_id AND v.version = s.active_version WHERE s.pack_id = ?",
      pack_id));
  if (!row) return std::optional<InstalledPackState>{};
  // A row that exists but whose stored manifest no longer parses under the strict record rules is
  // a failure, not "not installed".
  auto manifest = json::from_text<KnowledgePackManifest>(QV_TRY(row->get<std::string>(6)));
  if (!manifest) return fail("stored knowledge pack manifest is invalid");
  return std::optional<InstalledPackState>{InstalledPackState{
      QV_TRY(row->get<std::string>(0)), QV_TRY(row->get<std::optional<std::string>>(1)),
      QV_TRY(row->get<std::string>(2)), QV_TRY(row->get<std::string>(3)), QV_TRY(row->get<std::int64_t>(4)),
      QV_TRY(row->get<std::int64_t>(5)), std::move(*manifest)}};
}

// Stored counts are signed in the database, and any value of zero or below answers 0: -5 gives 0
// and 42 gives 42.
std::uint64_t stored_count(std::int64_t value) { return value > 0 ? static_cast<std::uint64_t>(value) : 0; }

// Puts one blank between items. An empty list appends nothing, so the buffer then ends in the
// blank the caller added before it.
void append_joined(std::string& out, const std::vector<std::string>& items) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ' ';
    out += items[i];
  }
}

// entry points into the content being searched, so that content must outlive the vector of scores.
struct Scored {
  int score;
  const KnowledgePackEntry* entry;
};

// Nothing when the query does not occur in the entry's searched text. The
// fields are joined by blanks before lower-casing, which no case mapping
// crosses, so one mapping serves the whole text.
std::optional<int> score_entry(const KnowledgePackEntry& entry, const std::string& query, std::string& buffer) {
  // The caller reuses one buffer for every entry, so its capacity carries over; assign drops the
  // previous entry's text.
  buffer.assign(entry.term);
  buffer += ' ';
  buffer += entry.meaning;
  buffer += ' ';
  append_joined(buffer, entry.examples);
  buffer += ' ';
  append_joined(buffer, entry.wordFamily);
  if (unicode::to_lower(buffer).find(query) == std::string::npos) return std::nullopt;
  // The query must already be trimmed and lower-cased. Ranks run 0 for an exact term, 1 for a term
  // prefix, 2 for an equal word-family item and 3 for a match anywhere else. For the query "run",
  // the term "run" gives 0 and "runner" gives 1. The term "ran" with word family ["run"] gives 2,
  // and a meaning that merely contains "run" gives 3.
  const std::string term = unicode::to_lower(entry.term);
  if (term == query) return 0;
  if (term.starts_with(query)) return 1;
  for (const auto& item : entry.wordFamily) {
    if (unicode::to_lower(item) == query) return 2;
  }
  return 3;
}

}  // namespace

Result<KnowledgePackStatus> knowledge_pack_status(const shell::AppContext& app, const KnowledgePackRequest& request) {
  QV_CHECK(validate_pack_id(request.packId));
  db::Pool* pool = QV_TRY(database_of(app));
  const auto state = QV_TRY(installed_pack_state(*pool, request.packId));
  // With no state row the answer is "missing", with no names or versions and zero counts, and no
  // workspace is needed.
  if (!state) return KnowledgePackStatus{request.packId, std::nullopt, std::nullopt, std::nullopt, "missing", 0, 0};
  const PackWorkspace workspace = QV_TRY(require_pack_workspace(app));
  std::string result = "ready";
  // Every kind of re-check failure counts alike: an invalid path, missing files or a verification
  // mismatch. Its message is dropped.
  if (!check_installed_pack_files(workspace.root, state->relativePath, state->manifest, app.validation_mode)) {
    // Only the active version's row is marked. The state row still points at it, so each later
    // status call re-checks it, and the answer keeps the stored counts.
    QV_CHECK(pool->execute("UPDATE knowledge_pack_versions SET status = 'broken' WHERE pack_id = ? AND version = ?",
                           request.packId, state->activeVersion));
    result = "broken";
  }
  return KnowledgePackStatus{request.packId,
                             state->displayName,
                             state->activeVersion,
                             state->previousVersion,
                             result,
                             stored_count(state->contentBytes),
                             stored_count(state->entryCount)};
}

Result<KnowledgePackActionResult> uninstall_knowledge_pack(const shell::AppContext& app,
                                                           const KnowledgePackRequest& request) {
  QV_CHECK(validate_pack_id(request.packId));
  db::Pool* pool = QV_TRY(database_of(app));
  const auto state = QV_TRY(installed_pack_state(*pool, request.packId));
  if (!state) return fail(std::string(kNotInstalled));
  const PackWorkspace workspace = QV_TRY(require_pack_workspace(app));

  const fs::path managed = managed_directory(workspace.root);
  // validate_pack_id has already rejected "." and "..", so target is never the managed folder
  // itself or its parent.
  const fs::path target = managed / request.packId;
  std::error_code ec;
  // Both paths are resolved so that the containment test compares real locations. A link at target
  // that leads outside the managed directory fails here, and nothing is removed.
  if (fs::exists(target, ec)) {  // links followed
    const fs::path resolved_managed = fs::canonical(managed, ec);
    if (ec) return fail(ec.message());
    const fs::path resolved_target = fs::canonical(target, ec);
    if (ec) return fail(ec.message());
    if (!is_strictly_inside(resolved_target, resolved_managed)) {
      return fail("knowledge pack uninstall target is outside its managed directory");
    }
    // remove_all is given the unresolved target, and it does not follow a link there, so a link
    // inside the managed folder is removed but not what it points to.
    fs::remove_all(target, ec);
    if (ec) return fail(ec.message());
  } else if (fs::is_symlink(fs::symlink_status(target, ec))) {
    // A link that leads nowhere holds nothing of the pack, but left in place
    // it would stop every later installation of the pack.
    fs::remove(target, ec);
    if (ec) return fail(ec.message());
  }

  // The time is taken once and shared by the event.
  const std::string occurred_at = QV_TRY(now_rfc3339());
  {
    // The state delete and the version update commit together, so no reader sees one change
    // without the other.
    db::Transaction tx = QV_TRY(pool->begin());
    QV_CHECK(tx->execute("DELETE FROM knowledge_pack_state WHERE pack_id = ?", request.packId));
    // This marks every version of the pack, not only the active one.
    QV_CHECK(tx->execute("UPDATE knowledge_pack_versions SET status = 'inactive' WHERE pack_id = ?", request.packId));
    QV_CHECK(tx.commit());
  }
  // The event is written after the commit, outside the transaction. Its details record that
  // student vocabulary is preserved.
  QV_CHECK(insert_pack_event(*pool, request.packId, state->activeVersion, "uninstall", "succeeded", occurred_at,
                             {{"studentVocabularyPreserved", true}}));
  // The answer has a null activeVersion and the state "missing"; previousVersion and the counts
  // come from the removed state.
  return KnowledgePackActionResult{request.packId,
                                   state->displayName,
                                   std::nullopt,
                                   state->previousVersion,
                                   "uninstall",
                                   "missing",
                                   stored_count(state->contentBytes),
                                   stored_count(state->entryCount)};
}

Result<std::vector<KnowledgePackSearchHit>> search_knowledge_pack(const shell::AppContext& app,
                                                                  const KnowledgePackSearchRequest& request) {
  QV_CHECK(validate_pack_id(request.packId));
  // The query is trimmed and lower-cased once here, which is the precondition score_entry relies
  // on.
  const std::string query = unicode::to_lower(unicode::trim_white_space(request.query));
  // The length limit counts Unicode scalars after trimming, and a query that is empty after
  // trimming fails.
  if (query.empty() || unicode::scalar_count(query) > 120) return fail("knowledge pack search query is invalid");
  // An absent limit means 8, and any given value is clamped to 1..20: 0 becomes 1 and 50 becomes
  // 20.
  const std::size_t limit = static_cast<std::size_t>(std::clamp<std::uint64_t>(request.limit.value_or(8), 1, 20));

  db::Pool* pool = QV_TRY(database_of(app));
  const auto state = QV_TRY(installed_pack_state(*pool, request.packId));
  if (!state) return fail(std::string(kNotInstalled));
  const PackWorkspace workspace = QV_TRY(require_pack_workspace(app));
  // The payload is re-verified on every search. A failure is returned as it is, and nothing marks
  // the version broken.
  const KnowledgePackContent content = QV_TRY(
      check_installed_pack_files(workspace.root, state->relativePath, state->manifest, app.validation_mode));

  std::vector<Scored> scored;
  std::string buffer;
  for (const auto& entry : content.entries) {
    // Entries whose text does not contain the query are skipped.
    if (const auto score = score_entry(entry, query, buffer)) scored.push_back({*score, &entry});
  }
  // Sorts by rank, then by term bytes. stable_sort keeps payload order among entries with equal
  // rank and term.
  std::stable_sort(scored.begin(), scored.end(), [](const Scored& a, const Scored& b) {
    if (a.score != b.score) return a.score < b.score;
    return a.entry->term < b.entry->term;  // byte order: char_traits<char> compares as unsigned
  });
  std::vector<KnowledgePackSearchHit> hits;
  // Keeps the first `limit` hits in sorted order. Each hit copies its entry and uses the payload's
  // title as the source title.
  for (std::size_t i = 0; i < scored.size() && i < limit; ++i) {
    hits.push_back({request.packId, content.title, *scored[i].entry});
  }
  return hits;
}

}  // namespace quorvellin::knowledge_packs
