#pragma once
// The program's host facilities: app.info here; the HTTP bridge,
// notifications and the opener from src/desktop/host_services.cpp.
#include "shell/host_table.hpp"

namespace quorvellin::app {

shell::HostTable build_host_table();

}  // namespace quorvellin::app
