#pragma once
// Closes the model runs that an earlier process left running: specialist
// consultations (ids beginning "consult-", any case) become cancelled with
// specialist_interrupted, every other running run interrupted with
// process_interrupted; one time stamp (Unix milliseconds) for all; one
// transaction.
#include "core/result.hpp"
#include "db/pool.hpp"

namespace quorvellin::db {

Status recover_interrupted_model_runs(Pool& pool);

}  // namespace quorvellin::db
