/*
 * Decodes an image with Leptonica and recognises its text with a per-thread Tesseract engine for
 * simplified Chinese and English. recognize_image_bytes refuses oversized images from the header
 * alone, before decoding. mark_recognized_text then drops blanks between CJK characters and passes
 * a marker and the text through append_extracted_text, so the result obeys the shared folding and
 * size limit.
 */
#include "evidence/image_text.hpp"

#include <leptonica/allheaders.h>
#include <tesseract/baseapi.h>

#include <memory>

#include "evidence/extracted_text.hpp"
#include "core/unicode.hpp"

namespace quorvellin::evidence {
namespace {

// pixDestroy takes the pointer's address, so unique_ptr needs this adapter.
struct PixDeleter {
  void operator()(PIX* pix) const { pixDestroy(&pix); }
};

// tried makes initialisation one-shot per thread; api stays null when Init failed.
struct Engine {
  std::unique_ptr<tesseract::TessBaseAPI> api;
  bool tried = false;
};

// Missing language data leaves the thread without an engine for good.
tesseract::TessBaseAPI* thread_engine() {
  thread_local Engine engine;
  if (!engine.tried) {
    engine.tried = true;
    auto api = std::make_unique<tesseract::TessBaseAPI>();
    // Keep the engine's diagnostics off the terminal; set before Init so that
    // loading messages are covered too.
    api->SetVariable("debug_file", "/dev/null");
    // A null data path lets Tesseract use its default language-data location; 0 means success.
    if (api->Init(nullptr, "chi_sim+eng", tesseract::OEM_DEFAULT) == 0) {
      api->SetVariable("debug_file", "/dev/null");
      engine.api = std::move(api);
    }
  }
  return engine.api.get();
}

// previous starts at 0, which is outside every range, so a leading blank is always kept.
bool is_cjk(char32_t c) {
  return (c >= 0x2E80 && c <= 0x2FDF) ||   // radicals
         (c >= 0x3001 && c <= 0x303F) ||   // CJK punctuation (not the ideographic space)
         (c >= 0x3040 && c <= 0x30FF) ||   // kana
         (c >= 0x3400 && c <= 0x4DBF) || (c >= 0x4E00 && c <= 0x9FFF) || (c >= 0xF900 && c <= 0xFAFF) ||
         (c >= 0xFF01 && c <= 0xFF60) ||   // full-width forms
         (c >= 0x20000 && c <= 0x3FFFF);
}

}  // namespace

Result<std::string> recognize_image_bytes(std::string_view image) {
  // Silences Leptonica's messages for the whole process.
  setMsgSeverity(L_SEVERITY_NONE);
  const auto* data = reinterpret_cast<const l_uint8*>(image.data());
  l_int32 format = 0, width = 0, height = 0, bps = 0, spp = 0, colormap = 0;
  if (pixReadHeaderMem(data, image.size(), &format, &width, &height, &bps, &spp, &colormap) != 0) {
    return fail("无法读取图片");
  }
  if (width <= 0 || height <= 0) return fail("无法读取图片");
  // 64-bit product, so two large int32 sides cannot overflow: 10000 by 6000 is 60,000,000, which
  // is refused.
  if (static_cast<std::uint64_t>(width) * static_cast<std::uint64_t>(height) > kImagePixelLimit) {
    return fail("图片像素过多");
  }
  const std::unique_ptr<PIX, PixDeleter> pix(pixReadMem(data, image.size()));
  if (!pix) return fail("无法读取图片");

  tesseract::TessBaseAPI* api = thread_engine();
  if (api == nullptr) return fail("没有可用的文字识别语言");
  api->SetPageSegMode(tesseract::PSM_AUTO);
  api->SetImage(pix.get());
  // An image without resolution data is treated as 300 dpi.
  if (pixGetXRes(pix.get()) <= 0) api->SetSourceResolution(300);
  // GetUTF8Text returns a new[] array, so it is released as char[]. Clear drops the image from the
  // engine before the next job.
  const std::unique_ptr<char[]> text(api->GetUTF8Text());
  api->Clear();
  if (!text) return fail("文字识别失败");
  std::string recognized(text.get());
  if (!unicode::is_valid_utf8(recognized)) return fail("文字识别结果不是有效的 UTF-8");
  return recognized;
}

Result<std::string> mark_recognized_text(std::string_view recognized) {
  // Blanks between two CJK characters are layout noise of the engine, and
  // would keep a search for 函数 from finding 二次函数.
  std::string joined;
  joined.reserve(recognized.size());
  char32_t previous = 0;
  std::size_t pos = 0;
  while (pos < recognized.size()) {
    const std::size_t start = pos;
    const char32_t c = unicode::next_scalar(recognized, pos);
    // Only U+0020 runs are considered. In "二 次" the blank goes, while in "A 函" or "函 A" it stays;
    // several blanks between two CJK characters are skipped together.
    if (c == ' ' && is_cjk(previous)) {
      std::size_t after = pos;
      while (after < recognized.size() && recognized[after] == ' ') ++after;
      std::size_t probe = after;
      if (after < recognized.size() && is_cjk(unicode::next_scalar(recognized, probe))) {
        pos = after;
        continue;
      }
    }
    joined.append(recognized.substr(start, pos - start));
    previous = c;
  }
  // Text that is blank after joining fails with kImageNoText instead of producing a marker alone.
  if (unicode::trim_white_space(joined).empty()) return fail(std::string(kImageNoText));
  std::string result;
  append_extracted_text(result, "[本地图片文字识别]");
  append_extracted_text(result, joined);
  return result;
}

}  // namespace quorvellin::evidence
