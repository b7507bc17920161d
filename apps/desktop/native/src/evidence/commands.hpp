#pragma once

namespace quorvellin::shell {
class CommandTable;
}

namespace quorvellin::evidence {

// import_remote_evidence, import_local_evidence, import_local_evidence_batch,
// load_imported_audio_evidence, import_text_evidence, import_image_evidence.
void register_evidence_commands(shell::CommandTable& table);

}  // namespace quorvellin::evidence
