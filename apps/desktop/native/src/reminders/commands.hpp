/*
 * Declares registration of the reminder sync command on a table.
 */
#pragma once

namespace quorvellin::shell {
class CommandTable;
}

namespace quorvellin::reminders {

// sync_scheduled_reminders.
void register_reminders_commands(shell::CommandTable& table);

}  // namespace quorvellin::reminders
