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
#include "shell/kept_bodies.hpp"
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

constexpr std::string_view kInvalidDataText = "generated image data is invalid";

// The members of the image service's reply that the save reads; the page has
// checked the reply's whole form.
struct ReplyImage {
  std::string dataBase64;
};
struct Reply {
  ReplyImage image;
};

}  // namespace
}  // namespace quorvellin::exports

template <>
struct quorvellin::json::Record<quorvellin::exports::ReplyImage> {
  using T = quorvellin::exports::ReplyImage;
  static constexpr std::string_view name = "ReplyImage";
  static constexpr auto members = std::tuple{required("dataBase64", &T::dataBase64)};
};

template <>
struct quorvellin::json::Record<quorvellin::exports::Reply> {
  using T = quorvellin::exports::Reply;
  static constexpr std::string_view name = "Reply";
  static constexpr auto members = std::tuple{required("image", &T::image)};
};

namespace quorvellin::exports {
namespace {

// The Base64 picture of a kept reply (taken, so once).
Result<std::string> kept_image_base64(shell::KeptBodies& kept, std::string_view handle) {
  const std::string reply = QV_TRY(kept.take(handle));
  auto read = json::from_text<Reply>(reply);
  if (!read) return fail(std::string(kInvalidDataText));
  return std::move(read->image.dataBase64);
}

}  // namespace

Result<std::string> checked_image_bytes(const GeneratedImageSaveRequest& request, shell::KeptBodies& kept) {
  QV_CHECK(validate_identifier(request.workspaceId, "workspace id"));
  QV_CHECK(validate_identifier(request.studentId, "student id"));
  QV_CHECK(validate_identifier(request.runId, "run id"));
  if (unicode::trim_white_space(request.prompt).empty() || unicode::scalar_count(request.prompt) > 5000) {
    return fail("generated image prompt is invalid");
  }
  if (!is_side(request.width) || !is_side(request.height)) return fail("generated image dimensions are invalid");
  if (request.dataBase64.has_value() == request.replyHandle.has_value()) return fail(std::string(kInvalidDataText));
  const std::string kept_text = request.replyHandle ? QV_TRY(kept_image_base64(kept, *request.replyHandle)) : std::string();
  auto bytes = base64_decode(request.dataBase64 ? *request.dataBase64 : kept_text);
  if (!bytes) return fail(std::string(kInvalidDataText));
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
  const std::string bytes = QV_TRY(checked_image_bytes(request, app.managed->get<shell::KeptBodies>()));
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
