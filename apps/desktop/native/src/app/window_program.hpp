#pragma once
// The desktop program: the window with this program's commands, host
// facilities and setup hook.
namespace quorvellin::app {

// Start-up, then the window's event loop; answers the process's exit code
// (0 for every normal end, kStartupFailureExit when start-up fails).
int run_window_program();

}  // namespace quorvellin::app
