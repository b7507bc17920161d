// The support component commands as the dispatcher runs them, all on the
// worker pool.
#include "support_components/commands.hpp"

#include "core/record.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"
#include "support_components/installation.hpp"

namespace quorvellin::support_components {

// Registers three commands, all CommandMode::Async, that share one shape: read the request, call
// the matching installation function and return its result as JSON text.
void register_support_components_commands(shell::CommandTable& table) {
  using shell::AppContext;
  using shell::CommandArgs;
  using shell::CommandMode;

  table.add("ensure_official_support_component", CommandMode::Async,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              // The arguments must carry a "request" object with a componentId; if it is missing
              // or malformed, the command fails before any installation code runs.
              const auto request = QV_TRY(args.get<SupportComponentRequest>("request"));
              // A failure from the call becomes the command's error; on success the serialized
              // result is returned, payloadText included.
              return json::to_text(QV_TRY(ensure_support_component(app, request)));
            });
  table.add("official_support_component_status", CommandMode::Async,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              const auto request = QV_TRY(args.get<SupportComponentRequest>("request"));
              return json::to_text(QV_TRY(support_component_status(app, request)));
            });
  table.add("rollback_official_support_component", CommandMode::Async,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              const auto request = QV_TRY(args.get<SupportComponentRequest>("request"));
              return json::to_text(QV_TRY(rollback_support_component(app, request)));
            });
}

}  // namespace quorvellin::support_components
