/*
 * Runs the desktop program under test inside a private X server and session bus, and observes its
 * windows and tray from outside. DesktopSession starts Xvfb on a free display number and a
 * dbus-daemon. DesktopHome supplies private home, XDG and temporary folders, and DesktopProgram
 * launches the program in its own process group with those variables, writing its output to a log.
 * find_window, request_close and resize_window talk to the X server directly. read_tray and
 * click_tray_item find the program's bus connection and use the indicator and menu interfaces.
 * PageProbeWindow gives the program a script through an environment variable and waits for a
 * result file.
 */
#include "support/desktop_session.hpp"

#include <fcntl.h>
#include <gio/gio.h>
#include <poll.h>
#include <sys/prctl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <cstring>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

extern char** environ;

namespace quorvellin::testing {
namespace fs = std::filesystem;
namespace {

// Walks PATH one entry at a time, or /usr/bin:/bin when PATH is unset, and returns the first
// executable match. An empty entry yields a bare name, which is checked relative to the current
// directory.
std::optional<fs::path> find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= dirs.size()) {
    const std::size_t end = dirs.find(':', start);
    const fs::path candidate = fs::path(dirs.substr(start, end == std::string::npos ? end : end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return std::nullopt;
}

// When out_fd is negative, stdout and stderr go to /dev/null. keep_fd, if it is not -1, is the
// only descriptor above 2 left open.
pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& env, int out_fd, int keep_fd) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // Nothing outlives a test that dies.
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // A process group of its own lets DesktopProgram's destructor kill the program and anything it
    // started with kill(-pid).
    setpgid(0, 0);
    const int null_fd = open("/dev/null", O_RDWR);
    dup2(null_fd, STDIN_FILENO);
    dup2(out_fd >= 0 ? out_fd : null_fd, STDOUT_FILENO);
    dup2(out_fd >= 0 ? out_fd : null_fd, STDERR_FILENO);
    // Closes every inherited descriptor from 3 to 1023 except keep_fd. Descriptors made with plain
    // pipe() would otherwise survive exec.
    for (int fd = 3; fd < 1024; ++fd) {
      if (fd != keep_fd) close(fd);
    }
    execve(args[0], args.data(), envp.data());
    _exit(127);
  }
  return pid;
}

std::vector<std::string> current_env() {
  std::vector<std::string> out;
  for (char** e = environ; *e != nullptr; ++e) out.emplace_back(*e);
  return out;
}

// Reads one line the child writes to `fd`, within ten seconds.
std::string read_line(int fd) {
  std::string line;
  // Each poll waits at most 100 ms, so the ten-second deadline is checked often. Whatever partial
  // line has been read is returned if the deadline passes or the pipe closes first.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, 100) <= 0) continue;
    char c;
    const ssize_t n = read(fd, &c, 1);
    if (n <= 0) break;
    if (c == '\n') return line;
    line += c;
  }
  return line;
}

// A polite end first, so Xvfb removes its socket and lock file.
void stop(pid_t pid) {
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Polls with WNOHANG, which also reaps the server once it ends. If it is still alive after five
  // seconds, it is killed and reaped with a blocking wait.
  const bool ended = eventually([&] { return waitpid(pid, nullptr, WNOHANG) == pid; }, std::chrono::seconds(5));
  if (!ended) {
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
  }
}

// Asks for up to 1024 32-bit units of the property in the given type and copies count bytes, which
// matches 8-bit text such as UTF8_STRING. A missing property or a type mismatch gives an empty
// string.
std::string property_text(Display* x, Window window, const char* name, const char* type) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::string out;
  if (XGetWindowProperty(x, window, XInternAtom(x, name, False), 0, 1024, False, XInternAtom(x, type, False), &actual,
                         &format, &count, &after, &data) == Success &&
      data != nullptr) {
    out.assign(reinterpret_cast<char*>(data), count);
  }
  if (data != nullptr) XFree(data);
  return out;
}

// Xlib hands back 32-bit properties as an array of C long, so the value is read as unsigned long.
// Any count other than one gives nullopt.
std::optional<unsigned long> property_cardinal(Display* x, Window window, const char* name) {
  Atom actual = None;
  int format = 0;
  unsigned long count = 0, after = 0;
  unsigned char* data = nullptr;
  std::optional<unsigned long> out;
  if (XGetWindowProperty(x, window, XInternAtom(x, name, False), 0, 1, False, XA_CARDINAL, &actual, &format, &count,
                         &after, &data) == Success &&
      data != nullptr && count == 1) {
    out = *reinterpret_cast<unsigned long*>(data);
  }
  if (data != nullptr) XFree(data);
  return out;
}

