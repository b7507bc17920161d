#pragma once
// Mirrors a student's accepted artifacts as Markdown files below 90_生成产物
// in the student's folder, and keeps the list of the files it manages in
// .quorvellin/managed-artifacts.json so that files of artifacts that are gone
// or have moved can be removed on the next call.
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "core/os_error.hpp"
#include "core/result.hpp"
#include "runs/records.hpp"
#include "snapshot/records.hpp"

namespace quorvellin::db {
class Pool;
}
namespace quorvellin::shell {
struct AppContext;
}

namespace quorvellin::runs {

inline constexpr std::string_view kGeneratedFolder = "90_生成产物";
inline constexpr std::string_view kHiddenFolder = ".quorvellin";
inline constexpr std::string_view kManifestFileName = "managed-artifacts.json";
// Manifest paths join their components with a backslash, as the manifest
// travels with the folder between systems.
inline constexpr char kManifestPathSeparator = '\\';

struct ManagedArtifactManifestEntry {
  std::string relativePath;
  std::string sha256;
};

// By artifact id.
using ManagedArtifactEntries = std::map<std::string, ManagedArtifactManifestEntry, std::less<>>;

// The manifest at `path`; a missing, unreadable or invalid file, or one of
// another schema version, gives no entries.
ManagedArtifactEntries read_managed_artifact_manifest(const std::filesystem::path& path);

// The manifest's file text (schema version 1, indented by two spaces).
std::string managed_artifact_manifest_text(const ManagedArtifactEntries& entries);

// The skill folder below 90_生成产物 for the artifact's skill (its content's
// generatedBy.skillId, else the task's skill id).
std::string_view artifact_skill_folder(const snapshot::ArtifactRecord& artifact, const snapshot::TaskRecord* task);

// "<title, at most 72 characters>--<last 12 characters of the id>.<extension>".
Result<std::string> artifact_file_name(const snapshot::ArtifactRecord& artifact, std::string_view extension);

// Writes the bytes unless the target already holds them (false then); the
// target is replaced in one rename, so it always holds the old or the new
// bytes. Creates missing parent folders. File-system failures are worded in
// the given form.
Result<bool> write_file_if_changed(const std::filesystem::path& target, std::string_view bytes,
                                   OsErrorText form = OsErrorText::Message);

Result<ArtifactSyncResult> synchronize_workspace_artifacts(const shell::AppContext& app, db::Pool& pool,
                                                           const SynchronizeWorkspaceArtifactsRequest& request);

}  // namespace quorvellin::runs
