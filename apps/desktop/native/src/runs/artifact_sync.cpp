// Takes the student's folder and the path rule from the workspace area
// (workspace/location.hpp, workspace/folders.hpp, workspace/path_rule.hpp).
#include "runs/artifact_sync.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <set>
#include <sstream>

#include "core/atomic_file.hpp"
#include "core/helpers.hpp"
#include "core/unicode.hpp"
#include "db/pool.hpp"
#include "runs/artifact_markdown.hpp"
#include "workspace/folders.hpp"
#include "workspace/location.hpp"
#include "workspace/path_rule.hpp"

namespace quorvellin::runs::detail {

// The manifest as written: the entries are a JSON object keyed by artifact id,
// each entry's members (relativePath, sha256) in ascending key order.
struct ManifestFile {
  // Always written as 1, and read_managed_artifact_manifest discards a file that states any other
  // value.
  std::uint8_t schemaVersion = 1;
  // Filled in the map's key order by managed_artifact_manifest_text.
  json::Value artifacts = json::Value::object();
};

}  // namespace quorvellin::runs::detail

// Gives json::to_pretty_text the two members of ManifestFile, both of them required.
template <>
struct quorvellin::json::Record<quorvellin::runs::detail::ManifestFile> {
  using R = quorvellin::runs::detail::ManifestFile;
  static constexpr std::string_view name = "ManagedArtifactManifest";
  static constexpr auto members =
      std::tuple{required("schemaVersion", &R::schemaVersion), required("artifacts", &R::artifacts)};
};

namespace quorvellin::runs {
namespace {

// The title is measured in scalar values, not bytes. Its byte length is then settled by
// fitted_file_name.
constexpr std::size_t kTitlePieceLength = 72;
constexpr std::size_t kIdPieceLength = 12;

// Returns nothing when the file cannot be opened or a read error sets badbit. An empty file gives
// an empty string.
std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buffer).str();
}

// The first `count` scalar values of UTF-8 text.
std::string first_scalars(std::string_view text, std::size_t count) {
  // The text is cut only at positions where next_scalar stopped. Text with fewer than `count`
  // scalars is returned whole.
  std::size_t pos = 0;
  for (std::size_t n = 0; n < count && pos < text.size(); ++n) {
    bool valid = true;
    unicode::next_scalar(text, pos, valid);
  }
  return std::string(text.substr(0, pos));
}

// The last `count` scalar values of UTF-8 text.
std::string last_scalars(std::string_view text, std::size_t count) {
  // Skips total minus count scalars from the front. A 20-scalar id with count 12 skips 8, while a
  // 5-scalar id is returned whole.
  const std::size_t total = unicode::scalar_count(text);
  if (total <= count) return std::string(text);
  std::size_t pos = 0;
  for (std::size_t n = 0; n < total - count; ++n) {
    bool valid = true;
    unicode::next_scalar(text, pos, valid);
  }
  return std::string(text.substr(pos));
}

// A skill folder "开放分析" and a file name "a--b.md" give 90_生成产物\开放分析\a--b.md.
std::string joined_manifest_path(std::string_view skill_folder, std::string_view file_name) {
  std::string path(kGeneratedFolder);
  path += kManifestPathSeparator;
  path += skill_folder;
  path += kManifestPathSeparator;
  path += file_name;
  return path;
}

// A manifest path in the workspace's normalised form ('/'-separated plain
// names), or nothing when the path is not exactly a plain relative path. The
// manifest can be edited by hand, so anything doubtful is refused rather
// than interpreted.
std::optional<std::string> plain_manifest_path(std::string_view relative) {
  // A path passes only if validate_relative_path would return it unchanged, apart from swapping
  // the separator.
  auto normalised = workspace::validate_relative_path(relative);
  if (!normalised) return std::nullopt;
  std::string literal(relative);
  for (char& c : literal) {
    if (c == kManifestPathSeparator) c = workspace::kRelativePathSeparator;
  }
  if (*normalised != literal) return std::nullopt;
  return std::move(normalised).value();
}

