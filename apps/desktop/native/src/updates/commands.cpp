// The update commands: both repeat the whole check against a fresh manifest
// (configuration, version, rollout marker and bucket); installation then
// downloads, verifies and unpacks the package and replaces the program
// folder, and the program hands over to the new copy.
#include "updates/commands.hpp"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "db/pool.hpp"
#include "platform/update_install.hpp"
#include "platform/updater.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"
#include "shell/configuration.hpp"
#include "updates/identity.hpp"
#include "updates/rollout.hpp"

namespace quorvellin::updates {
namespace {

namespace fs = std::filesystem;
using shell::AppContext;

Result<platform::Updater> make_updater(const AppContext& app, const UpdateConfiguration& configuration,
                                       std::chrono::seconds timeout) {
  if (!platform::is_absolute_url(configuration.endpoint)) return fail("signed update endpoint is invalid");
  return platform::Updater::build({std::string(shell::kVersion), configuration.public_key, configuration.endpoint,
                                   timeout, platform::HttpRouting::from_environment(app.validation_mode)});
}

// The offered update when this installation lies inside its rollout.
struct Placement {
  RolloutNotes rollout;
  bool eligible = false;
};

Result<Placement> place(AppContext& app, const platform::OfferedUpdate& offer) {
  if (!app.database) return fail("database is not open");
  const auto identity =
      QV_TRY(load_or_create_installation_identity(*app.database, credential_copy_store(app.validation_mode)));
  Placement placement{parse_rollout_percentage(offer.notes), false};
  placement.eligible = rollout_eligible(identity.deviceInstanceId, offer.version, placement.rollout.percentage);
  return placement;
}

Result<std::string> check_application_update(AppContext& app) {
  ApplicationUpdateStatus status{false, false, std::string(shell::kVersion), std::nullopt, std::nullopt, 0, false};
  const auto configuration = update_configuration(compiled_update_configuration(app.validation_mode));
  if (!configuration) return json::to_text(status);
  const auto updater = QV_TRY(make_updater(app, *configuration, std::chrono::seconds(20)));
  const auto offer = QV_TRY(updater.check());
  status.configured = true;
  if (!offer) {
    status.rolloutPercentage = 100;
    status.rolloutEligible = true;
    return json::to_text(status);
  }
  const auto placement = QV_TRY(place(app, *offer));
  status.available = placement.eligible;
  status.version = offer->version;
  status.notes = placement.rollout.notes;
  status.rolloutPercentage = placement.rollout.percentage;
  status.rolloutEligible = placement.eligible;
  return json::to_text(status);
}

// Download, verification and unpacking happen beside the program folder, so
// the exchange stays on one file system; any failure before the exchange
// removes what was made and leaves the program as it was. What killed
// installations left there, up to a package's size each, is cleared first;
// other copies of the program may be installing from the same folder at the
// same time, and what they still hold stays.
Status replace_program(const platform::Updater& updater, const platform::OfferedUpdate& offer,
                       const fs::path& program) {
  const fs::path parent = program.parent_path();
  const std::string name = program.filename().string();
  const std::string download_prefix = "." + name + ".download-";
  const std::string staging_prefix = "." + name + ".staging-";
  platform::remove_interrupted_updates(parent, {download_prefix, staging_prefix});
  const platform::HeldPath download = QV_TRY(updater.download(offer, parent, download_prefix));
  std::error_code ignored;
  auto staging = platform::make_held_path(parent, staging_prefix, true);
  if (!staging) {
    fs::remove(download.path(), ignored);
    return fail("cannot create the update's staging folder");
  }
  Status done = platform::unpack_update_package(download.path(), staging->path());
  fs::remove(download.path(), ignored);
  if (done) done = platform::swap_program_folder(staging->path(), program);
  if (!done) fs::remove_all(staging->path(), ignored);
  return done;
}

Result<std::string> install_application_update(AppContext& app) {
  const auto configuration = QV_TRY(update_configuration(compiled_update_configuration(app.validation_mode)));
  const auto updater = QV_TRY(make_updater(app, configuration, std::chrono::seconds(60)));
  const auto offer = QV_TRY(updater.check());
  if (!offer) return std::string("false");
  const auto placement = QV_TRY(place(app, *offer));
  if (!placement.eligible) return std::string("false");
  const fs::path program = QV_TRY(platform::installed_program_folder());
  std::error_code error;
  const fs::path running = fs::read_symlink("/proc/self/exe", error);
  QV_CHECK(replace_program(updater, *offer, program));
  // The window and the headless host restart as the new program; the command
  // tool starts nothing.
  if (running.filename() != platform::kProgramName) return std::string("true");
  QV_CHECK(platform::start_after_exit(program / platform::kProgramName, platform::own_arguments()));
  std::fflush(nullptr);
  std::_Exit(0);
}

}  // namespace

void register_updates_commands(shell::CommandTable& table) {
  table.add("check_application_update", shell::CommandMode::Async,
            [](const shell::CommandArgs&, AppContext& app) { return check_application_update(app); });
  table.add("install_application_update", shell::CommandMode::Async,
            [](const shell::CommandArgs&, AppContext& app) { return install_application_update(app); });
}

}  // namespace quorvellin::updates
