#include "platform/validation_routes.hpp"

#include <cstdlib>

namespace quorvellin::platform {

std::vector<std::string> parse_connect_to(std::string_view text) {
  std::vector<std::string> entries;
  while (!text.empty()) {
    const auto end = text.find_first_of(", \t\n");
    const std::string_view entry = text.substr(0, end);
    // A trailing separator leaves empty text and ends the loop. Back-to-back separators give empty
    // entries, which have no colon and are skipped.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    // HOST:PORT:TARGET:TARGETPORT, with TARGET 127.0.0.1 only.
    const auto first = entry.find(':');
    const auto second = first == std::string_view::npos ? first : entry.find(':', first + 1);
    if (second == std::string_view::npos) continue;
    const std::string_view target = entry.substr(second + 1);
    const auto colon = target.find(':');
    if (colon == std::string_view::npos || target.substr(0, colon) != "127.0.0.1") continue;
    const std::string_view port = target.substr(colon + 1);
    if (port.empty() || port.find_first_not_of("0123456789") != std::string_view::npos) continue;
    entries.emplace_back(entry);
  }
  return entries;
}

ValidationRoutes validation_routes(bool validation_mode) {
  ValidationRoutes routes;
  if (!validation_mode) return routes;
  if (const char* text = std::getenv(kValidationConnectToVariable)) routes.connect_to = parse_connect_to(text);
  if (const char* file = std::getenv(kValidationCaFileVariable)) routes.ca_file = file;
  return routes;
}

}  // namespace quorvellin::platform