// Connects to the given address, not the default session bus, so only the test's own dbus-daemon
// is reached. Returns nullptr on failure.
GDBusConnection* connect_bus(const std::string& address) {
  return g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
}

// Blocks for at most 5000 ms. Any error returns nullptr, which callers treat as "not there".
GVariant* call(GDBusConnection* bus, const std::string& name, const std::string& path, const char* interface,
               const char* method, GVariant* args) {
  return g_dbus_connection_call_sync(bus, name.c_str(), path.c_str(), interface, method, args, nullptr,
                                     G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
}

// The bus's unique name of the process `pid`.
std::optional<std::string> bus_name_of(GDBusConnection* bus, pid_t pid) {
  GVariant* names = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ListNames",
                         nullptr);
  if (names == nullptr) return std::nullopt;
  std::optional<std::string> found;
  GVariantIter* iter = nullptr;
  const gchar* name = nullptr;
  g_variant_get(names, "(as)", &iter);
  while (!found && g_variant_iter_next(iter, "&s", &name)) {
    // Only unique names (those starting with ':') are asked for a process ID. Well-known names are
    // skipped.
    if (name[0] != ':') continue;
    GVariant* owner = call(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "GetConnectionUnixProcessID", g_variant_new("(s)", name));
    if (owner == nullptr) continue;
    guint32 owner_pid = 0;
    g_variant_get(owner, "(u)", &owner_pid);
    g_variant_unref(owner);
    // The tray lives on the connection that also owns the indicator's object.
    if (static_cast<pid_t>(owner_pid) == pid) {
      GVariant* probe = call(bus, name, "/org/ayatana/NotificationItem", "org.freedesktop.DBus.Introspectable",
                             "Introspect", nullptr);
      if (probe != nullptr) {
        const gchar* xml = nullptr;
        g_variant_get(probe, "(&s)", &xml);
        // Child nodes in the XML show that an indicator object is registered below the root path,
        // so an empty root does not match.
        if (std::strstr(xml, "<node name=") != nullptr) found = name;
        g_variant_unref(probe);
      }
    }
  }
  g_variant_iter_free(iter);
  g_variant_unref(names);
  return found;
}

// D-Bus object path elements allow only letters, digits and underscores, so hyphens are replaced:
// "my-app" becomes /org/ayatana/NotificationItem/my_app.
std::string indicator_path(const std::string& id) {
  std::string clean = id;
  for (char& c : clean) {
    if (c == '-') c = '_';
  }
  return "/org/ayatana/NotificationItem/" + clean;
}

}  // namespace

DesktopHome::DesktopHome(const fs::path& root) : home_(root / "home"), temp_(root / "tmp") {
  fs::create_directories(home_);
  fs::create_directories(temp_);
}

// Creates the folder if needed, so repeated calls with the same name return the same existing
// folder.
fs::path DesktopHome::profile(const std::string& name) const {
  const fs::path folder = temp_ / ("QuorvellinProfile-" + name);
  fs::create_directories(folder);
  return folder;
}

// These are overrides, merged by DesktopProgram onto the parent's environment. With no validation
// folder the variable is left out here, and DesktopProgram still removes any inherited one.
std::map<std::string, std::optional<std::string>> DesktopHome::env(const std::optional<fs::path>& validation) const {
  std::map<std::string, std::optional<std::string>> vars{
      {"HOME", home_.string()},
      {"XDG_CONFIG_HOME", (home_ / ".config").string()},
      {"XDG_DATA_HOME", (home_ / ".local/share").string()},
      {"XDG_CACHE_HOME", (home_ / ".cache").string()},
      {"TMPDIR", temp_.string()},
  };
  if (validation) vars["QUORVELLIN_VALIDATION_APP_DATA_DIR"] = validation->string();
  return vars;
}

std::optional<std::string> missing_display_server() {
  if (!find_program("Xvfb")) return "Xvfb is not installed (Debian package xvfb)";
  return std::nullopt;
}

