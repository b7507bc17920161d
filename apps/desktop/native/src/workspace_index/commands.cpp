// search_workspace and read_workspace_file: both asynchronous, since every
// call refreshes the student's index and may extract text first.
#include "workspace_index/commands.hpp"

#include "core/record.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"
#include "workspace_index/read_file.hpp"
#include "workspace_index/search.hpp"

namespace quorvellin::workspace_index {

// Registers both commands as asynchronous. Each handler parses its "request" argument, runs the
// work and returns the result as JSON text; a parse or work failure is passed through unchanged.
void register_workspace_index_commands(shell::CommandTable& table) {
  using shell::AppContext;
  using shell::CommandArgs;
  using shell::CommandMode;

  // Fails before any search when the "request" argument does not parse as a
  // SearchWorkspaceRequest.
  table.add("search_workspace", CommandMode::Async, [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
    const auto request = args.get<SearchWorkspaceRequest>("request");
    if (!request) return fail(request.error());
    const auto hits = search_workspace(app, *request);
    if (!hits) return fail(hits.error());
    return json::to_text(*hits);
  });
  table.add("read_workspace_file", CommandMode::Async,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              const auto request = args.get<ReadWorkspaceFileRequest>("request");
              if (!request) return fail(request.error());
              // read_student_file calls refresh_index_of_student before looking the file up in the
              // index.
              const auto content = read_student_file(app, *request);
              if (!content) return fail(content.error());
              return json::to_text(*content);
            });
}

}  // namespace quorvellin::workspace_index
