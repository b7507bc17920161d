/*
 * Declares registration of the two application-update commands.
 */
#pragma once

namespace quorvellin::shell {
class CommandTable;
}

namespace quorvellin::updates {

// check_application_update, install_application_update.
void register_updates_commands(shell::CommandTable& table);

}  // namespace quorvellin::updates
