#pragma once
// Where the HTTP bridge's connections go and which certificates it trusts.
// A normal run uses the system's resolver and certificate store; in
// validation mode tests send the connections of the real addresses to fakes
// on 127.0.0.1 and trust the fakes' test CA, while the address is still
// judged by the allow-list and the certificate by the real host name.
#include <string>
#include <string_view>
#include <vector>

namespace quorvellin::platform {

struct HttpRouting {
  // libcurl connect-to entries "HOST:PORT:127.0.0.1:FAKEPORT".
  std::vector<std::string> connect_to;
  // PEM certificates trusted in place of the system store; empty: the system store.
  std::string ca_file;

  // From the two variables' values; outside validation mode nothing. Entries
  // are separated by commas or white space; one whose target is not
  // 127.0.0.1 with a port, or that is not of the form above, is ignored.
  static HttpRouting validation(bool validation_mode, std::string_view connect_to, std::string_view ca_file);
  // The same from the two environment variables below.
  static HttpRouting from_environment(bool validation_mode);
};

inline constexpr const char* kValidationHttpConnectToVariable = "QUORVELLIN_VALIDATION_HTTP_CONNECT_TO";
inline constexpr const char* kValidationHttpCaFileVariable = "QUORVELLIN_VALIDATION_HTTP_CA_FILE";

}  // namespace quorvellin::platform
