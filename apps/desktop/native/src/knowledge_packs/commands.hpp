/*
 * Declares the hook that adds the knowledge pack commands to a command table.
 */
#pragma once

namespace quorvellin::shell {
class CommandTable;
}

namespace quorvellin::knowledge_packs {

// verify_official_knowledge_pack_manifest, install_official_knowledge_pack,
// official_knowledge_pack_status, uninstall_official_knowledge_pack,
// search_official_knowledge_pack.
void register_knowledge_packs_commands(shell::CommandTable& table);

}  // namespace quorvellin::knowledge_packs
