/*
 * Builds the test-only connection routing. Outside validation mode the routing stays empty. In
 * validation mode the connect-to text is split into entries, and only loopback ones are kept; the
 * CA file text is taken as given. from_environment passes each variable's text, or empty text when
 * it is unset.
 */
#include "platform/http_routing.hpp"

#include <charconv>
#include <cstdlib>

namespace quorvellin::platform {
namespace {

// Accepts only whole decimal text from 1 to 65535 with no leading zero. "443" passes, while
// "0443", "0", "65536" and "80x" fail, and so does empty text.
bool is_port(std::string_view digits) {
  int port = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), port);
  return ec == std::errc() && end == digits.data() + digits.size() && !digits.starts_with('0') && port > 0 &&
         port <= 65535;
}

// HOST:PORT:127.0.0.1:FAKEPORT; HOST and PORT may be empty (any).
bool is_loopback_entry(std::string_view entry) {
  // Splits at every colon, so an IPv6 host or an extra field gives more than four parts and is
  // refused.
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  for (std::size_t colon; (colon = entry.find(':', start)) != std::string_view::npos; start = colon + 1) {
    parts.push_back(entry.substr(start, colon - start));
  }
  parts.push_back(entry.substr(start));
  if (parts.size() != 4) return false;
  return (parts[1].empty() || is_port(parts[1])) && parts[2] == "127.0.0.1" && is_port(parts[3]);
}

}  // namespace

HttpRouting HttpRouting::validation(bool validation_mode, std::string_view connect_to, std::string_view ca_file) {
  HttpRouting routing;
  if (!validation_mode) return routing;
  std::size_t start = 0;
  // Runs of separators yield empty entries, which give one part and are refused.
  while (start < connect_to.size()) {
    const std::size_t end = connect_to.find_first_of(", \t\n", start);
    const std::string_view entry = connect_to.substr(start, end == std::string_view::npos ? end : end - start);
    start = end == std::string_view::npos ? connect_to.size() : end + 1;
    if (is_loopback_entry(entry)) routing.connect_to.emplace_back(entry);
  }
  routing.ca_file = std::string(ca_file);
  return routing;
}

HttpRouting HttpRouting::from_environment(bool validation_mode) {
  const char* connect_to = std::getenv(kValidationHttpConnectToVariable);
  const char* ca_file = std::getenv(kValidationHttpCaFileVariable);
  return validation(validation_mode, connect_to ? connect_to : "", ca_file ? ca_file : "");
}

}  // namespace quorvellin::platform
