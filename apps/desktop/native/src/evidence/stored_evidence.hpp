#pragma once
// Commands that reach evidence already stored or pick one file themselves:
// loading imported audio back, and the text and image imports through the
// single-file dialog.
#include <optional>

#include "core/result.hpp"
#include "evidence/import_records.hpp"

namespace quorvellin::shell {
struct AppContext;
}

namespace quorvellin::evidence {

inline constexpr std::uint64_t kMaxTextEvidenceBytes = 65'536;

Result<ImportedLocalEvidence> load_imported_audio_evidence(const shell::AppContext& app,
                                                           const LoadImportedAudioEvidenceRequest& request);

// Nothing when the dialog is cancelled.
Result<std::optional<ImportedTextEvidence>> import_text_evidence(const shell::AppContext& app,
                                                                 const ImportTextEvidenceRequest& request);
Result<std::optional<ImportedImageEvidence>> import_image_evidence(const shell::AppContext& app,
                                                                   const ImportTextEvidenceRequest& request);

}  // namespace quorvellin::evidence
