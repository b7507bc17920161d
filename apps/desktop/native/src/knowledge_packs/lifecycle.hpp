#pragma once
// Status, uninstall and search of an installed knowledge pack. Status and
// search re-verify the installed payload on every call; status records a
// failed check ('broken'), search only reports it.
#include <vector>

#include "core/result.hpp"
#include "knowledge_packs/records.hpp"

namespace quorvellin::shell {
struct AppContext;
}

namespace quorvellin::knowledge_packs {

Result<KnowledgePackStatus> knowledge_pack_status(const shell::AppContext& app, const KnowledgePackRequest& request);
Result<KnowledgePackActionResult> uninstall_knowledge_pack(const shell::AppContext& app,
                                                           const KnowledgePackRequest& request);
Result<std::vector<KnowledgePackSearchHit>> search_knowledge_pack(const shell::AppContext& app,
                                                                  const KnowledgePackSearchRequest& request);

}  // namespace quorvellin::knowledge_packs
