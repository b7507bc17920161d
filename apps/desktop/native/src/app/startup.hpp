#pragma once
// Start-up of the back end shared by the window, the headless host and the
// command tool: the application context, the setup hook, fatal exits.
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "core/result.hpp"
#include "shell/app_context.hpp"
#include "shell/data_directory.hpp"
#include "shell/embedded.hpp"

namespace quorvellin::app {

// Exit code of every start-up failure.
inline constexpr int kStartupFailureExit = 101;

// The compiled-in configuration and the embedded front end, consumed once by
// the host that serves the page.
struct ApplicationContext {
  std::string_view content_security_policy;
  std::span<const shell::EmbeddedAsset> assets;
};

// Builds the application context on its own thread with an 8 MiB stack.
Result<ApplicationContext> build_application_context();

// The shell's state before the setup hook: the managed state that exists
// before any window (TrayExitState from the validation variable).
std::shared_ptr<shell::AppContext> assemble_app_context();

// What the setup hook keeps alive for the life of the process.
struct SetupOutcome {
  shell::DataDirectoryLock lock;
};

// Resolves and creates the data directory, takes the directory lock, opens
// and migrates the database (which recovers interrupted runs) and, in
// validation mode, writes validation-ready.json. Fills app.data_dir,
// app.validation_mode, app.database and app.latest_migration.
Result<SetupOutcome> setup_application(shell::AppContext& app);

// Writes one line to the error stream; the caller exits with kStartupFailureExit.
int report_startup_failure(std::string_view text);

}  // namespace quorvellin::app
