#pragma once
// Image and import type detection from the content's leading bytes. Pure: no
// file, clock or database. The phone upload uses detect_image_type too.
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quorvellin::evidence {

struct ImageType {
  std::string_view media_type;  // "image/png", "image/jpeg", "image/gif", "image/webp"
  std::string_view extension;   // "png", "jpg", "gif", "webp"
};

// PNG, JPEG, GIF (87a/89a) or WebP by signature alone; nothing otherwise.
std::optional<ImageType> detect_image_type(std::string_view content);

struct DetectedImportType {
  std::string kind;  // "image", "audio" or "document"
  std::string mediaType;
  std::string extension;  // lower case, without the dot
};

// Classifies material by its content (images) or its name's extension and a
// content check. Fails with the texts the import answers unchanged.
Result<DetectedImportType> detect_import_type(std::string_view name, std::string_view content);

}  // namespace quorvellin::evidence
