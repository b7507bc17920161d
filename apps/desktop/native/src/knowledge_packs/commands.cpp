// The knowledge pack commands as the dispatcher runs them. The verification
// of a catalogue manifest is synchronous; the others run on the worker pool.
#include "knowledge_packs/commands.hpp"

#include "core/record.hpp"
#include "knowledge_packs/installation.hpp"
#include "knowledge_packs/lifecycle.hpp"
#include "knowledge_packs/records.hpp"
#include "knowledge_packs/verification.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"

namespace quorvellin::knowledge_packs {

// Each handler reads the "request" argument as its typed record, runs the operation with the
// shared AppContext and returns JSON text. A failed parse or operation returns that error
// unchanged. Sync runs on the caller; Async goes to the worker pool.
void register_knowledge_packs_commands(shell::CommandTable& table) {
  using shell::AppContext;
  using shell::CommandArgs;
  using shell::CommandMode;

  table.add("verify_official_knowledge_pack_manifest", CommandMode::Sync,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              const auto request = QV_TRY(args.get<VerifyKnowledgePackManifestRequest>("request"));
              // The contract check runs first, so a malformed manifest is refused before any
              // signature work. validation_mode passes through to the signature check.
              QV_CHECK(check_pack_manifest_contract(request.manifest));
              QV_CHECK(verify_pack_signature(request.manifest, app.validation_mode));
              // Success is the literal JSON text true; a failed check comes back as an error,
              // never as false.
              return std::string("true");
            });
  table.add("install_official_knowledge_pack", CommandMode::Async,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              const auto request = QV_TRY(args.get<InstallKnowledgePackRequest>("request"));
              // Install, status, uninstall and search all serialise their record answers with
              // json::to_text.
              return json::to_text(QV_TRY(install_knowledge_pack(app, request)));
            });
  table.add("official_knowledge_pack_status", CommandMode::Async,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              const auto request = QV_TRY(args.get<KnowledgePackRequest>("request"));
              return json::to_text(QV_TRY(knowledge_pack_status(app, request)));
            });
  table.add("uninstall_official_knowledge_pack", CommandMode::Async,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              const auto request = QV_TRY(args.get<KnowledgePackRequest>("request"));
              return json::to_text(QV_TRY(uninstall_knowledge_pack(app, request)));
            });
  table.add("search_official_knowledge_pack", CommandMode::Async,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              const auto request = QV_TRY(args.get<KnowledgePackSearchRequest>("request"));
              return json::to_text(QV_TRY(search_knowledge_pack(app, request)));
            });
}

}  // namespace quorvellin::knowledge_packs
