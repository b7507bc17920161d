#pragma once
#include "shell/command_table.hpp"

namespace quorvellin::app {

// Every command of every area, as each area registers it.
shell::CommandTable build_command_table();

}  // namespace quorvellin::app