DesktopSession::DesktopSession() {
  const auto xvfb = find_program("Xvfb");
  const auto daemon = find_program("dbus-daemon");
  if (!xvfb || !daemon) throw std::runtime_error("Xvfb or dbus-daemon missing");
  // A display number of our own: Xvfb refuses one whose lock a live server
  // holds, and the lock naming our server's pid shows that it is ours.
  // Numbers spread by process id, so concurrent tests rarely meet.
  // -noreset: by default Xvfb starts over whenever its last client leaves,
  // and a program connecting during that reset cannot open the display.
  const int first = 200 + static_cast<int>(getpid() % 600);
  // For pid 12345, first is 200 + 345 = 545, and the candidates run from :545 to :594. The loop
  // stops at the first display that comes up.
  for (int number = first; number < first + 50 && display_.empty(); ++number) {
    const std::string candidate = ":" + std::to_string(number);
    // A number with an existing lock file, whether live or stale, is skipped and not reused.
    if (fs::exists("/tmp/.X" + std::to_string(number) + "-lock")) continue;
    const pid_t server = spawn({xvfb->string(), candidate, "-screen", "0", "1920x1200x24", "-nolisten", "tcp",
                                "-noreset"},
                               current_env(), -1, -1);
    bool exited = false;
    // Ready means the lock names this server's pid and a client can open the display. If the
    // server exits instead, the next number is tried.
    const bool ready = eventually(
        [&] {
          exited = waitpid(server, nullptr, WNOHANG) == server;
          if (exited) return true;
          std::ifstream lock("/tmp/.X" + std::to_string(number) + "-lock");
          long holder = 0;
          if (!(lock >> holder) || holder != server) return false;
          Display* x = XOpenDisplay(candidate.c_str());
          if (x != nullptr) XCloseDisplay(x);
          return x != nullptr;
        },
        std::chrono::seconds(10));
    if (ready && !exited) {
      xvfb_ = server;
      display_ = candidate;
    } else if (!exited) {
      // A server that neither exited nor became usable within ten seconds is stopped before the
      // next number is tried.
      stop(server);
    }
  }
  if (display_.empty()) throw std::runtime_error("Xvfb did not start");

  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) throw std::runtime_error("pipe failed");
  // --print-address writes the bus address as one line to the given descriptor. Passing it as
  // keep_fd keeps it open through the close loop.
  bus_ = spawn({daemon->string(), "--session", "--nofork", "--print-address=" + std::to_string(pipe_fds[1])},
               current_env(), -1, pipe_fds[1]);
  // The parent closes its copy of the write end, so read_line sees end of file if the daemon dies
  // without printing.
  close(pipe_fds[1]);
  bus_address_ = read_line(pipe_fds[0]);
  close(pipe_fds[0]);
  if (bus_address_.empty()) throw std::runtime_error("dbus-daemon did not start");
}

DesktopSession::~DesktopSession() {
  stop(bus_);
  stop(xvfb_);
}

