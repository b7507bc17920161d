/*
 * Start-up steps shared by the hosts: the application context is built on a joined thread with an
 * 8 MiB stack, and setup creates the data directory, takes its lock and opens the database before
 * it fills the shell context, so a failing step leaves that context untouched. Each failure prints
 * one line and answers the fixed exit code.
 */
#include "app/startup.hpp"

#include <pthread.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "db/database.hpp"
#include "shell/configuration.hpp"
#include "shell/frontend_assets.hpp"
#include "shell/readiness.hpp"

namespace quorvellin::app {
// The assembly sits on the shell's kernel and uses its names throughout.
using namespace shell;
namespace fs = std::filesystem;
namespace {

constexpr std::size_t kContextStackBytes = 8 * 1024 * 1024;

struct ContextJob {
  // Preset to a failure, so the result is an error unless the thread completes the construction.
  Result<ApplicationContext> result = fail("the generated application context failed during its creation");
};

void* build_context_thread(void* raw) {
  auto* job = static_cast<ContextJob*>(raw);
  try {
    job->result = ApplicationContext{page_security_policy(), embedded_assets()};
  } catch (...) {
    job->result = fail("the generated application context failed during its creation");
  }
  return nullptr;
}

}  // namespace

Result<ApplicationContext> build_application_context() {
  ContextJob job;
  pthread_attr_t attributes;
  int rc = pthread_attr_init(&attributes);
  if (rc == 0) rc = pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attributes, build_context_thread, &job);
  pthread_attr_destroy(&attributes);
  if (rc != 0) return fail(fmt::format("unable to create thread with 8MiB stack: {}", std::strerror(rc)));
  // Joined before job goes out of scope, because the thread writes into this stack frame.
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

std::shared_ptr<AppContext> assemble_app_context() {
  auto app = std::make_shared<AppContext>();
  // Hiding to the tray on exit is on except in validation mode.
  app->tray_exit->hide_to_tray = !validation_mode();
  return app;
}

Result<SetupOutcome> setup_application(AppContext& app) {
  const fs::path folder = QV_TRY(default_app_data_folder());
  const bool validating = validation_mode();
  const fs::path dir = QV_TRY(validation_data_directory(folder));

  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return fail(fmt::format("cannot create the data directory {}: {}", dir.string(), ec.message()));
  // Checked again, since a path that exists but is not a directory is refused here with ENOTDIR's
  // text.
  if (!fs::is_directory(dir, ec)) {
    return fail(fmt::format("cannot create the data directory {}: {}", dir.string(), std::strerror(ENOTDIR)));
  }

  // Held before recovery runs: a second process on this directory would mark
  // the first one's live runs interrupted.
  auto lock = QV_TRY(DataDirectoryLock::acquire(dir));

  auto opened = QV_TRY(db::open_and_migrate_database(dir));

  if (validating) {
    const std::string ready = QV_TRY(validation_ready_text(opened.latest_migration, source_tree_manifest_text()));
    QV_CHECK(write_file_in_place(dir / kValidationReadyFile, ready));
  }

  app.data_dir = dir;
  app.validation_mode = validating;
  app.database = std::move(opened.pool);
  app.latest_migration = opened.latest_migration;
  return SetupOutcome{std::move(lock)};
}

int report_startup_failure(std::string_view text) {
  std::string line(text);
  for (char& c : line) {
    // Newlines become spaces, so the failure stays on the one line that is written.
    if (c == '\n' || c == '\r') c = ' ';
  }
  std::fprintf(stderr, "%s\n", line.c_str());
  std::fflush(stderr);
  return kStartupFailureExit;
}

}  // namespace quorvellin::app
