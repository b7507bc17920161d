#pragma once
// A private X display (Xvfb) and session bus for tests of the desktop window,
// the program run inside them, and the views a person would have of it: its
// top-level window (X11) and its tray menu (D-Bus).
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/record.hpp"
#include "support/child_process.hpp"

namespace quorvellin::testing {

// A window test's own home: HOME and the XDG folders inside it and a private
// temporary directory, where validation profiles are made.
class DesktopHome {
 public:
  explicit DesktopHome(const std::filesystem::path& root);  // creates root/home and root/tmp

  const std::filesystem::path& home() const { return home_; }
  const std::filesystem::path& temp() const { return temp_; }
  // Creates the validation directory QuorvellinProfile-<name> in temp().
  std::filesystem::path profile(const std::string& name) const;
  // HOME, XDG_CONFIG_HOME, XDG_DATA_HOME, XDG_CACHE_HOME and TMPDIR, and the
  // validation directory when one is given.
  std::map<std::string, std::optional<std::string>> env(
      const std::optional<std::filesystem::path>& validation = std::nullopt) const;

 private:
  std::filesystem::path home_;
  std::filesystem::path temp_;
};

// The reason a window test cannot run here, or nothing.
std::optional<std::string> missing_display_server();

class DesktopSession {
 public:
  DesktopSession();  // starts Xvfb and a session bus; throws when they fail
  ~DesktopSession();
  DesktopSession(const DesktopSession&) = delete;
  DesktopSession& operator=(const DesktopSession&) = delete;

  const std::string& display() const { return display_; }
  const std::string& bus_address() const { return bus_address_; }

 private:
  pid_t xvfb_ = -1;
  pid_t bus_ = -1;
  std::string display_;
  std::string bus_address_;
};

// A program started in the session; its output goes to `log`.
class DesktopProgram {
 public:
  DesktopProgram(const DesktopSession& session, const std::vector<std::string>& argv,
                 const std::map<std::string, std::optional<std::string>>& env, const std::filesystem::path& log);
  ~DesktopProgram();  // SIGKILL if still running
  DesktopProgram(const DesktopProgram&) = delete;
  DesktopProgram& operator=(const DesktopProgram&) = delete;

  pid_t pid() const { return pid_; }
  // The exit code once the program has ended within `timeout`, else nothing.
  std::optional<int> wait_exit(std::chrono::milliseconds timeout);

 private:
  pid_t pid_ = -1;
  std::optional<int> exit_code_;
};

struct WindowState {
  unsigned long id = 0;
  std::string title;
  int width = 0;
  int height = 0;
  int min_width = 0;
  int min_height = 0;
  bool mapped = false;
};

// The program's top-level window titled `title` (looked up by _NET_WM_PID).
std::optional<WindowState> find_window(const std::string& display, pid_t pid, const std::string& title);
// Sends the window manager's close request (WM_DELETE_WINDOW).
void request_close(const std::string& display, unsigned long window);
// Resizes a top-level window (no window manager runs to ask).
void resize_window(const std::string& display, unsigned long window, int width, int height);

struct TrayMenuItem {
  int id = 0;
  std::string label;
};

// The program's indicator on the session bus: its title and menu items.
struct TrayView {
  std::string title;
  std::vector<TrayMenuItem> items;
};
std::optional<TrayView> read_tray(const std::string& bus_address, pid_t pid, const std::string& indicator_id);
// Clicks one menu item over the dbusmenu interface.
bool click_tray_item(const std::string& bus_address, pid_t pid, const std::string& indicator_id, int item);

// A probe that waits for the page's test hook and its loaded product state,
// then runs `steps` with `sleep`, `hook`, `until` (polls the controller's
// view) and `out` (the result) in scope; a failure lands in `out.error`.
std::string page_hook_probe(std::string_view steps);

// A window test that runs one script in the page (QUORVELLIN_VALIDATION_PAGE_PROBE)
// from a home of its own; `vars` is the program's environment, to add to.
class PageProbeWindow {
 public:
  PageProbeWindow(const std::string& profile, const std::string& probe_text);

  std::map<std::string, std::optional<std::string>> vars;
  // When set, the window is resized to this once it shows.
  std::optional<std::pair<int, int>> window_size;

  // Runs the window until the probe has written its result, and answers it
  // (an empty object, with a test failure, when none came within `timeout`).
  json::Value run_probe(std::chrono::milliseconds timeout = std::chrono::seconds(120)) const;

 private:
  std::filesystem::path probe() const { return root_.path() / "probe.js"; }
  std::filesystem::path result() const { return probe().string() + ".result"; }

  TempDir root_;
  DesktopHome desktop_{root_.path()};
  std::filesystem::path log_ = root_.path() / "program.log";
};

// Polls `check` until it holds or `timeout` passes.
template <class F>
bool eventually(F check, std::chrono::milliseconds timeout = std::chrono::seconds(30)) {
  const auto until = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (check()) return true;
    if (std::chrono::steady_clock::now() > until) return false;
    struct timespec pause{0, 50 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
}

}  // namespace quorvellin::testing
