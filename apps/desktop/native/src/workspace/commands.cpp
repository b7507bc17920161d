// The learning workspace's commands. All six are synchronous: they run on the
// main thread, where the folder dialog and the opener must run.
#include "workspace/commands.hpp"

#include "shell/app_context.hpp"
#include "shell/command_table.hpp"
#include "workspace/location.hpp"
#include "workspace/opening.hpp"
#include "workspace/summaries.hpp"

namespace quorvellin::workspace {

// Each command parses its "request" argument when it takes one, calls the workspace function, and
// answers JSON text. Any failure from parsing or from the call is passed on through QV_TRY or
// QV_CHECK, so no command answers partly.
void register_workspace_commands(shell::CommandTable& table) {
  using shell::AppContext;
  using shell::CommandArgs;
  using shell::CommandMode;

  table.add("workspace_location_status", CommandMode::Sync,
            [](const CommandArgs&, AppContext& app) -> Result<std::string> {
              // The status comes from the app context alone; the command reads no arguments.
              return json::to_text(QV_TRY(workspace_location_status(app)));
            });
  table.add("configure_workspace_location", CommandMode::Sync,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              const auto request = QV_TRY(args.get<ConfigureWorkspaceLocationRequest>("request"));
              return json::to_text(QV_TRY(configure_workspace_location(app, request)));
            });
  table.add("choose_workspace_location", CommandMode::Sync,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              const auto request = QV_TRY(args.get<ChooseWorkspaceLocationRequest>("request"));
              const auto status = QV_TRY(choose_workspace_location(app, request));
              // An empty result is answered as the JSON literal null instead of a status object.
              if (!status) return std::string("null");
              return json::to_text(*status);
            });
  table.add("open_workspace_root", CommandMode::Sync, [](const CommandArgs&, AppContext& app) -> Result<std::string> {
    QV_CHECK(open_workspace_root(app));
    // Commands that only act answer the JSON literal null on success.
    return std::string("null");
  });
  table.add("open_workspace_directory", CommandMode::Sync,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              const auto request = QV_TRY(args.get<OpenWorkspaceDirectoryRequest>("request"));
              QV_CHECK(open_workspace_directory(app, request));
              return std::string("null");
            });
  table.add("workspace_directory_summaries", CommandMode::Sync,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              // The request is parsed before anything is read, so a malformed argument fails
              // without touching the workspace.
              const auto request = QV_TRY(args.get<WorkspaceDirectorySummaryRequest>("request"));
              return json::to_text(QV_TRY(workspace_directory_summaries(app, request)));
            });
}

}  // namespace quorvellin::workspace