// Deletes a file that an earlier call listed. Only a regular file reached
// from the student's folder through plain names, none of them a symbolic
// link, is deleted; anything else is left where it is. Answers whether a file
// was deleted.
Result<bool> remove_listed_file(const std::filesystem::path& student_folder, std::string_view normalised) {
  // A path that fails the safety check counts as "not deleted" and not as an error, so the sync
  // goes on.
  if (!workspace::check_path_safety(student_folder, normalised)) return false;
  const std::filesystem::path target = student_folder / std::string(normalised);
  struct stat info {};
  // lstat does not follow a final symbolic link, so a link standing where the file was is not a
  // regular file and is kept. A missing file also gives false.
  if (::lstat(target.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return false;
  if (::unlink(target.c_str()) != 0) {
    // A file that disappears between lstat and unlink counts as not deleted. Any other errno fails
    // the whole sync.
    if (errno == ENOENT) return false;
    return fail(std::strerror(errno));
  }
  return true;
}

}  // namespace

// A single malformed entry discards the whole manifest. That call then deletes no earlier files at
// all, rather than acting on part of the list. A file without schemaVersion is accepted, and one
// without artifacts gives no entries.
ManagedArtifactEntries read_managed_artifact_manifest(const std::filesystem::path& path) {
  const auto text = read_whole_file(path);
  if (!text) return {};
  const auto parsed = json::parse(*text);
  if (!parsed || !parsed->is_object()) return {};
  if (const auto version = parsed->find("schemaVersion"); version != parsed->end()) {
    // The value must be an integer from 0 to 255 and then equal 1. A value of 2, -1, 1.5 or "1"
    // gives no entries.
    const bool byte_integer = (version->is_number_unsigned() && version->get<std::uint64_t>() <= 255) ||
                              (version->is_number_integer() && version->get<std::int64_t>() >= 0 &&
                               version->get<std::int64_t>() <= 255);
    if (!byte_integer || version->get<std::int64_t>() != 1) return {};
  }
  ManagedArtifactEntries entries;
  const auto artifacts = parsed->find("artifacts");
  if (artifacts == parsed->end()) return entries;
  if (!artifacts->is_object()) return {};
  for (const auto& [id, entry] : artifacts->items()) {
    if (!entry.is_object()) return {};
    const auto relative = entry.find("relativePath");
    const auto digest = entry.find("sha256");
    if (relative == entry.end() || !relative->is_string() || digest == entry.end() || !digest->is_string()) return {};
    entries.emplace(id, ManagedArtifactManifestEntry{relative->get<std::string>(), digest->get<std::string>()});
  }
  return entries;
}

std::string managed_artifact_manifest_text(const ManagedArtifactEntries& entries) {
  detail::ManifestFile file;
  for (const auto& [id, entry] : entries) {
    file.artifacts[id] = json::Value{{"relativePath", entry.relativePath}, {"sha256", entry.sha256}};
  }
  return json::to_pretty_text(file);
}

// The view points at a string literal, so it stays valid after the artifact and task are gone.
// This matters because checked_skill_folders keeps these views.
std::string_view artifact_skill_folder(const snapshot::ArtifactRecord& artifact, const snapshot::TaskRecord* task) {
  std::optional<std::string> skill;
  if (artifact.content && artifact.content->is_object()) {
    const auto provenance = artifact.content->find("generatedBy");
    if (provenance != artifact.content->end() && provenance->is_object()) {
      const auto id = provenance->find("skillId");
      if (id != provenance->end() && id->is_string()) skill = id->get<std::string>();
    }
  }
  // The task's skill id is used only when the content has no string generatedBy.skillId. An
  // unknown skill id goes to "其他成果", like a missing one.
  if (!skill && task != nullptr) skill = task->skillId;
  if (!skill) return "其他成果";
  if (*skill == "open-analysis") return "开放分析";
  if (*skill == "immediate-learning" || *skill == "instant-learning") return "讲解与自测";
  if (*skill == "document-organization") return "资料整理";
  return "其他成果";
}

Result<std::string> artifact_file_name(const snapshot::ArtifactRecord& artifact, std::string_view extension) {
  // A failure to turn either the title or the id into a directory name fails this call, and with
  // it the whole sync.
  const std::string title = QV_TRY(workspace::student_directory_name(artifact.title));
  const std::string id = QV_TRY(workspace::student_directory_name(artifact.id));
  // The tail keeps the id's last 12 scalars. A cleaned id "x-abcdefghijkl" gives
  // "--abcdefghijkl.md".
  const std::string tail = "--" + last_scalars(id, kIdPieceLength) + "." + std::string(extension);
  // A title of many four-byte characters gives up whole characters from its
  // end until the name fits.
  return workspace::fitted_file_name(first_scalars(title, kTitlePieceLength), tail);
}

Result<bool> write_file_if_changed(const std::filesystem::path& target, std::string_view bytes, OsErrorText form) {
  const std::filesystem::path parent = target.parent_path();
  // A bare file name has an empty parent and is refused before anything is created.
  if (parent.empty() || !target.has_filename()) return fail("生成成果缺少有效的保存目录");
  QV_CHECK(workspace::create_folder(parent, form));
  // True only when write_file_atomically reports Written, which includes a first write of a new
  // file.
  return QV_TRY(write_file_atomically(target, bytes, form)) == WriteOutcome::Written;
}

Result<ArtifactSyncResult> synchronize_workspace_artifacts(const shell::AppContext& app, db::Pool& pool,
                                                           const SynchronizeWorkspaceArtifactsRequest& request) {
  QV_CHECK(validate_identifier(request.workspaceId, "workspace id"));
  QV_CHECK(validate_identifier(request.studentId, "student id"));
  // The student must belong to the requested workspace, and the display name chooses the student's
  // folder.
  const auto student = QV_TRY(pool.fetch_optional("SELECT display_name FROM students WHERE id = ? AND workspace_id = ?",
                                                  request.studentId, request.workspaceId));
  if (!student) return fail("当前学生学习空间不存在");
  const std::string display_name = QV_TRY(student->get<std::string>(0));

  const workspace::WorkspaceLocationConfig location = QV_TRY(workspace::require_workspace_location(app));
  const std::filesystem::path root(location.rootPath);
  if (!workspace::is_existing_directory(root)) return fail("学习空间当前不可用，请重新选择位置");
  QV_CHECK(workspace::ensure_student_workspace_tree(root, {{request.studentId, display_name}}));
  const std::filesystem::path student_folder = QV_TRY(workspace::student_folder(root, display_name));
  const std::string student_name = student_folder.filename().native();
  // The folders written into are made level by level, so that one that is a
  // link leading out of the workspace is refused instead of written through.
  std::set<std::string_view> checked_skill_folders;
  const std::filesystem::path manifest_path =
      student_folder / std::string(kHiddenFolder) / std::string(kManifestFileName);
  // The previous manifest is read before anything is written, so its entries describe the files
  // from the last call.
  const ManagedArtifactEntries previous = read_managed_artifact_manifest(manifest_path);

  const auto artifact_rows = QV_TRY(pool.fetch_all(
      "SELECT payload_json FROM artifacts WHERE workspace_id = ? AND student_id = ?", request.workspaceId,
      request.studentId));
  const auto task_rows = QV_TRY(pool.fetch_all("SELECT payload_json FROM tasks WHERE workspace_id = ? AND student_id = ?",
                                               request.workspaceId, request.studentId));
  // A task payload that does not decode is skipped. An artifact payload that does not decode fails
  // the whole sync below.
  std::map<std::string, snapshot::TaskRecord, std::less<>> tasks;
  for (const db::Row& row : task_rows) {
    const auto payload = row.get<std::string>(0);
    if (!payload) continue;
    auto task = json::from_text<snapshot::TaskRecord>(*payload);
    if (task) tasks.insert_or_assign(task->id, std::move(*task));
  }

  ArtifactSyncResult result;
  // Counts every artifact row, including those skipped below for their status or a missing body.
  result.scanned = artifact_rows.size();
  ManagedArtifactEntries current;
  for (const db::Row& row : artifact_rows) {
    const auto artifact = QV_TRY(json::from_text<snapshot::ArtifactRecord>(QV_TRY(row.get<std::string>(0))));
    if (artifact.status != "accepted" && artifact.status != "written") continue;
    const auto body = artifact_file_content(artifact);
    // An artifact without a usable body gets no manifest entry, so a file written for it earlier
    // is removed below.
    if (!body) continue;
    const auto task = tasks.find(artifact.taskId);
    const std::string_view skill_folder = artifact_skill_folder(artifact, task == tasks.end() ? nullptr : &task->second);
    const std::string file_name = QV_TRY(artifact_file_name(artifact, kArtifactFileExtension));
    // insert(...).second is true only the first time a folder is seen, so each skill folder is
    // checked and created once per call.
    if (checked_skill_folders.insert(skill_folder).second) {
      QV_CHECK(workspace::create_folder_inside(root, {student_name, kGeneratedFolder, skill_folder},
                                               workspace::kFolderOutsideWorkspace));
    }
    const std::filesystem::path target =
        student_folder / std::string(kGeneratedFolder) / std::string(skill_folder) / file_name;
    if (QV_TRY(write_file_if_changed(target, *body))) {
      ++result.written;
    } else {
      ++result.unchanged;
    }
    // The path recorded is the backslash form, and the digest is taken from the body that was just
    // written.
    current.insert_or_assign(artifact.id,
                             ManagedArtifactManifestEntry{joined_manifest_path(skill_folder, file_name), sha256_hex(*body)});
  }

  // Paths this call has just written are never removed, whichever entry of
  // the previous manifest names them.
  std::set<std::string, std::less<>> kept;
  for (const auto& [id, entry] : current) {
    if (auto normalised = plain_manifest_path(entry.relativePath)) kept.insert(std::move(*normalised));
  }
  for (const auto& [id, entry] : previous) {
    const auto now = current.find(id);
    // An artifact whose path has not changed keeps its file.
    if (now != current.end() && now->second.relativePath == entry.relativePath) continue;
    const auto normalised = plain_manifest_path(entry.relativePath);
    // Kept paths cover the case where an old entry names a path that another artifact now uses,
    // for example after two artifacts swap titles.
    if (!normalised || kept.contains(*normalised)) continue;
    // removed counts only files actually deleted, not entries that were skipped.
    if (QV_TRY(remove_listed_file(student_folder, *normalised))) ++result.removed;
  }

  QV_CHECK(workspace::create_folder_inside(root, {student_name, kHiddenFolder}, workspace::kFolderOutsideWorkspace));
  // The manifest is written only after every file write and removal has succeeded. An earlier
  // failure leaves the old manifest in place, so the next call still knows the old files.
  QV_CHECK(write_file_if_changed(manifest_path, managed_artifact_manifest_text(current)));
  return result;
}

}  // namespace quorvellin::runs
