// libFuzzer target for the Office readers: the XML pull tokenizer on the raw
// bytes, then the same bytes as an in-memory DOCX, PPTX and XLSX package
// (the zip member reader with its caps included). The first byte picks the
// package kind so one corpus reaches all three.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "evidence/office_text.hpp"
#include "evidence/xml_pull.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace evidence = quorvellin::evidence;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  evidence::XmlPullReader reader(bytes);
  // Every event consumes input or ends the reading, so this bound is never
  // reached by a correct reader.
  for (std::size_t steps = 0;; ++steps) {
    if (steps > size + 2) __builtin_trap();
    const auto event = reader.next();
    if (event.kind == evidence::XmlEventKind::End || event.kind == evidence::XmlEventKind::Error) break;
  }
  if (size == 0) return 0;
  static constexpr std::string_view kinds[] = {"docx", "pptx", "xlsx"};
  (void)evidence::extract_office_text_from_bytes(bytes.substr(1), kinds[data[0] % 3]);
  return 0;
}
