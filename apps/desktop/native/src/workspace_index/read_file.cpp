// Reads through the evidence area's extraction and bounded reads and the
// workspace area's folders and path rule.
#include "workspace_index/read_file.hpp"

#include <sys/stat.h>

#include "core/helpers.hpp"
#include "db/pool.hpp"
#include "evidence/bounded_file.hpp"
#include "evidence/text_extraction.hpp"
#include "core/unicode.hpp"
#include "shell/app_context.hpp"
#include "workspace/folders.hpp"
#include "workspace/path_rule.hpp"
#include "workspace_index/file_index.hpp"
#include "workspace_index/student_index.hpp"

namespace quorvellin::workspace_index {
namespace {

// The index key of a normalised relative path: its segments joined by a
// backslash, whichever separator the path rule joined them with.
std::string index_key(std::string normalised) {
  // Example: "notes/week1/a.txt" becomes "notes\week1\a.txt", the form refresh_student_file_index
  // stores.
  for (char& c : normalised) {
    if (c == '/') c = kIndexSeparator;
  }
  return normalised;
}

std::string system_text(const std::error_code& error) { return error.message(); }

}  // namespace

// Gives the largest readable size for an extension, taken from its extraction kind. It is nullopt
// when the evidence area extracts nothing from that extension, which makes the file unreadable
// here.
std::optional<std::uint64_t> readable_size_limit(std::string_view extension) {
  const auto kind = evidence::extraction_kind(extension);
  if (!kind) return std::nullopt;
  return evidence::extraction_size_limit(*kind);
}

Result<WorkspaceFileContent> read_student_file(shell::AppContext& app, const ReadWorkspaceFileRequest& request) {
  QV_CHECK(validate_identifier(request.workspaceId, "workspace id"));
  QV_CHECK(validate_identifier(request.studentId, "student id"));
  const auto grants = workspace::resolve_directory_grants(request.allowedDirectories);
  if (!grants) return fail(grants.error());
  // When grants are given, the requested path must lie inside one of them. Without grants, no
  // directory restriction applies.
  if (*grants) {
    const auto normalised = workspace::validate_relative_path(request.relativePath);
    if (!normalised) return fail(normalised.error());
    if (!workspace::is_in_granted_directory(*normalised, **grants)) {
      return fail("workspace file is outside the granted directories");
    }
  }

  // Refreshes the student's index first, so the lookup and the size and time comparison below work
  // against the current folder.
  const auto folder =
      QV_TRY(refresh_index_of_student(app, request.workspaceId, request.studentId, "读取对应的学生空间不存在"));
  db::Pool& pool = *app.database;

  // The path is validated again, because the check above runs only when grants were given.
  const auto normalised = workspace::validate_relative_path(request.relativePath);
  if (!normalised) return fail(normalised.error());
  const std::string key = index_key(*normalised);

  const auto found = pool.fetch_optional(
      "SELECT title, extension, size_bytes, modified_millis, extraction_status, indexed_at,\n"
      "content_text, extractor_revision\n"
      "FROM workspace_file_index\n"
      "WHERE workspace_id = ? AND student_id = ? AND relative_path = ?",
      request.workspaceId, request.studentId, key);
  if (!found) return fail(found.error());
  // A file the refresh has not indexed cannot be read yet, for instance one held back by an
  // extraction budget.
  if (!*found) return fail("该资料尚未进入当前学生的本地索引");
  const db::Row& row = **found;
  auto title = row.get<std::string>(0);
  auto extension = row.get<std::string>(1);
  auto size_bytes = row.get<std::int64_t>(2);
  auto modified_millis = row.get<std::int64_t>(3);
  auto status = row.get<std::string>(4);
  auto indexed_at = row.get<std::string>(5);
  auto content_text = row.get<std::string>(6);
  auto revision = row.get<std::int64_t>(7);
  // Reports the first column that failed to read, in column order.
  for (const std::string* error : {title ? nullptr : &title.error(), extension ? nullptr : &extension.error(),
                                   size_bytes ? nullptr : &size_bytes.error(),
                                   modified_millis ? nullptr : &modified_millis.error(),
                                   status ? nullptr : &status.error(), indexed_at ? nullptr : &indexed_at.error(),
                                   content_text ? nullptr : &content_text.error(),
                                   revision ? nullptr : &revision.error()}) {
    if (error != nullptr) return fail(*error);
  }

  const auto limit = readable_size_limit(*extension);
  // Only rows whose extraction ended as "text" and whose kind has a size limit may be read.
  if (*status != "text" || !limit) return fail("该资料不是当前可读取的文本类型");

  std::error_code error;
  const auto base = std::filesystem::canonical(folder, error);
  if (error) return fail(system_text(error));
  // canonical resolves links, so base and target are compared at their real locations. A link that
  // points outside the student's folder then fails path_is_inside.
  QV_CHECK(workspace::check_path_safety(base, *normalised));
  // Turns the key back into a '/'-separated path for the filesystem.
  std::string on_disk = key;
  for (char& c : on_disk) {
    if (c == kIndexSeparator) c = '/';
  }
  const auto target = std::filesystem::canonical(base / on_disk, error);
  if (error) return fail(system_text(error));
  if (!workspace::path_is_inside(target, base)) return fail("资料路径超出当前学生空间");

  struct stat info {};
  // stat follows links, matching the canonical target above.
  if (::stat(target.c_str(), &info) != 0) return fail(system_text(std::error_code(errno, std::generic_category())));
  const auto size = static_cast<std::uint64_t>(info.st_size);
  if (!S_ISREG(info.st_mode) || size > *limit) return fail("资料不是支持的普通文件或文件过大");
  const std::int64_t modified = modified_millis_of(info.st_mtim.tv_sec, info.st_mtim.tv_nsec);
  // Size and modification time must equal the indexed ones. Otherwise the stored text may not
  // belong to the file now on disk, and the caller is asked to search again.
  if (static_cast<std::int64_t>(size) != *size_bytes || modified != *modified_millis) {
    return fail("资料在索引后发生变化，请重新检索后再读取");
  }

  // Bounded by the kind's limit: a file that grew since the check is read no
  // further than that.
  const auto bytes = evidence::read_regular_file(target, *limit);
  if (!bytes) return fail(bytes.error());

  WorkspaceFileContent content;
  // Plain text is returned from the freshly read bytes, which must be UTF-8. Other kinds return
  // the text stored at indexing time.
  if (evidence::extraction_kind(*extension) == evidence::ExtractionKind::PlainText) {
    if (!unicode::is_valid_utf8(*bytes)) return fail("资料不是可读取的 UTF-8 文本");
    content.content = *bytes;
  } else {
    content.content = std::move(*content_text);
  }
  // The hash covers the raw bytes on disk, not the returned text.
  content.sha256 = sha256_hex(*bytes);
  content.contentRef = "sha256-" + content.sha256;
  const std::string evidence_source =
      request.workspaceId + ":" + request.studentId + ":" + key + ":" + content.sha256;
  // The id depends only on workspace, student, key and content hash, so the same content of the
  // same file always gets the same id. Only the first 32 hex characters of its hash are kept.
  content.evidenceId = "workspace-read-" + sha256_hex(evidence_source).substr(0, 32);
  content.title = std::move(*title);
  content.relativePath = key;
  content.extension = std::move(*extension);
  content.extractionStatus = std::move(*status);
  content.extractorRevision = *revision;
  content.byteLength = static_cast<std::uint64_t>(*size_bytes);
  content.modifiedMillis = *modified_millis;
  content.indexedAt = std::move(*indexed_at);
  return content;
}

}  // namespace quorvellin::workspace_index
