// The floor of the window's start: one GTK window of the program's size with
// one web view painting as the program's does, showing a blank page held in
// memory, or the page of the file PAGE. Once the page has drawn its first
// frame it prints
//   frame NAVIGATION_MS FRAME_MS
// (wall-clock milliseconds of the page's navigation start and of its frame,
// the clock the program's page probe reads) and stays open until it is ended.
// Usage: bare_web_view DATA_DIR [PAGE] — its website data is kept in DATA_DIR,
// as the program keeps its own beside the database.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <string>

#include "desktop/renderer.hpp"
#include "shell/configuration.hpp"

namespace {

constexpr const char* kBlankPage = R"(<!doctype html>
<html><head><meta charset="utf-8"><title></title></head><body></body></html>)";

// Runs once the document has been parsed; the frame is on screen once the
// next one has begun.
constexpr const char* kFrameReport = R"(
requestAnimationFrame(() => requestAnimationFrame(() => {
  window.webkit.messageHandlers.frame.postMessage(
    Math.round(performance.timeOrigin) + " " + Date.now());
}));)";

void on_frame(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  gchar* text = jsc_value_to_string(value);
  std::printf("frame %s\n", text);
  std::fflush(stdout);
  g_free(text);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fprintf(stderr, "usage: %s DATA_DIR [PAGE]\n", argv[0]);
    return 2;
  }
  gchar* page = nullptr;
  GError* error = nullptr;
  if (argc == 3 && !g_file_get_contents(argv[2], &page, nullptr, &error)) {
    std::fprintf(stderr, "%s: %s\n", argv[0], error->message);
    g_error_free(error);
    return 1;
  }
  const std::string data = std::string(argv[1]) + "/data";
  const std::string cache = std::string(argv[1]) + "/cache";
  quorvellin::desktop::prepare_renderer_environment(argv[1]);
  gtk_init(nullptr, nullptr);

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), quorvellin::shell::kWindowWidth,
                              quorvellin::shell::kWindowHeight);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  WebKitSettings* settings = webkit_settings_new();
  quorvellin::desktop::apply_renderer_settings(context, settings);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-received::frame", G_CALLBACK(on_frame), nullptr);
  webkit_user_content_manager_register_script_message_handler(content, "frame");
  WebKitUserScript* report =
      webkit_user_script_new(kFrameReport, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                             WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_END, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, report);
  webkit_user_script_unref(report);
  GtkWidget* view =
      GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                              "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(settings);
  g_object_unref(context);

  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view), page != nullptr ? page : kBlankPage, "about:blank");
  g_free(page);
  gtk_main();
  return 0;
}
