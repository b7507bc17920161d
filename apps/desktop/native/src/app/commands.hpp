#pragma once
// The shell's own commands, registered by the program beside the areas'.

namespace quorvellin::shell {
class CommandTable;
}

namespace quorvellin::app {

// platform_status, mark_frontend_ready, source_tree_build_manifest.
void register_shell_commands(shell::CommandTable& table);

// read_secret, write_secret, remove_secret.
void register_secret_commands(shell::CommandTable& table);

}  // namespace quorvellin::app
