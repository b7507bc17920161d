// The two commands through which the front end loads and saves its state.
#include "snapshot/commands.hpp"

#include <optional>
#include <string>

#include "core/record.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"
#include "snapshot/records.hpp"
#include "snapshot/store.hpp"

namespace quorvellin::snapshot {

// Both handlers run in async mode and use the database from the application context.
void register_snapshot_commands(shell::CommandTable& table) {
  table.add("load_product_state", shell::CommandMode::Async,
            [](const shell::CommandArgs&, shell::AppContext& app) -> Result<std::string> {
              // No argument is read; the stored state comes back as JSON text.
              return read_product_state_text(*app.database);
            });
  table.add("persist_product_state", shell::CommandMode::Async,
            [](const shell::CommandArgs& args, shell::AppContext& app) -> Result<std::string> {
              // A missing or misshapen argument fails the command before anything is written.
              const auto snapshot = QV_TRY(args.get<StoredProductSnapshot>("snapshot"));
              const auto persisted_at = QV_TRY(args.get<std::string>("persistedAt"));
              QV_CHECK(write_product_snapshot(*app.database, snapshot, persisted_at));
              // On success the answer is the JSON text null.
              return std::string("null");
            });
}

}  // namespace quorvellin::snapshot
