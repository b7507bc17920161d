#pragma once
// Which addresses the HTTP bridge may reach. An address is parsed strictly
// and matched before any connection is opened; what is sent is the parsed
// form, so the client library never reads the address differently.
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"

namespace quorvellin::platform {

// An address taken apart: lower-case scheme, ASCII host (IDNA applied),
// port (0 = the scheme's default) and the path with its query, fragment
// removed.
struct ParsedUrl {
  std::string scheme;
  std::string host;
  int port = 0;
  std::string path_and_query;

  std::string text() const;
};

// Only http and https; no user information, no IPv6 literals, no white
// space, control characters or backslashes; a host that IDNA refuses, or one
// ending in a dot, is refused.
Result<ParsedUrl> parse_url(std::string_view url);

class HttpAllowList {
 public:
  // The seven services the product talks to. In validation mode
  // `validation_origins` (the test variable's value) may add
  // "http://127.0.0.1:PORT" origins, separated by commas or white space;
  // outside validation mode it is ignored.
  static HttpAllowList standard(bool validation_mode, std::string_view validation_origins);

  // The address to send, or why it is refused.
  Result<std::string> admit(std::string_view url) const;

  // https on exactly this host, any path.
  void add_host(std::string host) { hosts_.push_back(std::move(host)); }
  // https on any host strictly below this domain.
  void add_subdomains_of(std::string domain) { domains_.push_back(std::move(domain)); }
  void add_loopback_port(int port) { loopback_ports_.push_back(port); }

 private:
  std::vector<std::string> hosts_;
  std::vector<std::string> domains_;
  std::vector<int> loopback_ports_;
};

// The variable that names extra loopback origins in validation mode.
inline constexpr const char* kValidationHttpAllowVariable = "QUORVELLIN_VALIDATION_HTTP_ALLOW";

}  // namespace quorvellin::platform
