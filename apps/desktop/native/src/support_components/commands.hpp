/*
 * Declares the hook that adds the three support component commands to a shell command table.
 */
#pragma once

namespace quorvellin::shell {
class CommandTable;
}

namespace quorvellin::support_components {

// ensure_official_support_component, official_support_component_status,
// rollback_official_support_component.
void register_support_components_commands(shell::CommandTable& table);

}  // namespace quorvellin::support_components
