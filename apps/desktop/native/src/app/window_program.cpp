/*
 * Builds the application context, reporting a start-up failure if that fails, then hands a
 * desktop::WindowProgram holding the command and host tables, the setup hook and the failure
 * reporter to run_desktop_window, whose exit code it returns.
 */
#include "app/window_program.hpp"

#include <memory>
#include <optional>

#include "app/command_registry.hpp"
#include "app/host_facilities.hpp"
#include "app/startup.hpp"
#include "desktop/window.hpp"

namespace quorvellin::app {

int run_window_program() {
  const auto context = build_application_context();
  if (!context) return report_startup_failure(context.error());

  // The setup's outcome (the data-directory lock) lives until the process ends.
  auto outcome = std::make_shared<std::optional<SetupOutcome>>();
  desktop::WindowProgram program;
  program.app = assemble_app_context();
  program.commands = build_command_table;
  program.hosts = build_host_table;
  // The lambda's copy of the shared pointer keeps the stored outcome alive after setup returns.
  program.setup = [outcome](shell::AppContext& app) -> Status {
    outcome->emplace(QV_TRY(setup_application(app)));
    return {};
  };
  program.report_failure = report_startup_failure;
  return desktop::run_desktop_window(std::move(program));
}

}  // namespace quorvellin::app
