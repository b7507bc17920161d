// Assembles the command table: one register call per area. An area adds its
// declaration and its call here.
#include "shell/command_registry.hpp"

#include "vocabulary/commands.hpp"

namespace quorvellin::shell {
void register_shell_commands(CommandTable& table);
void register_secret_commands(CommandTable& table);
}  // namespace quorvellin::shell

namespace quorvellin::shell {

CommandTable build_command_table() {
  CommandTable table;
  register_shell_commands(table);
  register_secret_commands(table);
  vocabulary::register_vocabulary_commands(table);
  return table;
}

}  // namespace quorvellin::shell
