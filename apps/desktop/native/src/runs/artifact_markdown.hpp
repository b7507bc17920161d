#pragma once
// The text that stands for an artifact in the student's folder: its prepared
// Markdown, its plain body, or a layout rendered from a skill's structured
// JSON output. Rendering never fails. Artifacts are the snapshot area's
// records (snapshot/records.hpp).
#include <optional>
#include <string>

#include "core/record.hpp"
#include "snapshot/records.hpp"

namespace quorvellin::runs {

inline constexpr std::string_view kArtifactFileExtension = "md";

// The file body of the artifact, or nothing when it has no usable body.
std::optional<std::string> artifact_file_content(const snapshot::ArtifactRecord& artifact);

// The Markdown layout of the skill named in content.generatedBy.skillId.
std::string render_artifact_markdown(const snapshot::ArtifactRecord& artifact, const json::Value& body);

// The page for a JSON body that does not parse.
std::string render_legacy_artifact_notice(const snapshot::ArtifactRecord& artifact);

}  // namespace quorvellin::runs
