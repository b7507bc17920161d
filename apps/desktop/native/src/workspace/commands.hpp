#pragma once

namespace quorvellin::shell {
class CommandTable;
}

namespace quorvellin::workspace {

// workspace_location_status, configure_workspace_location,
// choose_workspace_location, open_workspace_root, open_workspace_directory,
// workspace_directory_summaries.
void register_workspace_commands(shell::CommandTable& table);

}  // namespace quorvellin::workspace
