#include "desktop/window.hpp"

#include <gtk/gtk.h>
#include <malloc.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "core/helpers.hpp"
#include "core/malloc_tunables.hpp"
#include "desktop/host_services.hpp"
#include "desktop/main_thread.hpp"
#include "desktop/page_bridge.hpp"
#include "desktop/renderer.hpp"
#include "desktop/web_view.hpp"
#include "platform/file_dialog.hpp"
#include "platform/tray.hpp"
#include "shell/configuration.hpp"
#include "shell/data_directory.hpp"

// Xlib's macros (Status, Bool, ...) clash with our names: included last.
#include <gdk/gdkx.h>

namespace quorvellin::desktop {
namespace fs = std::filesystem;
namespace {

constexpr const char* kTrayId = "quorvellin-main";
constexpr const char* kTrayTooltip = "澄栎 · 成长助力与陪伴";
constexpr const char* kTrayOpen = "tray-open";
constexpr const char* kTrayQuit = "tray-quit";
constexpr const char* kProbeVariable = "QUORVELLIN_VALIDATION_PAGE_PROBE";
constexpr const char* kMockCaptureVariable = "QUORVELLIN_TEST_MOCK_MEDIA_CAPTURE";
constexpr const char* kPageTestHooksVariable = "QUORVELLIN_VALIDATION_PAGE_TEST_HOOKS";

bool validation_switch(const char* variable) {
  const char* value = std::getenv(variable);
  return shell::validation_mode() && value != nullptr && std::string_view(value) == "1";
}

struct Desktop {
  WindowProgram program;
  std::shared_ptr<shell::AppContext> app;
  fs::path data_dir;
  GtkApplication* gtk = nullptr;
  GtkWidget* window = nullptr;
  std::unique_ptr<PageBridge> bridge;
  std::unique_ptr<platform::Tray> tray;
  int exit_code = 0;
};

// The X server's time makes the window manager accept the focus request of a
// window the user did not just click.
guint32 user_time(GtkWidget* window) {
  GdkWindow* gdk_window = gtk_widget_get_window(window);
  if (gdk_window != nullptr && GDK_IS_X11_WINDOW(gdk_window)) return gdk_x11_get_server_time(gdk_window);
  return GDK_CURRENT_TIME;
}

void show_main_window(Desktop& desktop) {
  if (desktop.window == nullptr) return;
  gtk_widget_show(desktop.window);
  gtk_window_deiconify(GTK_WINDOW(desktop.window));
  gtk_window_present_with_time(GTK_WINDOW(desktop.window), user_time(desktop.window));
}

void handle_tray_menu_event(Desktop& desktop, std::string_view id) {
  if (id == kTrayOpen) {
    show_main_window(desktop);
  } else if (id == kTrayQuit) {
    desktop.app->tray_exit->quit_requested.exchange(true);
    desktop.exit_code = 0;
    g_application_quit(G_APPLICATION(desktop.gtk));
  }
}

// A close request hides the window unless validation mode is on or quit was
// asked for; otherwise the only window closes and the program ends.
gboolean handle_close_request(GtkWidget* window, GdkEvent*, gpointer data) {
  const auto& tray_exit = *static_cast<Desktop*>(data)->app->tray_exit;
  if (tray_exit.hide_to_tray && !tray_exit.quit_requested.load()) {
    gtk_widget_hide(window);
    return TRUE;
  }
  return FALSE;
}

void fail_start(Desktop& desktop, std::string_view text) {
  desktop.exit_code = desktop.program.report_failure(text);
  g_application_quit(G_APPLICATION(desktop.gtk));
}

GtkWidget* create_main_window(Desktop& desktop) {
  GtkWidget* window = gtk_application_window_new(desktop.gtk);
  gtk_window_set_title(GTK_WINDOW(window), std::string(shell::kProductName).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window), shell::kWindowWidth, shell::kWindowHeight);
  GdkGeometry limits{};
  limits.min_width = shell::kWindowMinWidth;
  limits.min_height = shell::kWindowMinHeight;
  gtk_window_set_geometry_hints(GTK_WINDOW(window), nullptr, &limits, GDK_HINT_MIN_SIZE);
  gtk_window_set_resizable(GTK_WINDOW(window), TRUE);
  g_signal_connect(window, "delete-event", G_CALLBACK(handle_close_request), &desktop);

