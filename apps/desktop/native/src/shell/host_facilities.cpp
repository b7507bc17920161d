/*
 * Builds the host facility table: "app.info" first, then the desktop's own facilities, which,
 * since add replaces by name, could override it. call_host_facility looks a name up and converts a
 * std::exception into a failure text.
 */
#include "shell/host_facilities.hpp"

#include <exception>

#include "desktop/host_services.hpp"
#include "shell/configuration.hpp"

namespace quorvellin::shell {

HostTable build_host_table() {
  HostTable table;
  // Answers a JSON object whose identifier, name and version come from the compiled-in
  // configuration.
  table.add("app.info", [](const json::Value&, AppContext&) -> Result<std::string> {
    json::Value info = json::Value::object();
    info["identifier"] = std::string(kIdentifier);
    info["name"] = std::string(kProductName);
    info["version"] = std::string(kVersion);
    return json::dump(info);
  });
  desktop::register_desktop_host_facilities(table);
  return table;
}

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
