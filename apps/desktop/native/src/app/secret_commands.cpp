// read_secret, write_secret, remove_secret: secrets live only in the
// credential store; no failure text carries a secret value.
#include "app/secret_commands.hpp"

#include <string>

#include "core/helpers.hpp"
#include "core/record.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"
#include "shell/configuration.hpp"
#include "shell/data_directory.hpp"
#include "shell/secret_service.hpp"

namespace quorvellin::app {
// The assembly sits on the shell's kernel and uses its names throughout.
using namespace shell;

Result<platform::SecretEntry> secret_store_entry(std::string_view key) {
  QV_CHECK(validate_identifier(key, "secret key"));
  return platform::SecretEntry(shell::secret_service_name(), std::string(key));
}

void register_secret_commands(CommandTable& table) {
  table.add("read_secret", CommandMode::Sync, [](const CommandArgs& args, AppContext&) -> Result<std::string> {
    const auto key = QV_TRY(args.get<std::string>("key"));
    const auto entry = QV_TRY(secret_store_entry(key));
    const auto secret = QV_TRY(entry.read());
    if (!secret) return std::string("null");
    std::string out;
    json::append_string(out, *secret);
    return out;
  });
  table.add("write_secret", CommandMode::Sync, [](const CommandArgs& args, AppContext&) -> Result<std::string> {
    const auto key = QV_TRY(args.get<std::string>("key"));
    const auto value = QV_TRY(args.get<std::string>("value"));
    // Checked before the key, so an empty value always answers this text.
    if (value.empty()) return fail("secret value cannot be empty");
    const auto entry = QV_TRY(secret_store_entry(key));
    QV_CHECK(entry.write(value));
    return std::string("null");
  });
  table.add("remove_secret", CommandMode::Sync, [](const CommandArgs& args, AppContext&) -> Result<std::string> {
    const auto key = QV_TRY(args.get<std::string>("key"));
    const auto entry = QV_TRY(secret_store_entry(key));
    QV_CHECK(entry.remove());
    return std::string("null");
  });
}

}  // namespace quorvellin::app
