#pragma once
// Routes the program's own outgoing requests to fakes on 127.0.0.1 in
// validation mode: libcurl's connect-to entries and a test CA file. The URL
// and its TLS checks stay the real ones; only the connection is redirected.
// A normal run has neither.
#include <string>
#include <string_view>
#include <vector>

namespace quorvellin::platform {

inline constexpr const char* kValidationConnectToVariable = "QUORVELLIN_VALIDATION_HTTP_CONNECT_TO";
inline constexpr const char* kValidationCaFileVariable = "QUORVELLIN_VALIDATION_HTTP_CA_FILE";

struct ValidationRoutes {
  // HOST:PORT:127.0.0.1:FAKEPORT entries, in order.
  std::vector<std::string> connect_to;
  std::string ca_file;
};

// Entries are separated by commas or blanks; one whose target is not
// 127.0.0.1 is dropped.
std::vector<std::string> parse_connect_to(std::string_view text);

// Read from the environment in validation mode only; empty otherwise.
ValidationRoutes validation_routes(bool validation_mode);

}  // namespace quorvellin::platform
