#pragma once
// The model-run ledger (one row of model_runs per run, reopened for each
// further attempt) and the recovery of runs a previous process left open.
// No state is kept in memory: every call works on the database alone.
#include <string_view>

#include "core/result.hpp"
#include "runs/records.hpp"

namespace quorvellin::db {
class Pool;
}

namespace quorvellin::runs {

inline constexpr std::size_t kMaxResumePayloadBytes = 1'048'576;

// Size, JSON syntax and top-level object of a resume payload.
Status check_resume_payload(std::string_view payload);

Status start_model_run(db::Pool& pool, const ModelRunStartRequest& request);
Status finish_model_run(db::Pool& pool, const ModelRunFinishRequest& request);

// Closes the interrupted runs without a payload, then counts and lists the
// interrupted runs that can be resumed, newest first.
Result<ModelRunRecoverySummary> recovery_summary(db::Pool& pool);
Status dismiss_recoverable_model_run(db::Pool& pool, const RecoverableModelRunDismissRequest& request);

}  // namespace quorvellin::runs
