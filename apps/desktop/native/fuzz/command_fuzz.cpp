// libFuzzer target for the arguments of every registered command: the first
// byte picks the command (an index into the name-ordered table) and how its
// arguments arrive (its high bit: the headless host's checked text, or a
// parsed value as the window passes it); the rest is the arguments text.
// Each process runs in its own throw-away validation directory and folder for
// workspaces (both removed at exit), made afresh every kRunsPerReset runs, so
// rows the fuzzer wrote earlier do not slow it down for ever.
//
// Set QUORVELLIN_FUZZ_LIST_COMMANDS to print the index of each command and
// exit (fuzz/make_command_seeds.py uses it).
//
// Neutralised, so that no run leaves the directory, the machine or its time:
//   - dialogs answer from the validation doubles: folders and saves land in
//     the workspaces folder, file pickers cancel; opened paths, page openers and
//     notifications go to /dev/null;
//   - the update key is empty, so both update commands answer "not
//     configured" before any connection;
//   - configure_workspace_location runs only for roots inside the workspaces
//     folder (any other root is decoded and refused here: the real command
//     would make a workspace wherever the fuzzer points);
//   - PDF and image text comes from the extraction helper, which is not
//     built beside this target: those jobs fail at their start;
//   - decoded only, never run: the secret commands (the Secret Service is
//     another process on the session bus, and a real keyring would keep what
//     the fuzzer writes) and start_phone_upload_session (opens a listening
//     socket on the local network).
#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/command_arguments.hpp"
#include "app/command_registry.hpp"
#include "app/startup.hpp"
#include "core/record.hpp"
#include "phone_upload/requests.hpp"
#include "shell/command_table.hpp"
#include "shell/dispatcher.hpp"
#include "workspace/location.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvellin;

constexpr std::size_t kRunsPerReset = 4096;

struct Harness {
  fs::path directory;
  // Where workspaces may be made: on disk, since no workspace may lie under /dev.
  fs::path workspaces;
  std::shared_ptr<shell::AppContext> app;
  std::optional<app::SetupOutcome> setup;
  shell::CommandTable table;
  std::vector<const std::pair<const std::string, shell::CommandEntry>*> commands;
  std::size_t runs = 0;
};

[[noreturn]] void give_up(std::string_view text) {
  std::fprintf(stderr, "command_fuzz: %.*s\n", static_cast<int>(text.size()), text.data());
  std::abort();
}

fs::path workspace_root(const Harness& harness) { return harness.workspaces; }

fs::path make_directory(const fs::path& pattern) {
  std::string name = pattern.native();
  if (::mkdtemp(name.data()) == nullptr) give_up("cannot make " + pattern.native());
  return name;
}

// Decodes what the command would decode, and stops there.
template <class Request>
shell::CommandHandler decode_only(std::string_view key) {
  return [key](const shell::CommandArgs& args, shell::AppContext&) -> Result<std::string> {
    QV_CHECK(args.get<Request>(key));
    return std::string("null");
  };
}

shell::CommandHandler decode_secret(bool with_value) {
  return [with_value](const shell::CommandArgs& args, shell::AppContext&) -> Result<std::string> {
    QV_CHECK(args.get<std::string>("key"));
    if (with_value) QV_CHECK(args.get<std::string>("value"));
    return std::string("null");
  };
}

void neutralise(Harness& harness) {
  auto& table = harness.table;
  table.add("read_secret", shell::CommandMode::Sync, decode_secret(false));
  table.add("remove_secret", shell::CommandMode::Sync, decode_secret(false));
  table.add("write_secret", shell::CommandMode::Sync, decode_secret(true));
  table.add("start_phone_upload_session", shell::CommandMode::Async,
            decode_only<phone_upload::StartPhoneUploadSessionRequest>("request"));
  const auto* configure = table.find("configure_workspace_location");
  if (configure == nullptr) give_up("configure_workspace_location is not registered");
  const std::string inside = workspace_root(harness).native() + "/";
  table.add("configure_workspace_location", shell::CommandMode::Sync,
            [real = configure->handler, inside](const shell::CommandArgs& args,
                                                shell::AppContext& app) -> Result<std::string> {
              const auto request = QV_TRY(args.get<workspace::ConfigureWorkspaceLocationRequest>("request"));
              if (!request.rootPath.starts_with(inside)) return fail("outside the fuzz directory");
              return real(args, app);
            });
}

