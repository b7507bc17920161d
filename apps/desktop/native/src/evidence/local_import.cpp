/*
 * Imports files from the local disk into a student's evidence, taken either from the request's
 * paths or from a multi-file dialog that opens when the request names none. Both entry points
 * gather paths through collect_paths, which also checks the request's identifiers and time. Each
 * path is then resolved with fs::canonical, stat'ed through links to require a regular file, read
 * under a size bound and handed to import_evidence_content with the student's folder as the
 * target. import_local_evidence checks every file before reading any and stops at the first
 * failure, while the batch judges each path on its own.
 */
#include "evidence/local_import.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <limits>

#include "core/helpers.hpp"
#include "evidence/bounded_file.hpp"
#include "evidence/student_target.hpp"
#include "core/unicode.hpp"
#include "platform/file_dialog.hpp"
#include "shell/app_context.hpp"
#include "workspace/location.hpp"

// Uses the workspace area's URL rule (workspace/location.hpp).
namespace quorvellin::evidence {
namespace fs = std::filesystem;

namespace {

constexpr StudentTexts kStudentTexts{"请先设置本地学习空间，再导入资料", "资料导入对应的学生空间不存在"};
constexpr std::string_view kTooManyText = "一次最多导入 10 个文件";
constexpr std::string_view kFolderText = "暂不支持拖入文件夹，请直接选择其中的文件";

platform::FileDialogOptions local_dialog() {
  return {"选择要交给澄栎的资料",
          {{"支持的资料",
            {"jpg", "jpeg", "png", "webp", "gif", "txt", "md", "log", "json", "csv", "tsv", "pdf", "docx", "pptx",
             "xlsx", "wav", "mp3", "m4a", "aac"}}}};
}

// Controls a picked URL entry that does not convert to a path. FailCall fails the whole call with
// the conversion error, and LeaveOut drops the entry so the other entries still import.
enum class UrlEntries { FailCall, LeaveOut };

// The request's identifiers and time, then its paths or the dialog's.
Result<std::vector<std::string>> collect_paths(const shell::AppContext& app, const ImportLocalEvidenceRequest& request,
                                               UrlEntries urls) {
  QV_CHECK(validate_identifier(request.workspaceId, "workspace id"));
  QV_CHECK(validate_identifier(request.studentId, "student id"));
  // importedAt becomes the target's time. An empty value or one over kMaxImportedAtBytes is
  // refused here, before any dialog opens or any disk access.
  if (request.importedAt.empty() || request.importedAt.size() > kMaxImportedAtBytes) return fail("资料导入时间无效");
  // Given paths are returned unchanged and no dialog opens; they are checked only when the callers
  // canonicalise them.
  if (!request.paths.empty()) return request.paths;
  const auto picked = QV_TRY(platform::pick_files(app.validation_mode, local_dialog()));
  std::vector<std::string> paths;
  // When the dialog yields nothing, the result is an empty list, which both callers answer with an
  // empty result rather than an error.
  if (!picked) return paths;
  for (const platform::PickedEntry& entry : *picked) {
    if (!entry.is_url) {
      paths.push_back(entry.text);
      continue;
    }
    auto path = workspace::file_url_to_path(entry.text);
    if (path) {
      paths.push_back(std::move(*path));
    } else if (urls == UrlEntries::FailCall) {
      return fail(path.error());
    }
  }
  return paths;
}

std::optional<fs::path> canonical_path(const std::string& path) {
  // An empty path, or one holding a NUL byte, is refused without touching the file system.
  if (path.empty() || path.find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  // canonical resolves links and ".." and fails on a missing path. Any such error becomes nullopt,
  // and each caller reports it with its own message.
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return std::nullopt;
  return canonical;
}

// The entry's attributes, links followed.
Result<struct stat> attributes(const fs::path& path) {
  struct stat info {};
  // The message is the system text for errno, read directly after stat.
  if (::stat(path.c_str(), &info) != 0) return fail(system_error_text(errno));
  return info;
}

// Adds without wrapping, so a total that would overflow still compares above any limit. For
// example, a = max − 5 and b = 10 gives max, not 4.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return a > std::numeric_limits<std::uint64_t>::max() - b ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

// The path's file name when it is valid UTF-8.
std::optional<std::string> readable_file_name(std::string_view path) {
  // The Windows rule applies on every platform, so a '\' inside a POSIX name also splits it. A
  // name that is not valid UTF-8 yields nothing.
  const auto name = windows_file_name(path);
  if (!name || !unicode::is_valid_utf8(*name)) return std::nullopt;
  return std::string(*name);
}

Result<std::string> read_local_file(const fs::path& path) {
  // The bounded reader's too-large and not-regular problems become the same texts the size and
  // folder checks use. A file that grows, or turns into a folder, after stat therefore fails with
  // the matching message.
  auto bytes = read_bounded(path, kMaxEvidenceBytes);
  if (bytes) return std::move(*bytes);
  switch (bytes.error().problem) {
    case ReadProblem::TooLarge:
      return fail(std::string(kEvidenceSizeText));
    case ReadProblem::NotRegular:
      return fail(std::string(kFolderText));
    case ReadProblem::System:
      break;
  }
  return fail(std::move(bytes.error().text));
}

// Locates the student folder, creating the tree when it is missing, then canonicalises it so the
// target's folder is absolute.
Result<EvidenceImportTarget> import_target(const shell::AppContext& app, const ImportLocalEvidenceRequest& request) {
  const fs::path folder = QV_TRY(
      locate_student_folder(app, request.workspaceId, request.studentId, kStudentTexts, TreeCreation::Create));
  return EvidenceImportTarget{request.workspaceId, request.studentId, request.importedAt,
                              QV_TRY(canonical_folder(folder)), kImportedLabel};
}

}  // namespace

Result<std::vector<ImportedLocalEvidence>> import_local_evidence(const shell::AppContext& app,
                                                                 const ImportLocalEvidenceRequest& request) {
  const std::vector<std::string> paths = QV_TRY(collect_paths(app, request, UrlEntries::FailCall));
  std::vector<ImportedLocalEvidence> imported;
  // With nothing to import, the call returns before the student folder is located or created.
  if (paths.empty()) return imported;
  if (paths.size() > kMaxFilesPerImport) return fail(std::string(kTooManyText));

  std::vector<fs::path> files;
  std::uint64_t total = 0;
  // First pass: every path must exist, be a regular file and keep the stat-based running total
  // within kMaxBytesPerImport, all before any folder is created or any file is read. For example,
  // ten 11 MiB files reach 99 MiB after nine files and 110 MiB on the tenth, so the call fails
  // with nothing imported.
  for (const std::string& path : paths) {
    auto canonical = canonical_path(path);
    if (!canonical) return fail("无法读取资料：" + unicode::to_text_lossy(path));
    const struct stat info = QV_TRY(attributes(*canonical));
    if (!S_ISREG(info.st_mode)) return fail(std::string(kFolderText));
    total = saturating_add(total, static_cast<std::uint64_t>(info.st_size));
    if (total > kMaxBytesPerImport) return fail("一次导入的资料总大小不能超过 100 MiB");
    files.push_back(std::move(*canonical));
  }

  // Second pass: files are read and imported in request order. A failure returns at once, so files
  // imported before it stay stored, but their records are not in the answer.
  const EvidenceImportTarget target = QV_TRY(import_target(app, request));
  for (const fs::path& file : files) {
    // The name comes from the canonical path, so a linked file is shown under its target's name.
    const auto name = readable_file_name(file.native());
    if (!name) return fail("资料文件名无法识别");
    std::string content = QV_TRY(read_local_file(file));
    imported.push_back(QV_TRY(import_evidence_content(*app.database, target, *name, std::move(content))));
  }
  return imported;
}

Result<EvidenceBatchImportResult> import_local_evidence_batch(const shell::AppContext& app,
                                                              const ImportLocalEvidenceRequest& request) {
  const std::vector<std::string> paths = QV_TRY(collect_paths(app, request, UrlEntries::LeaveOut));
  EvidenceBatchImportResult result;
  if (paths.empty()) return result;
  // The target is located once, before the loop. A failure here fails the whole call rather than
  // recording a failure for each file.
  const EvidenceImportTarget target = QV_TRY(import_target(app, request));

  std::uint64_t total = 0;
  for (std::size_t position = 0; position < paths.size(); ++position) {
    // Unlike import_local_evidence, the name comes from the path as requested, with a placeholder
    // when that name is not readable.
    const std::string display_name = readable_file_name(paths[position]).value_or("无法识别的资料");
    auto import_one = [&]() -> Result<ImportedLocalEvidence> {
      // Paths past the limit each still get a failure entry, so every requested path appears in
      // the answer.
      if (position >= kMaxFilesPerImport) return fail(std::string(kTooManyText));
      const auto canonical = canonical_path(paths[position]);
      if (!canonical) return fail("文件不存在或没有读取权限");
      const struct stat info = QV_TRY(attributes(*canonical));
      if (!S_ISREG(info.st_mode)) return fail(std::string(kFolderText));
      const auto size = static_cast<std::uint64_t>(info.st_size);
      // A size of zero is refused here, before reading. import_local_evidence does not check for
      // zero in this code.
      if (size == 0 || size > kMaxEvidenceBytes) return fail(std::string(kEvidenceSizeText));
      constexpr std::string_view kTotalText = "本次已达到 100 MiB 导入上限";
      // The total counts only files that imported, so a refused file uses none of the budget. For
      // example, with 95 MiB imported, a 6 MiB file fails but a following 4 MiB file still fits.
      if (saturating_add(total, size) > kMaxBytesPerImport) return fail(std::string(kTotalText));
      std::string content = QV_TRY(read_local_file(*canonical));
      // The file may have changed since its size was read: the total counts what is imported.
      const std::uint64_t read = content.size();
      if (saturating_add(total, read) > kMaxBytesPerImport) return fail(std::string(kTotalText));
      auto imported = import_evidence_content(*app.database, target, display_name, std::move(content));
      if (imported) total = saturating_add(total, read);
      return imported;
    };
    auto outcome = import_one();
    if (outcome) {
      result.imported.push_back(std::move(*outcome));
    } else {
      result.failures.push_back({display_name, std::move(outcome.error())});
    }
  }
  return result;
}

}  // namespace quorvellin::evidence
