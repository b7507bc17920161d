#pragma once
// On-device recognition of the text in an image (Chinese and English).
#include <cstdint>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quorvellin::evidence {

inline constexpr std::string_view kImageNoText = "图片中没有识别到文字";
// Larger images are refused from their header, before any decoding.
inline constexpr std::uint64_t kImagePixelLimit = 50'000'000;

// Decodes the image and recognises its text with the engine of the calling
// thread (created on first use and kept). Answers the recognised text as the
// engine gives it. Runs the libraries in the calling process: callers
// outside the helper process use recognize_image_text (text_extraction.hpp).
Result<std::string> recognize_image_bytes(std::string_view image);

// Removes the blanks the engine puts between two CJK characters, then
// prefixes "[本地图片文字识别]"; fails with kImageNoText for blank text.
Result<std::string> mark_recognized_text(std::string_view recognized);

}  // namespace quorvellin::evidence
