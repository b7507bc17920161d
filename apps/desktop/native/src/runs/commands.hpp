#pragma once

namespace quorvellin::shell {
class CommandTable;
}

namespace quorvellin::runs {

// start_model_run, finish_model_run, dismiss_recoverable_model_run,
// recovery_summary, create_artifact_proposal, commit_artifact_acceptance,
// revert_artifact_acceptance, synchronize_workspace_artifacts,
// record_tool_denial, record_agent_audit_event.
void register_runs_commands(shell::CommandTable& table);

}  // namespace quorvellin::runs
