#pragma once
// Accepting an artifact and reverting that acceptance, both recorded in the
// mutations table with the artifact and its task as they were before and
// after. Acceptance is idempotent by the caller's key; a revert by the state
// of the mutation it undoes.
#include "core/result.hpp"
#include "runs/records.hpp"

namespace quorvellin::db {
class Pool;
}

namespace quorvellin::runs {

inline constexpr std::size_t kMaxIdempotencyKeyBytes = 256;

// Every member non-blank, the key at most 256 bytes.
Status validate_mutation_request(const ArtifactMutationRequest& request);

Result<ArtifactMutationResult> accept_artifact(db::Pool& pool, const ArtifactMutationRequest& request);
Result<ArtifactMutationResult> revert_artifact(db::Pool& pool, const ArtifactMutationRequest& request);

}  // namespace quorvellin::runs
