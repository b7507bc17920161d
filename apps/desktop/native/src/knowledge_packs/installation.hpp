#pragma once
// Installing a verified knowledge pack into the learning workspace under
// `.quorvellin/knowledge-packs`, and the routines that status, search and
// uninstall reuse: the workspace root, the re-verification of an installed
// payload and the lifecycle event.
//
// Uses the workspace area's public headers for the location and path rules.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/record.hpp"
#include "core/result.hpp"
#include "knowledge_packs/records.hpp"

namespace quorvellin::shell {
struct AppContext;
}
namespace quorvellin::db {
class Pool;
}

namespace quorvellin::knowledge_packs {

// root / ".quorvellin" / "knowledge-packs".
std::filesystem::path managed_directory(const std::filesystem::path& root);

// The configured workspace root (the root path text as configured, and the
// path), failing with "请先设置本地学习空间，再安装英语知识包" when none is
// configured and "本地学习空间当前不可用" when it is not an existing folder.
struct PackWorkspace {
  std::string root_text;
  std::filesystem::path root;
};
Result<PackWorkspace> require_pack_workspace(const shell::AppContext& app);

// Re-reads the installed payload at the stored relative path and verifies
// it against the stored manifest. Fails with "stored knowledge pack path is
// invalid", "knowledge pack files are missing" or the verification's text.
Result<KnowledgePackContent> check_installed_pack_files(const std::filesystem::path& root,
                                                        std::string_view relative_path,
                                                        const KnowledgePackManifest& manifest, bool validation_mode);

// One row of knowledge_pack_events; its id is derived from its content.
Status insert_pack_event(db::Pool& pool, std::string_view pack_id, const std::optional<std::string>& version,
                         std::string_view action, std::string_view outcome, std::string_view occurred_at,
                         const json::Value& details);

Result<KnowledgePackActionResult> install_knowledge_pack(const shell::AppContext& app,
                                                         const InstallKnowledgePackRequest& request);

}  // namespace quorvellin::knowledge_packs
