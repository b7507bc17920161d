#pragma once
// The credential-store service that holds this installation's secrets.
#include <string>

namespace quorvellin::shell {

// The application identifier, followed by ".validation" while the validation
// variable is present (read at each call).
std::string secret_service_name();

}  // namespace quorvellin::shell
