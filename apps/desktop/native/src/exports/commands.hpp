#pragma once

namespace quorvellin::shell {
class CommandTable;
}

namespace quorvellin::exports {

// export_interactive_lesson, export_answer_document_docx,
// save_generated_image, export_beta_technical_summary.
void register_exports_commands(shell::CommandTable& table);

}  // namespace quorvellin::exports
