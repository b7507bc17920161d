// Assembles the command table: one register call per area, each declared in
// the area's commands.hpp.
#include "app/command_registry.hpp"

#include "app/commands.hpp"
#include "evidence/commands.hpp"
#include "exports/commands.hpp"
#include "knowledge_packs/commands.hpp"
#include "phone_upload/commands.hpp"
#include "reminders/commands.hpp"
#include "runs/commands.hpp"
#include "snapshot/commands.hpp"
#include "support_components/commands.hpp"
#include "updates/commands.hpp"
#include "vocabulary/commands.hpp"
#include "workspace/commands.hpp"
#include "workspace_index/commands.hpp"

namespace quorvellin::app {

// Builds a fresh table on each call; the command fuzz target picks an entry by its first input
// byte modulo the entry count, so adding or removing a command shifts which byte reaches which
// command.
shell::CommandTable build_command_table() {
  shell::CommandTable table;
  register_shell_commands(table);
  // The command fuzz target swaps these secret commands for decode-only handlers, and aborts at
  // start unless one of these calls registers configure_workspace_location.
  register_secret_commands(table);
  workspace::register_workspace_commands(table);
  workspace_index::register_workspace_index_commands(table);
  vocabulary::register_vocabulary_commands(table);
  snapshot::register_snapshot_commands(table);
  runs::register_runs_commands(table);
  evidence::register_evidence_commands(table);
  exports::register_exports_commands(table);
  knowledge_packs::register_knowledge_packs_commands(table);
  support_components::register_support_components_commands(table);
  reminders::register_reminders_commands(table);
  phone_upload::register_phone_upload_commands(table);
  updates::register_updates_commands(table);
  return table;
}

}  // namespace quorvellin::app
