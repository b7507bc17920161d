/*
 * Runs one named facility from a table: an unknown name fails with its name, and a
 * std::exception's text becomes the failure, while other exception types are not caught here.
 */
#include "shell/host_table.hpp"

#include <exception>

namespace quorvellin::shell {

Result<std::string> call_host_facility(const HostTable& table, std::string_view name, const json::Value& args,
                                       AppContext& app) {
  const HostHandler* handler = table.find(name);
  if (handler == nullptr) return fail("Host facility " + std::string(name) + " not found");
  try {
    return (*handler)(args, app);
  } catch (const std::exception& error) {
    return fail(error.what());
  }
}

}  // namespace quorvellin::shell
