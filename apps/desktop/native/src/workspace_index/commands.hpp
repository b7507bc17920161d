/*
 * Declares the hook that adds the workspace index commands to a shell CommandTable.
 */
#pragma once

namespace quorvellin::shell {
class CommandTable;
}

namespace quorvellin::workspace_index {

// search_workspace, read_workspace_file.
void register_workspace_index_commands(shell::CommandTable& table);

}  // namespace quorvellin::workspace_index
