#pragma once
// Adds the HTTP bridge, notification and opener facilities to the host table.
#include "shell/host_table.hpp"

namespace quorvellin::desktop {

void register_desktop_host_facilities(shell::HostTable& table);

}  // namespace quorvellin::desktop
