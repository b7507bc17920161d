#pragma once
// Importing files of the local disk (dropped, or picked in the multi-file
// dialog when the request names no paths). import_local_evidence stops at the
// first failure; the batch records a failure per file and goes on.
#include <vector>

#include "core/result.hpp"
#include "evidence/import_records.hpp"

namespace quorvellin::shell {
struct AppContext;
}

namespace quorvellin::evidence {

inline constexpr std::size_t kMaxFilesPerImport = 10;
inline constexpr std::uint64_t kMaxBytesPerImport = 104'857'600;

Result<std::vector<ImportedLocalEvidence>> import_local_evidence(const shell::AppContext& app,
                                                                 const ImportLocalEvidenceRequest& request);
Result<EvidenceBatchImportResult> import_local_evidence_batch(const shell::AppContext& app,
                                                              const ImportLocalEvidenceRequest& request);

}  // namespace quorvellin::evidence
