#pragma once
#include "shell/command_table.hpp"

namespace quorvellin::shell {

// Every command of every area, as each area registers it.
CommandTable build_command_table();

}  // namespace quorvellin::shell
