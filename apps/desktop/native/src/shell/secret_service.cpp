/*
 * Builds the credential-store service name, adding ".validation" whenever validation_mode() is
 * true at that call.
 */
#include "shell/secret_service.hpp"

#include "shell/configuration.hpp"
#include "shell/data_directory.hpp"

namespace quorvellin::shell {

std::string secret_service_name() {
  std::string service(kIdentifier);
  if (validation_mode()) service += ".validation";
  return service;
}

}  // namespace quorvellin::shell
