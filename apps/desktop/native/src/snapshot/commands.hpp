/*
 * Declares the registration of the two product-state commands; CommandTable is only
 * forward-declared.
 */
#pragma once

namespace quorvellin::shell {
class CommandTable;
}

namespace quorvellin::snapshot {

// load_product_state, persist_product_state.
void register_snapshot_commands(shell::CommandTable& table);

}  // namespace quorvellin::snapshot
