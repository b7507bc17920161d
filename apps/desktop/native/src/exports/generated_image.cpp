#include "exports/generated_image.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "core/atomic_file.hpp"
#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "core/unicode.hpp"
#include "db/pool.hpp"
#include "exports/output_folders.hpp"
#include "shell/app_context.hpp"
#include "workspace/folders.hpp"

namespace quorvellin::exports {
namespace {

constexpr std::string_view kPngSignature = "\x89PNG\r\n\x1A\n";

std::uint32_t big_endian_at(std::string_view bytes, std::size_t offset) {
  std::uint32_t value = 0;
  for (std::size_t i = 0; i < 4; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[offset + i]);
  return value;
}

bool is_side(std::uint32_t pixels) { return pixels >= 512 && pixels <= 4096; }

}  // namespace

Result<std::string> checked_image_bytes(const GeneratedImageSaveRequest& request) {
  QV_CHECK(validate_identifier(request.workspaceId, "workspace id"));
  QV_CHECK(validate_identifier(request.studentId, "student id"));
  QV_CHECK(validate_identifier(request.runId, "run id"));
  if (unicode::trim_white_space(request.prompt).empty() || unicode::scalar_count(request.prompt) > 5000) {
    return fail("generated image prompt is invalid");
  }
  if (!is_side(request.width) || !is_side(request.height)) return fail("generated image dimensions are invalid");
  auto bytes = base64_decode(request.dataBase64);
  if (!bytes) return fail("generated image data is invalid");
  if (bytes->size() < kMinImageBytes || bytes->size() > kMaxImageBytes || !bytes->starts_with(kPngSignature)) {
    return fail("generated image is not a bounded PNG");
  }
  if (big_endian_at(*bytes, 16) != request.width || big_endian_at(*bytes, 20) != request.height) {
    return fail("generated image dimensions do not match the PNG");
  }
  return std::move(*bytes);
}

Result<GeneratedImageSaveResult> save_generated_image(const shell::AppContext& app, db::Pool& pool,
                                                      const GeneratedImageSaveRequest& request) {
  const std::string bytes = QV_TRY(checked_image_bytes(request));
  const std::string display_name =
      QV_TRY(student_display_name(pool, request.workspaceId, request.studentId, "generated image student space does not exist"));
  const std::filesystem::path root = QV_TRY(existing_workspace_root(app, kNoWorkspaceText, kWorkspaceUnavailableText));
  const std::filesystem::path folder = QV_TRY(student_export_folder(root, display_name, kImageFolder));
  const std::string name = QV_TRY(file_name_part(request.runId, 48)) + "-" + sha256_hex(bytes).substr(0, 16) + ".png";
  const std::filesystem::path target = folder / name;

  // The first image saved under a name stays; lstat so that anything at all
  // under the name, a dangling link included, counts as there.
  struct stat info {};
  if (::lstat(target.c_str(), &info) != 0) {
    if (errno != ENOENT) return fail(os_error_text(errno, kExportErrorText));
    QV_CHECK(write_file_atomically(target, bytes, kExportErrorText));
  }
  return GeneratedImageSaveResult{true, joined_path({kGeneratedFolder, kImageFolder, name}), workspace::path_text(target)};
}

}  // namespace quorvellin::exports
