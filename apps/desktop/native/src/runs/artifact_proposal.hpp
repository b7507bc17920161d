#pragma once
// Turning a skill result into a proposed artifact of one task: the artifact
// row and its audit row are written together or not at all, and resending an
// identical proposal is answered as a replay.
#include "core/record.hpp"
#include "core/result.hpp"
#include "runs/records.hpp"

namespace quorvellin::db {
class Pool;
}

namespace quorvellin::runs {

// The rules on the content that later steps rely on: a non-blank `body`,
// non-blank `sourceIds` and a `generatedBy` object.
Status validate_artifact_proposal(const json::Value& content);

Result<ArtifactProposalResult> propose_artifact(db::Pool& pool, const ArtifactProposalRequest& request);

}  // namespace quorvellin::runs
