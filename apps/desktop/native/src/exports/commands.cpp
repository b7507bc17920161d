// The export commands. All four are asynchronous: each runs as one task on
// the worker pool and blocks only its own worker while it works on files or
// waits for the save dialog.
#include "exports/commands.hpp"

#include "db/pool.hpp"
#include "exports/answer_export.hpp"
#include "exports/generated_image.hpp"
#include "exports/lesson_export.hpp"
#include "exports/technical_summary.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"
#include "shell/embedded.hpp"

namespace quorvellin::exports {

void register_exports_commands(shell::CommandTable& table) {
  using shell::AppContext;
  using shell::CommandArgs;
  using shell::CommandMode;

  table.add("export_interactive_lesson", CommandMode::Async,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              const auto request = QV_TRY(args.get<InteractiveLessonExportRequest>("request"));
              return json::to_text(QV_TRY(export_interactive_lesson(app, *app.database, request)));
            });
  table.add("export_answer_document_docx", CommandMode::Async,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              const auto request = QV_TRY(args.get<AnswerDocumentExportRequest>("request"));
              return json::to_text(QV_TRY(export_answer_document_docx(app, *app.database, request)));
            });
  table.add("save_generated_image", CommandMode::Async,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              const auto request = QV_TRY(args.get<GeneratedImageSaveRequest>("request"));
              // The picture's text is required unless a kept reply stands in for it.
              if (!request.dataBase64 && !request.replyHandle) {
                return fail("invalid args `request` for command `save_generated_image`: missing field `dataBase64`");
              }
              return json::to_text(QV_TRY(save_generated_image(app, *app.database, request)));
            });
  table.add("export_beta_technical_summary", CommandMode::Async,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              QV_CHECK(args.get<BetaTechnicalSummaryRequest>("request"));
              return json::to_text(QV_TRY(export_beta_technical_summary(app, *app.database, shell::source_tree_manifest_text())));
            });
}

}  // namespace quorvellin::exports