DesktopProgram::DesktopProgram(const DesktopSession& session, const std::vector<std::string>& argv,
                               const std::map<std::string, std::optional<std::string>>& env,
                               const fs::path& log) {
  std::map<std::string, std::optional<std::string>> vars;
  for (const auto& entry : current_env()) {
    const auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  // Removes any inherited validation folder and WAYLAND_DISPLAY, and forces GDK_BACKEND=x11, so
  // the program can use only the private X display. NO_AT_BRIDGE=1 keeps GTK from starting its
  // accessibility bridge.
  vars.erase("QUORVELLIN_VALIDATION_APP_DATA_DIR");
  vars.erase("WAYLAND_DISPLAY");
  vars["DISPLAY"] = session.display();
  vars["DBUS_SESSION_BUS_ADDRESS"] = session.bus_address();
  vars["GDK_BACKEND"] = "x11";
  vars["NO_AT_BRIDGE"] = "1";
  // The caller's variables win over everything above, and a nullopt removes a variable.
  for (const auto& [name, value] : env) vars[name] = value;
  std::vector<std::string> env_text;
  for (const auto& [name, value] : vars) {
    if (value) env_text.push_back(name + "=" + *value);
  }
  // Appends, and creates the file with mode 0600. If open fails, out is -1 and spawn sends the
  // output to /dev/null.
  const int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  pid_ = spawn(argv, env_text, out, -1);
  close(out);
}

DesktopProgram::~DesktopProgram() {
  // exit_code_ is set only by wait_exit, so a program already reaped is neither killed nor waited
  // on again.
  if (!exit_code_) {
    // The negative pid reaches the program's process group. The direct kill also covers the moment
    // before the child has made that group.
    kill(-pid_, SIGKILL);
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
}

std::optional<int> DesktopProgram::wait_exit(std::chrono::milliseconds timeout) {
  if (exit_code_) return exit_code_;
  eventually(
      [&] {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
        // Encoded the same way as exit_code_of: the exit status, or 128 plus the signal number.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return true;
      },
      timeout);
  return exit_code_;
}

std::optional<WindowState> find_window(const std::string& display, pid_t pid, const std::string& title) {
  // Windows come and go between the listing and the questions about them.
  XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return std::nullopt;
  std::optional<WindowState> found;
  Window root = 0, parent = 0;
  Window* children = nullptr;
  unsigned int count = 0;
  // Only top-level children of the root window are searched. The first one with this pid in
  // _NET_WM_PID and this exact title is taken. The error handler set above stays installed for the
  // whole process.
  if (XQueryTree(x, DefaultRootWindow(x), &root, &parent, &children, &count) != 0) {
    for (unsigned int i = 0; i < count && !found; ++i) {
      const Window w = children[i];
      if (property_cardinal(x, w, "_NET_WM_PID") != static_cast<unsigned long>(pid)) continue;
      if (property_text(x, w, "_NET_WM_NAME", "UTF8_STRING") != title) continue;
      XWindowAttributes attributes;
      if (XGetWindowAttributes(x, w, &attributes) == 0) continue;
      WindowState state;
      state.id = w;
      state.title = title;
      state.width = attributes.width;
      state.height = attributes.height;
      state.mapped = attributes.map_state == IsViewable;
      XSizeHints hints{};
      long supplied = 0;
      // The minimums stay unset unless the window's normal hints include PMinSize.
      if (XGetWMNormalHints(x, w, &hints, &supplied) != 0 && (hints.flags & PMinSize)) {
        state.min_width = hints.min_width;
        state.min_height = hints.min_height;
      }
      found = state;
    }
  }
  if (children != nullptr) XFree(children);
  XCloseDisplay(x);
  return found;
}

// Sends the WM_PROTOCOLS/WM_DELETE_WINDOW client message that a window manager sends on close.
// This session starts no window manager.
void request_close(const std::string& display, unsigned long window) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return;
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = window;
  event.xclient.message_type = XInternAtom(x, "WM_PROTOCOLS", False);
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(x, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  XSendEvent(x, window, False, NoEventMask, &event);
  XFlush(x);
  XCloseDisplay(x);
}

// XFlush sends the request before the connection closes; nothing waits for the window to take the
// new size.
void resize_window(const std::string& display, unsigned long window, int width, int height) {
  Display* x = XOpenDisplay(display.c_str());
  if (x == nullptr) return;
  XResizeWindow(x, window, static_cast<unsigned int>(width), static_cast<unsigned int>(height));
  XFlush(x);
  XCloseDisplay(x);
}

// The title comes from the StatusNotifierItem Title property. The menu comes from dbusmenu
// GetLayout with parent 0 and depth -1. Only the top-level entries become items, each with its id
// and a label if it has one. Both calls must succeed, or the result is nullopt.
std::optional<TrayView> read_tray(const std::string& bus_address, pid_t pid, const std::string& indicator_id) {
  GDBusConnection* bus = connect_bus(bus_address);
  if (bus == nullptr) return std::nullopt;
  std::optional<TrayView> view;
  if (const auto name = bus_name_of(bus, pid)) {
    const std::string path = indicator_path(indicator_id);
    GVariant* title = call(bus, *name, path, "org.freedesktop.DBus.Properties", "Get",
                           g_variant_new("(ss)", "org.kde.StatusNotifierItem", "Title"));
    GVariant* layout = call(bus, *name, path + "/Menu", "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii@as)", 0, -1, g_variant_new_strv(nullptr, 0)));
    if (title != nullptr && layout != nullptr) {
      TrayView tray;
      GVariant* inner = nullptr;
      g_variant_get(title, "(v)", &inner);
      tray.title = g_variant_get_string(inner, nullptr);
      g_variant_unref(inner);
      // The reply is (revision, layout). Child 1 is the root layout (id, properties, children),
      // and its child 2 is the array of boxed sub-layouts.
      GVariant* root = g_variant_get_child_value(layout, 1);
      GVariant* children = g_variant_get_child_value(root, 2);
      for (gsize i = 0; i < g_variant_n_children(children); ++i) {
        GVariant* boxed = g_variant_get_child_value(children, i);
        GVariant* item = g_variant_get_variant(boxed);
        TrayMenuItem entry;
        GVariant* properties = nullptr;
        g_variant_get(item, "(i@a{sv}@av)", &entry.id, &properties, nullptr);
        const gchar* label = nullptr;
        if (g_variant_lookup(properties, "label", "&s", &label)) entry.label = label;
        tray.items.push_back(entry);
        g_variant_unref(properties);
        g_variant_unref(item);
        g_variant_unref(boxed);
      }
      g_variant_unref(children);
      g_variant_unref(root);
      view = tray;
    }
    if (title != nullptr) g_variant_unref(title);
    if (layout != nullptr) g_variant_unref(layout);
  }
  g_object_unref(bus);
  return view;
}

bool click_tray_item(const std::string& bus_address, pid_t pid, const std::string& indicator_id, int item) {
  GDBusConnection* bus = connect_bus(bus_address);
  if (bus == nullptr) return false;
  bool sent = false;
  if (const auto name = bus_name_of(bus, pid)) {
    GVariant* reply = call(bus, *name, indicator_path(indicator_id) + "/Menu", "com.canonical.dbusmenu", "Event",
                           g_variant_new("(isvu)", item, "clicked", g_variant_new_int32(0), 0u));
    sent = reply != nullptr;
    if (reply != nullptr) g_variant_unref(reply);
  }
  g_object_unref(bus);
  return sent;
}

// Wraps steps in a script that first waits up to 60 s (600 × 100 ms) for window.__quorvellinTest,
// then up to 30 s for productStateLoaded. steps runs inside the same try, with hook, until and out
// in scope, and any thrown error is stored in out.error. The top-level await and return mean the
// text only runs as the body of an async function.
std::string page_hook_probe(std::string_view steps) {
  constexpr std::string_view head = R"JS(
const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
const out = {};
try {
  let hook;
  for (let i = 0; i < 600 && !(hook = window.__quorvellinTest); i++) await sleep(100);
  if (!hook) throw new Error("the page hook was not installed");
  const until = async (check, ms) => {
    for (const end = Date.now() + ms; Date.now() < end; await sleep(100)) if (check(hook.controller())) return true;
    return false;
  };
  out.loaded = await until((view) => view.productStateLoaded, 30000);
)JS";
  constexpr std::string_view tail = R"JS(
} catch (e) { out.error = String((e && e.message) || e); }
return out;
)JS";
  std::string probe(head);
  probe += steps;
  probe += tail;
  return probe;
}