  WebViewOptions options;
  options.data_dir = desktop.data_dir;
  auto app = desktop.app;
  options.on_drop = [app](std::vector<std::string> paths) {
    json::Value payload = json::Value::object();
    payload["paths"] = paths;
    if (app->emit_event) app->emit_event("host.drop", json::dump(payload));
  };
  options.on_drag = [app](std::string_view phase) {
    json::Value payload = json::Value::object();
    payload["phase"] = std::string(phase);
    if (app->emit_event) app->emit_event("host.drag", json::dump(payload));
  };
  // One page per window: a reloaded page's open transfers are nobody's.
  options.on_page_replaced = [app] { cancel_page_http_transfers(*app); };
  options.mock_capture_devices = validation_switch(kMockCaptureVariable);
  options.page_test_hooks = validation_switch(kPageTestHooksVariable);
  const char* probe = std::getenv(kProbeVariable);
  if (shell::validation_mode() && probe != nullptr && *probe != '\0') {
    options.probe_script = probe;
    options.probe_result = std::string(probe) + ".result";
  }
  GtkWidget* view = create_web_view(std::move(options));
  gtk_container_add(GTK_CONTAINER(window), view);
  desktop.bridge = std::make_unique<PageBridge>(desktop.app, WEBKIT_WEB_VIEW(view), desktop.program.commands(),
                                                desktop.program.hosts());
  PageBridge* bridge = desktop.bridge.get();
  desktop.app->emit_event = [bridge](std::string_view event, std::string payload) {
    bridge->emit(event, std::move(payload));
  };
  return window;
}

// The first activation opens the window and runs the setup hook; later ones
// (a second start on the same data directory) bring the window back.
void on_activate(GtkApplication*, gpointer data) {
  auto& desktop = *static_cast<Desktop*>(data);
  if (desktop.window != nullptr) {
    show_main_window(desktop);
    return;
  }
  desktop.window = create_main_window(desktop);
  gtk_widget_show_all(desktop.window);

  if (auto setup = desktop.program.setup(*desktop.app); !setup) {
    fail_start(desktop, setup.error());
    return;
  }
  // Opening and migrating the database leaves freed pages behind that the
  // allocator would otherwise keep for the life of the window.
  g_idle_add(
      [](gpointer) -> gboolean {
        malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      nullptr);

  platform::TraySpec spec;
  spec.id = kTrayId;
  spec.tooltip = kTrayTooltip;
  spec.items = {{kTrayOpen, "打开澄栎"}, {kTrayQuit, "完全退出"}};
  Desktop* self = &desktop;
  spec.on_item = [self](std::string_view id) { handle_tray_menu_event(*self, id); };
  auto tray = platform::Tray::create(std::move(spec));
  if (!tray) {
    fail_start(desktop, tray.error());
    return;
  }
  desktop.tray = std::move(*tray);
}

// One instance per data directory: the application's bus name carries a
// digest of the directory, so a validation start elsewhere runs on its own.
std::string application_id(const fs::path& data_dir) {
  std::error_code ec;
  const fs::path key = fs::weakly_canonical(data_dir, ec);
  return fmt::format("{}.i{}", shell::kIdentifier, sha256_hex((ec ? data_dir : key).string()).substr(0, 32));
}

}  // namespace

int run_desktop_window(WindowProgram program) {
  Desktop desktop;
  desktop.program = std::move(program);
  desktop.app = desktop.program.app;
  auto data_dir = shell::app_data_directory();
  if (!data_dir) return desktop.program.report_failure(data_dir.error());
  desktop.data_dir = *data_dir;

  prepare_renderer_environment(desktop.data_dir / "webview");
  // This process carries the page's replies and pictures across the bridge.
  fix_mmap_threshold();
  // Read by the processes started from now on (the web view's among them),
  // not by this one.
  const char* tunables = std::getenv("GLIBC_TUNABLES");
  g_setenv("GLIBC_TUNABLES", with_fixed_trim_threshold(tunables ? tunables : "").c_str(), TRUE);
  // At the default threshold JavaScriptCore's optimising compiler takes on
  // some 170 functions that run only while the page boots (building its
  // record schemas), and the web process keeps ~15 MB of what compiling them
  // took. Ten times the threshold leaves those to the baseline tier; a long
  // computation still reaches the optimised tier within its first
  // milliseconds. A family's own setting is kept.
  g_setenv("JSC_thresholdForOptimizeAfterWarmUp", "10000", FALSE);
  if (!gtk_init_check(nullptr, nullptr)) {
    const char* display = std::getenv("DISPLAY");
    return desktop.program.report_failure(fmt::format("cannot open the display {}", display ? display : "(none)"));
  }
  // File dialogs of commands on workers are shown by this main loop.
  platform::set_dialog_main_loop(run_on_main_thread);

  const std::string id = application_id(desktop.data_dir);
  desktop.gtk = gtk_application_new(id.c_str(), G_APPLICATION_DEFAULT_FLAGS);
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(desktop.gtk), nullptr, &error)) {
    // Without a session bus there is nobody to hand over to; the directory
    // lock still keeps a second process off the database.
    g_clear_error(&error);
    g_object_unref(desktop.gtk);
    desktop.gtk = gtk_application_new(id.c_str(), G_APPLICATION_NON_UNIQUE);
  }
  if (g_application_get_is_registered(G_APPLICATION(desktop.gtk)) &&
      g_application_get_is_remote(G_APPLICATION(desktop.gtk))) {
    g_application_activate(G_APPLICATION(desktop.gtk));
    // The activation is only queued on the bus connection: without a flush a
    // busy machine can end this process before it is sent, and the first
    // instance never shows its window.
    if (GDBusConnection* bus = g_application_get_dbus_connection(G_APPLICATION(desktop.gtk))) {
      g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    }
    g_object_unref(desktop.gtk);
    return 0;
  }
  g_signal_connect(desktop.gtk, "activate", G_CALLBACK(on_activate), &desktop);
  g_application_run(G_APPLICATION(desktop.gtk), 0, nullptr);

  // Nothing is saved on exit; the page's website data is written by the web
  // view as it goes. Threads still waiting on the network end with the process.
  std::fflush(nullptr);
  std::_Exit(desktop.exit_code);
}

}  // namespace quorvellin::desktop
