// Assembles the command table: one register call per area. An area adds its
// declaration and its call here.
#include "shell/command_registry.hpp"

#include "knowledge_packs/commands.hpp"
#include "support_components/commands.hpp"
#include "vocabulary/commands.hpp"

namespace quorvellin::shell {
void register_shell_commands(CommandTable& table);
void register_secret_commands(CommandTable& table);
}  // namespace quorvellin::shell

namespace quorvellin::workspace {
void register_workspace_commands(shell::CommandTable& table);
}  // namespace quorvellin::workspace

namespace quorvellin::workspace_index {
void register_workspace_index_commands(shell::CommandTable& table);
}  // namespace quorvellin::workspace_index

namespace quorvellin::snapshot {
void register_snapshot_commands(shell::CommandTable& table);
}  // namespace quorvellin::snapshot

namespace quorvellin::runs {
void register_runs_commands(shell::CommandTable& table);
}  // namespace quorvellin::runs

namespace quorvellin::shell {

CommandTable build_command_table() {
  CommandTable table;
  register_shell_commands(table);
  register_secret_commands(table);
  workspace::register_workspace_commands(table);
  workspace_index::register_workspace_index_commands(table);
  vocabulary::register_vocabulary_commands(table);
  snapshot::register_snapshot_commands(table);
  runs::register_runs_commands(table);
  knowledge_packs::register_knowledge_pack_commands(table);
  support_components::register_support_component_commands(table);
  return table;
}

}  // namespace quorvellin::shell
