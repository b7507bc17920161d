// libFuzzer target for the HTTP bridge's address parser and allow-list
// decision: any text gives an address or a refusal; an admitted address is
// one the parser reads back to itself.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/http_allow_list.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace platform = quorvellin::platform;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto parsed = platform::parse_url(text)) {
    const auto again = platform::parse_url(parsed->text());
    if (!again || again->text() != parsed->text()) __builtin_trap();
  }
  static const platform::HttpAllowList allow_list =
      platform::HttpAllowList::standard(true, "http://127.0.0.1:8080 http://127.0.0.1:9");
  if (const auto admitted = allow_list.admit(text)) {
    if (!allow_list.admit(*admitted)) __builtin_trap();
  }
  return 0;
}