// Writes the probe file and prepares the environment now; the program starts only in run_probe.
PageProbeWindow::PageProbeWindow(const std::string& profile, const std::string& probe_text) {
  std::ofstream(probe()) << probe_text;
  vars = desktop_.env(desktop_.profile(profile));
  vars["QUORVELLIN_VALIDATION_PAGE_PROBE"] = probe().string();
}

json::Value PageProbeWindow::run_probe(std::chrono::milliseconds timeout) const {
  // Each call gets a new X server, bus and program, and all of them are torn down when run_probe
  // returns.
  DesktopSession session;
  DesktopProgram program(session, {binary("quorvellin")}, vars, log_);
  // With window_size set, waits until the main window, matched by pid and title, is mapped, then
  // resizes it before waiting for the result.
  if (window_size) {
    std::optional<WindowState> window;
    const bool shown = eventually([&] {
      window = find_window(session.display(), program.pid(), "澄栎");
      return window && window->mapped;
    });
    EXPECT_TRUE(shown) << "no window to resize\n" << read_file(log_);
    if (shown) resize_window(session.display(), window->id, window_size->first, window_size->second);
  }
  // If no result file appears within the timeout, the test fails with the program's log and an
  // empty object is returned.
  if (!eventually([&] { return fs::exists(result()); }, timeout)) {
    ADD_FAILURE() << "no probe result\n" << read_file(log_);
    return json::Value::object();
  }
  return json::parse(read_file(result())).value();
}

}  // namespace quorvellin::testing
