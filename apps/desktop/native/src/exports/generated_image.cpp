#include "exports/generated_image.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <optional>
#include <utility>

#include "core/atomic_file.hpp"
#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "core/json_text.hpp"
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

// Reads an object whose '{' is next, calling `member(key)` with the reader
// before each member's value; `member` reads the value (answers false on a
// failure) or answers true having left it unread, to be skipped.
template <class Member>
bool read_object(json::detail::TextReader& reader, Member&& member) {
  if (reader.skip_ws() != '{' || !reader.enter()) return false;
  reader.eat();
  bool first = true;
  int more;
  std::string scratch;
  while ((more = reader.object_has_key(first)) == 1) {
    std::string_view key;
    if (!reader.read_string(key, scratch) || !reader.object_colon()) return false;
    const std::size_t before = reader.index();
    if (!member(key)) return false;
    if (reader.index() == before && !reader.skip_value()) return false;
  }
  if (more < 0 || !reader.end_object()) return false;
  reader.leave();
  return true;
}

// The image service's reply that the page read and checked, as the back end
// kept it (taken, so once); answers the picture. The reply's
// `image.dataBase64` is decoded where it lies in the reply's own memory: its
// tens of megabytes are neither copied out nor decoded into fresh memory.
Result<std::string> kept_image_bytes(shell::KeptBodies& kept, std::string_view handle) {
  std::string reply = QV_TRY(kept.take(handle));
  json::detail::TextReader reader(reply);
  std::string scratch;
  bool image = false;
  std::optional<std::string_view> data;
  const bool read = read_object(reader, [&](std::string_view key) {
    if (key != "image") return true;
    if (std::exchange(image, true)) return false;
    return read_object(reader, [&](std::string_view inner) {
      if (inner != "dataBase64") return true;
      if (data.has_value() || reader.skip_ws() != '"') return false;
      std::string_view text;
      if (!reader.read_string(text, scratch)) return false;
      data = text;
      return true;
    });
  });
  if (!read || reader.skip_ws() >= 0 || !data.has_value()) return fail(std::string(kInvalidDataText));
  // Decoded bytes never overtake the text still to be read.
  const auto size = base64_decode_into(*data, reply.data());
  if (!size) return fail(std::string(kInvalidDataText));
  reply.resize(*size);
  return reply;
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
  auto bytes = request.replyHandle ? kept_image_bytes(kept, *request.replyHandle) : base64_decode(*request.dataBase64);
  if (!bytes) return fail(request.replyHandle ? bytes.error() : std::string(kInvalidDataText));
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
