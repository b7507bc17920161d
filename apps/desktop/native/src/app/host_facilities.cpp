/*
 * Builds the host table of facilities the page calls by name: app.info answers the identifier,
 * name and version as one JSON object.
 */
#include "app/host_facilities.hpp"

#include "desktop/host_services.hpp"
#include "shell/configuration.hpp"

namespace quorvellin::app {

shell::HostTable build_host_table() {
  shell::HostTable table;
  table.add("app.info", [](const json::Value&, shell::AppContext&) -> Result<std::string> {
    json::Value info = json::Value::object();
    info["identifier"] = std::string(shell::kIdentifier);
    info["name"] = std::string(shell::kProductName);
    info["version"] = std::string(shell::kVersion);
    return json::dump(info);
  });
  // The desktop's own facilities join this same table.
  desktop::register_desktop_host_facilities(table);
  return table;
}

}  // namespace quorvellin::app
