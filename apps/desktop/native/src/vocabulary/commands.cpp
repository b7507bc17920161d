// The vocabulary commands as the dispatcher runs them: each decodes its one
// argument, works on the shell's database pool and answers JSON text.
#include "vocabulary/commands.hpp"

#include <string>

#include "core/record.hpp"
#include "db/pool.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"
#include "vocabulary/records.hpp"
#include "vocabulary/store.hpp"

namespace quorvellin::vocabulary {
namespace {

// Both commands below use this pointer only inside their call; the pool stays owned by the
// context.
Result<db::Pool*> database_of(shell::AppContext& app) {
  if (!app.database) return fail("database is not open");
  return app.database.get();
}

}  // namespace

// Each command decodes its argument before checking the database, so a malformed argument is
// reported even when no database is open.
void register_vocabulary_commands(shell::CommandTable& table) {
  using shell::AppContext;
  using shell::CommandArgs;
  using shell::CommandMode;

  table.add("list_vocabulary_items", CommandMode::Async,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              const auto request = QV_TRY(args.get<VocabularyScopeRequest>("request"));
              db::Pool* pool = QV_TRY(database_of(app));
              // The store's list result is already text and is passed through as is.
              return list_vocabulary_items(*pool, request);
            });
  table.add("save_vocabulary_item", CommandMode::Async,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              const auto item = QV_TRY(args.get<VocabularyItemRecord>("item"));
              db::Pool* pool = QV_TRY(database_of(app));
              // The saved item that the store returns is what the caller receives, not the input.
              return json::to_text(QV_TRY(save_vocabulary_item(*pool, item)));
            });
  table.add("record_vocabulary_review", CommandMode::Async,
            [](const CommandArgs& args, AppContext& app) -> Result<std::string> {
              const auto request = QV_TRY(args.get<VocabularyReviewMutationRequest>("request"));
              db::Pool* pool = QV_TRY(database_of(app));
              // The item and its review log arrive together in one request and go to the store as
              // one call.
              return json::to_text(QV_TRY(record_vocabulary_review(*pool, request)));
            });
}

}  // namespace quorvellin::vocabulary
