// The text and image imports: one file picked in the single-file dialog,
// stored and recorded like the core's evidence, without extraction or index
// refresh. The dialog opens before anything about the request is tested.
#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "db/pool.hpp"
#include "evidence/bounded_file.hpp"
#include "evidence/image_type.hpp"
#include "evidence/import_core.hpp"
#include "evidence/student_target.hpp"
#include "evidence/stored_evidence.hpp"
#include "core/unicode.hpp"
#include "platform/file_dialog.hpp"
#include "shell/app_context.hpp"
#include "workspace/location.hpp"

// Uses the workspace area's URL rule (workspace/location.hpp).
namespace quorvellin::evidence {
namespace fs = std::filesystem;

namespace {

// A count of Unicode scalar values, not bytes.
constexpr std::size_t kMaxDisplayNameScalars = 200;

// Per-import settings: the dialog's title and filters, the texts for a missing location or
// student, and the failure text for an empty or oversized file. limit is the byte bound passed to
// read_bounded.
struct DialogImport {
  platform::FileDialogOptions dialog;
  StudentTexts texts;
  std::string_view size_text;
  std::uint64_t limit = 0;
};

// path is the chosen file. student_folder comes from locate_student_folder.
struct PickedFile {
  fs::path path;
  fs::path student_folder;
};

// Dialog, location, student, folder tree, request and scope, in this order.
Result<std::optional<PickedFile>> pick_and_locate(const shell::AppContext& app,
                                                  const ImportTextEvidenceRequest& request,
                                                  const DialogImport& spec) {
  // A cancelled dialog yields an empty optional, which the imports pass up as an empty answer
  // rather than an error. A picked URL must convert to a file path or the import fails.
  const auto picked = QV_TRY(platform::pick_file(app.validation_mode, spec.dialog));
  if (!picked) return std::optional<PickedFile>{};
  const std::string path = picked->is_url ? QV_TRY(workspace::file_url_to_path(picked->text)) : picked->text;
  // TreeCreation::Create makes the folder tree if missing, and this happens before the request's
  // identifiers are validated.
  fs::path folder =
      QV_TRY(locate_student_folder(app, request.workspaceId, request.studentId, spec.texts, TreeCreation::Create));
  QV_CHECK(validate_identifier(request.workspaceId, "workspace id"));
  QV_CHECK(validate_identifier(request.studentId, "student id"));
  // The timestamp must hold between 1 and kMaxImportedAtBytes bytes.
  if (request.importedAt.empty() || request.importedAt.size() > kMaxImportedAtBytes) {
    return fail("invalid import timestamp");
  }
  QV_CHECK(check_evidence_scope(*app.database, request.workspaceId, request.studentId));
  return std::optional<PickedFile>{PickedFile{path, std::move(folder)}};
}

// The whole file (links followed), 1 byte to the limit.
Result<std::string> read_picked_file(const fs::path& path, const DialogImport& spec) {
  // Unlike the audio load, links are followed here, so a picked link is read as its target.
  auto bytes = read_bounded(path, spec.limit);
  if (!bytes) {
    switch (bytes.error().problem) {
      case ReadProblem::NotRegular:
        return fail("selected evidence is not a regular file");
      case ReadProblem::TooLarge:
        return fail(std::string(spec.size_text));
      case ReadProblem::System:
        break;
    }
    return fail(std::move(bytes.error().text));
  }
  // An empty file gets the same size text as an oversized one, matching the 1-byte lower bound
  // those texts state.
  if (bytes->empty()) return fail(std::string(spec.size_text));
  return std::move(*bytes);
}

// The file's name, or `fallback` when it is not UTF-8; at most 200 characters.
std::string display_name_of(const fs::path& path, std::string_view fallback) {
  // native() gives the name's raw bytes. Names that are not valid UTF-8 are replaced by the
  // fallback before being cut.
  std::string name = path.filename().native();
  if (!unicode::is_valid_utf8(name)) name = std::string(fallback);
  keep_first_scalars(name, kMaxDisplayNameScalars);
  return name;
}

struct StoredPick {
  std::string digest;
  std::string id;
};

// Stores and records the bytes under the inbox's 导入资料 folder.
Result<StoredPick> store_pick(const shell::AppContext& app, const ImportTextEvidenceRequest& request,
                              const PickedFile& picked, std::string_view content, std::string_view display_name,
                              std::string_view media_type, std::string_view extension) {
  // The id is built from workspace, student and the content digest. The file is published before
  // its row is recorded.
  StoredPick stored{sha256_hex(content), {}};
  stored.id = evidence_id(request.workspaceId, request.studentId, stored.digest);
  const PublishedEvidence file =
      QV_TRY(publish_evidence_file(picked.student_folder, kImportedLabel, content, stored.digest, extension));
  QV_CHECK(record_evidence_import(*app.database,
                                  {stored.id, request.workspaceId, request.studentId, std::string(display_name),
                                   std::string(media_type), stored.digest, static_cast<std::int64_t>(content.size()),
                                   file.relative_path, request.importedAt}));
  return stored;
}

}  // namespace

Result<std::optional<ImportedTextEvidence>> import_text_evidence(const shell::AppContext& app,
                                                                 const ImportTextEvidenceRequest& request) {
  // Built once per process as a function-local static. It allows .txt and .md up to
  // kMaxTextEvidenceBytes.
  static const DialogImport spec{{"选择本地文字资料", {{"文字资料", {"txt", "md"}}}},
                                 {"请先设置本地学习空间，再导入资料", "资料导入对应的学生空间不存在"},
                                 "text evidence must be between 1 byte and 64 KiB",
                                 kMaxTextEvidenceBytes};
  const auto picked = QV_TRY(pick_and_locate(app, request, spec));
  if (!picked) return std::optional<ImportedTextEvidence>{};

  // The extension is the text after the last dot, ASCII-lowercased. For example "Notes.MD" gives
  // "md" and so text/markdown. A name with no dot, or only a leading dot such as ".md", gives an
  // empty extension and is refused.
  const std::string file_name = picked->path.filename().native();
  const std::size_t dot = file_name.rfind('.');
  std::string extension = dot == std::string::npos || dot == 0 ? std::string() : file_name.substr(dot + 1);
  for (char& c : extension) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  if (extension != "txt" && extension != "md") return fail("only UTF-8 .txt and .md files are supported");

  const std::string content = QV_TRY(read_picked_file(picked->path, spec));
  // UTF-8 validity is checked over the whole file, BOM included.
  if (!unicode::is_valid_utf8(content)) return fail("selected evidence must be valid UTF-8 text");
  std::string_view text = content;
  // The BOM is dropped only from the returned text. The digest, stored bytes and reported size are
  // of the full content.
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  // Whitespace-only text, or text containing a NUL byte, is refused.
  if (unicode::trim_white_space(text).empty() || text.find('\0') != std::string_view::npos) {
    return fail("selected evidence does not contain usable text");
  }
  const std::string display_name = display_name_of(picked->path, "imported-evidence.txt");
  const std::string_view media_type = extension == "md" ? "text/markdown" : "text/plain";
  const StoredPick stored = QV_TRY(store_pick(app, request, *picked, content, display_name, media_type, extension));
  return std::optional<ImportedTextEvidence>{ImportedTextEvidence{
      {stored.id, display_name, "document", true, content_ref(stored.digest)},
      std::string(text),
      stored.digest,
      content.size(),
      request.importedAt}};
}

Result<std::optional<ImportedImageEvidence>> import_image_evidence(const shell::AppContext& app,
                                                                   const ImportTextEvidenceRequest& request) {
  // Images up to kMaxImageEvidenceBytes. The filter only narrows the dialog, and the bytes are
  // checked below.
  static const DialogImport spec{{"选择本地题目或试卷图片", {{"图片", {"jpg", "jpeg", "png", "webp", "gif"}}}},
                                 {"请先设置本地学习空间，再导入图片", "图片导入对应的学生空间不存在"},
                                 "image evidence must be between 1 byte and 8 MiB",
                                 kMaxImageEvidenceBytes};
  const auto picked = QV_TRY(pick_and_locate(app, request, spec));
  if (!picked) return std::optional<ImportedImageEvidence>{};

  const std::string content = QV_TRY(read_picked_file(picked->path, spec));
  // The type is detected from the content, not the name. The stored extension and media type come
  // from the detected type, so a misnamed file is stored under its detected type's extension.
  const auto type = detect_image_type(content);
  if (!type) return fail("only genuine JPEG, PNG, WebP and GIF images are supported");
  const std::string display_name = display_name_of(picked->path, "imported-image");
  const StoredPick stored =
      QV_TRY(store_pick(app, request, *picked, content, display_name, type->media_type, type->extension));
  return std::optional<ImportedImageEvidence>{ImportedImageEvidence{
      {stored.id, display_name, "image", true, content_ref(stored.digest)},
      std::string(type->media_type),
      base64_encode(content),
      stored.digest,
      content.size(),
      request.importedAt}};
}

}  // namespace quorvellin::evidence