// A fresh database and workspace in the same directory.
void reset(Harness& harness) {
  harness.app->database.reset();
  harness.setup.reset();
  std::error_code ignored;
  for (const fs::path& folder : {harness.directory, harness.workspaces}) {
    for (const auto& entry : fs::directory_iterator(folder, ignored)) fs::remove_all(entry.path(), ignored);
  }
  auto setup = app::setup_application(*harness.app);
  if (!setup) give_up(setup.error());
  harness.setup.emplace(std::move(*setup));

  const std::string arguments = json::dump(json::Value{
      {"request",
       {{"rootPath", (workspace_root(harness) / "root").native()},
        {"students", json::Value::array({{{"id", "s1"}, {"displayName", "小明"}}})}}}});
  const auto* configure = harness.table.find("configure_workspace_location");
  auto configured = shell::run_handler(configure->handler, "configure_workspace_location",
                                       json::parse(arguments).value(), *harness.app);
  if (!configured) give_up(configured.error());
}

Harness& harness() {
  static Harness* const instance = [] {
    auto* made = new Harness;
    made->workspaces = make_directory(fs::temp_directory_path() / "quorvellin-fuzz-workspaces-XXXXXX");
    // The data directory in memory where the machine offers it: the
    // database's syncs then cost no disk writes on a machine others share.
    std::error_code absent;
    if (fs::is_directory("/dev/shm", absent)) ::setenv("TMPDIR", "/dev/shm", 1);
    made->directory = make_directory(fs::temp_directory_path() / "QuorvellinProfile-fuzz-XXXXXX");
    const std::string chosen = (workspace_root(*made) / "chosen").native();
    const std::string saved = (workspace_root(*made) / "saved.out").native();
    const std::pair<const char*, std::string> environment[] = {
        {"QUORVELLIN_VALIDATION_APP_DATA_DIR", made->directory.native()},
        {"QUORVELLIN_TEST_FOLDER_DIALOG", chosen},
        {"QUORVELLIN_TEST_SAVE_DIALOG", saved},
        {"QUORVELLIN_TEST_FILE_DIALOG", "cancel"},
        {"QUORVELLIN_TEST_FILES_DIALOG", "cancel"},
        {"QUORVELLIN_TEST_OPENER_LOG", "/dev/null"},
        {"QUORVELLIN_TEST_PAGE_OPENER_LOG", "/dev/null"},
        {"QUORVELLIN_TEST_NOTIFICATION_LOG", "/dev/null"},
        {"QUORVELLIN_VALIDATION_UPDATE_PUBLIC_KEY", ""},
    };
    for (const auto& [name, value] : environment) ::setenv(name, value.c_str(), 1);
    ::unsetenv("QUORVELLIN_TEST_DIALOG_LOG");
    ::unsetenv("QUORVELLIN_TEST_SAVE_DIALOG_LOG");

    made->app = app::assemble_app_context();
    made->table = app::build_command_table();
    neutralise(*made);
    for (const auto& entry : made->table.entries()) made->commands.push_back(&entry);
    reset(*made);
    // The directories go with the process when it exits.
    std::atexit([] {
      std::error_code ignored;
      fs::remove_all(harness().directory, ignored);
      fs::remove_all(harness().workspaces, ignored);
    });
    return made;
  }();
  return *instance;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  Harness& h = harness();
  if (std::getenv("QUORVELLIN_FUZZ_LIST_COMMANDS") != nullptr) {
    for (std::size_t i = 0; i < h.commands.size(); ++i) std::printf("%zu %s\n", i, h.commands[i]->first.c_str());
    std::exit(0);
  }
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  Harness& h = harness();
  if (++h.runs % kRunsPerReset == 0) reset(h);
  const auto& [name, entry] = *h.commands[(data[0] & 0x7F) % h.commands.size()];
  std::string body(reinterpret_cast<const char*>(data + 1), size - 1);
  if ((data[0] & 0x80) == 0) {
    auto text = app::read_command_arguments(std::move(body));
    if (text) (void)shell::run_handler(entry.handler, name, std::move(*text), *h.app);
  } else {
    auto value = json::parse(body);
    if (value) (void)shell::run_handler(entry.handler, name, std::move(*value), *h.app);
  }
  return 0;
}
