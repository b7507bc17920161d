#pragma once
// The desktop program: the main window hosting the front end, the tray icon,
// close-to-tray, and one running instance per data directory.
#include <functional>
#include <memory>
#include <string_view>

#include "core/result.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"
#include "shell/host_table.hpp"

namespace quorvellin::desktop {

// What the program hands the window: the state and tables it assembled and
// the start-up steps that are the program's rather than the window's.
struct WindowProgram {
  std::shared_ptr<shell::AppContext> app;
  std::function<shell::CommandTable()> commands;
  std::function<shell::HostTable()> hosts;
  // The setup hook, run once the window shows; whatever it must keep alive
  // (the data-directory lock) it keeps itself.
  std::function<Status(shell::AppContext&)> setup;
  // Writes a start-up failure and answers the exit code.
  std::function<int(std::string_view)> report_failure;
};

// The window, the setup hook, the tray, then the event loop. Answers the
// process's exit code: 0 for every normal end (the tray's quit item, the
// window closing when it is not hidden, a second start handing over to the
// running one), the program's failure code when start-up fails.
int run_desktop_window(WindowProgram program);

}  // namespace quorvellin::desktop
