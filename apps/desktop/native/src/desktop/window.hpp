#pragma once
// The desktop program: the main window hosting the front end, the tray icon,
// close-to-tray, and one running instance per data directory.
namespace quorvellin::desktop {

// Start-up, the window, the setup hook, the tray, then the event loop.
// Answers the process's exit code: 0 for every normal end (the tray's quit
// item, the window closing when it is not hidden, a second start handing over
// to the running one), 101 when start-up fails.
int run_desktop_window();

}  // namespace quorvellin::desktop
