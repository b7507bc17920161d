// The evidence commands: all asynchronous, since each reads files, may wait
// for a dialog and extracts text on its worker.
#include "evidence/commands.hpp"

#include "core/record.hpp"
#include "evidence/import_core.hpp"
#include "evidence/local_import.hpp"
#include "evidence/stored_evidence.hpp"
#include "evidence/student_target.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"

namespace quorvellin::evidence {
namespace {

using shell::AppContext;
using shell::CommandArgs;
using shell::CommandMode;

// Creates the student's folder tree if it is missing. It canonicalises the folder for the import
// target and hands the base64 data to the shared import core under kWeChatLabel.
Result<ImportedLocalEvidence> import_remote_evidence(const AppContext& app, ImportRemoteEvidenceRequest request) {
  const auto folder = QV_TRY(locate_student_folder(
      app, request.workspaceId, request.studentId,
      {"请先设置本地学习空间，再接收微信资料", "微信资料对应的学生空间不存在"}, TreeCreation::Create));
  // A canonical_folder failure returns before anything is stored.
  const EvidenceImportTarget target{request.workspaceId, request.studentId, request.importedAt,
                                    QV_TRY(canonical_folder(folder)), kWeChatLabel};
  return import_evidence_file(*app.database, target, request.displayName, std::move(request.dataBase64));
}

// Registers a command whose body takes the decoded `request`.
template <class Request, class Body>
void add_request_command(shell::CommandTable& table, const char* name, Body body) {
  // Every command registered this way is Async. The handler decodes the "request" argument into
  // Request, runs body and serialises its answer with json::to_text. A decoding failure or a
  // failure from body is returned as the command's error. body is captured by copy, so the table
  // keeps its own handler.
  table.add(name, CommandMode::Async, [body](const CommandArgs& args, AppContext& app) -> Result<std::string> {
    auto request = QV_TRY(args.get<Request>("request"));
    return json::to_text(QV_TRY(body(app, std::move(request))));
  });
}

}  // namespace

void register_evidence_commands(shell::CommandTable& table) {
  // The other handlers are wrapped in lambdas that pass the decoded request on by const reference.
  add_request_command<ImportRemoteEvidenceRequest>(table, "import_remote_evidence", import_remote_evidence);
  add_request_command<ImportLocalEvidenceRequest>(
      table, "import_local_evidence",
      [](const AppContext& app, const ImportLocalEvidenceRequest& r) { return import_local_evidence(app, r); });
  // The single and batch local imports decode the same request type under different command names.
  add_request_command<ImportLocalEvidenceRequest>(
      table, "import_local_evidence_batch",
      [](const AppContext& app, const ImportLocalEvidenceRequest& r) { return import_local_evidence_batch(app, r); });
  add_request_command<LoadImportedAudioEvidenceRequest>(
      table, "load_imported_audio_evidence", [](const AppContext& app, const LoadImportedAudioEvidenceRequest& r) {
        return load_imported_audio_evidence(app, r);
      });
  add_request_command<ImportTextEvidenceRequest>(
      table, "import_text_evidence",
      [](const AppContext& app, const ImportTextEvidenceRequest& r) { return import_text_evidence(app, r); });
  // The text and image imports share ImportTextEvidenceRequest. Only the dialog spec and content
  // checks inside each differ.
  add_request_command<ImportTextEvidenceRequest>(
      table, "import_image_evidence",
      [](const AppContext& app, const ImportTextEvidenceRequest& r) { return import_image_evidence(app, r); });
}

}  // namespace quorvellin::evidence
