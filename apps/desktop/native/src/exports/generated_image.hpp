#pragma once
// save_generated_image: stores a PNG that image generation returned in the
// student's folder (90_生成产物/AI图片), named after the run and the image's
// SHA-256. A name that already exists is answered without writing. The
// picture comes as Base64 text, or as the handle of the image service's reply
// that the page read through the HTTP bridge and had the back end keep (the
// reply's `image.dataBase64` is then the text).
#include <cstdint>
#include <optional>
#include <string>

#include "core/record.hpp"
#include "core/result.hpp"

namespace quorvellin::db {
class Pool;
}
namespace quorvellin::shell {
struct AppContext;
class KeptBodies;
}

namespace quorvellin::exports {

inline constexpr std::string_view kImageFolder = "AI图片";
inline constexpr std::size_t kMinImageBytes = 24;
inline constexpr std::size_t kMaxImageBytes = 20 * 1024 * 1024;

struct GeneratedImageSaveRequest {
  std::string workspaceId;
  std::string studentId;
  std::string runId;
  std::string prompt;
  std::optional<std::string> dataBase64;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> replyHandle;
};

struct GeneratedImageSaveResult {
  bool saved = true;
  std::string relativePath;
  std::string absolutePath;
};

// The request's checks that need neither the database nor the disk, in
// order: identifiers, prompt, dimensions, base64 (a kept reply is taken
// here), bounds and signature, the header's size. Answers the decoded bytes.
Result<std::string> checked_image_bytes(const GeneratedImageSaveRequest& request, shell::KeptBodies& kept);

Result<GeneratedImageSaveResult> save_generated_image(const shell::AppContext& app, db::Pool& pool,
                                                      const GeneratedImageSaveRequest& request);

}  // namespace quorvellin::exports

template <>
struct quorvellin::json::Record<quorvellin::exports::GeneratedImageSaveRequest> {
  using T = quorvellin::exports::GeneratedImageSaveRequest;
  static constexpr std::string_view name = "GeneratedImageSaveRequest";
  static constexpr auto members = std::tuple{
      required("workspaceId", &T::workspaceId), required("studentId", &T::studentId), required("runId", &T::runId),
      required("prompt", &T::prompt),           optional("dataBase64", &T::dataBase64), required("width", &T::width),
      required("height", &T::height),           object_only("replyHandle", &T::replyHandle)};
};

template <>
struct quorvellin::json::Record<quorvellin::exports::GeneratedImageSaveResult> {
  using T = quorvellin::exports::GeneratedImageSaveResult;
  static constexpr std::string_view name = "GeneratedImageSaveResult";
  static constexpr auto members = std::tuple{required("saved", &T::saved), required("relativePath", &T::relativePath),
                                             required("absolutePath", &T::absolutePath)};
};
