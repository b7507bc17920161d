// The model-run, artifact and audit commands. All are asynchronous: each runs
// as one task on the worker pool and shares only the database pool.
#include "runs/commands.hpp"

#include "db/pool.hpp"
#include "runs/artifact_mutations.hpp"
#include "runs/artifact_proposal.hpp"
#include "runs/artifact_sync.hpp"
#include "runs/audit.hpp"
#include "runs/model_runs.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"

namespace quorvellin::runs {
namespace {

using shell::AppContext;
using shell::CommandArgs;
using shell::CommandMode;

// The text answered by commands whose body returns a plain Status.
const std::string kNull = "null";

// A command whose body takes the decoded `request` and the pool and answers
// nothing (null) or a record.
template <class Request, class Body>
void add_request_command(shell::CommandTable& table, std::string name, Body body) {
  // Request must be named explicitly; Body is deduced and copied into the handler. The handler
  // decodes the "request" argument, and a decoding failure returns before the body runs.
  table.add(std::move(name), CommandMode::Async, [body](const CommandArgs& args, AppContext& app) -> Result<std::string> {
    const auto request = QV_TRY(args.get<Request>("request"));
    auto answer = body(*app.database, request);
    // The body's error is moved into a fresh failure, so its message reaches the caller unchanged.
    if (!answer) return fail(std::move(answer).error());
    // Chosen at compile time: a Status body answers "null", and a Result body answers its value as
    // JSON text.
    if constexpr (std::is_same_v<decltype(answer), Status>) {
      return kNull;
    } else {
      return json::to_text(*answer);
    }
  });
}

}  // namespace

void register_runs_commands(shell::CommandTable& table) {
  add_request_command<ModelRunStartRequest>(table, "start_model_run", start_model_run);
  add_request_command<ModelRunFinishRequest>(table, "finish_model_run", finish_model_run);
  add_request_command<RecoverableModelRunDismissRequest>(table, "dismiss_recoverable_model_run",
                                                         dismiss_recoverable_model_run);
  // Takes no arguments, yet it writes: it first cancels interrupted runs that have no payload.
  table.add("recovery_summary", CommandMode::Async, [](const CommandArgs&, AppContext& app) -> Result<std::string> {
    return json::to_text(QV_TRY(recovery_summary(*app.database)));
  });
  add_request_command<ArtifactProposalRequest>(table, "create_artifact_proposal", propose_artifact);
  add_request_command<ArtifactMutationRequest>(table, "commit_artifact_acceptance", accept_artifact);
  add_request_command<ArtifactMutationRequest>(table, "revert_artifact_acceptance", revert_artifact);
  add_request_command<ToolDenialAuditRequest>(table, "record_tool_denial", record_tool_denial);
  add_request_command<AgentAuditEventRequest>(table, "record_agent_audit_event", record_agent_audit_event);
  // Registered directly because the body needs the whole AppContext, not only the pool.
  table.add("synchronize_workspace_artifacts", CommandMode::Async,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              const auto request = QV_TRY(args.get<SynchronizeWorkspaceArtifactsRequest>("request"));
              return json::to_text(QV_TRY(synchronize_workspace_artifacts(app, *app.database, request)));
            });
}

}  // namespace quorvellin::runs
