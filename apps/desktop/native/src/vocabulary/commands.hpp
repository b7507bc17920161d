#pragma once

namespace quorvellin::shell {
class CommandTable;
}

namespace quorvellin::vocabulary {

// list_vocabulary_items, save_vocabulary_item, record_vocabulary_review.
void register_vocabulary_commands(shell::CommandTable& table);

}  // namespace quorvellin::vocabulary
