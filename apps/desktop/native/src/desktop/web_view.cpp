/*
 * Builds the main window's web view and serves the embedded front end under the qv-asset scheme,
 * with its security headers, from assets kept in memory. create_web_view makes a web context with
 * its own data and cache directories, sets up the page settings and connects the signal handlers.
 * Each piece of per-view state (drop state, page-replaced callback, probe) is heap-allocated and
 * attached with g_object_set_data_full, so it is freed along with the view. Drags offering
 * text/uri-list are taken from WebKit: motion and leave report phases to on_drag, and a drop asks
 * for the data, which on_drag_data turns into absolute paths for on_drop. Navigation and
 * permission decisions use is_embedded_page to hold the view to the front end.
 */
#include "desktop/web_view.hpp"

#include <fstream>
#include <sstream>

#include "core/atomic_file.hpp"
#include "core/record.hpp"
#include "desktop/renderer.hpp"
#include "shell/frontend_assets.hpp"

namespace quorvellin::desktop {
namespace fs = std::filesystem;
namespace {

constexpr std::string_view kEmbeddedPrefix = "qv-asset://localhost/";

void serve_asset(WebKitURISchemeRequest* request, gpointer) {
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // A URI outside the prefix is never looked up, and the asset table is given only the request's
  // path.
  const auto asset = is_embedded_page(uri)
                         ? shell::find_frontend_asset(webkit_uri_scheme_request_get_path(request))
                         : std::nullopt;
  // A URI outside the prefix and an unknown path both end in G_IO_ERROR_NOT_FOUND, so no request
  // is left pending.
  if (!asset) {
    GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, "not found");
    webkit_uri_scheme_request_finish_error(request, error);
    g_error_free(error);
    return;
  }
  // The assets live as long as the program, so the stream needs no copy.
  GInputStream* stream =
      g_memory_input_stream_new_from_data(asset->bytes.data(), static_cast<gssize>(asset->bytes.size()), nullptr);
  // Passing the length up front means the response's size is known without reading the stream.
  WebKitURISchemeResponse* response =
      webkit_uri_scheme_response_new(stream, static_cast<gint64>(asset->bytes.size()));
  const std::string content_type(asset->content_type);
  webkit_uri_scheme_response_set_content_type(response, content_type.c_str());
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  // The policy is chosen for each path by security_policy_for, so different assets can carry
  // different policies.
  soup_message_headers_append(headers, "Content-Security-Policy", std::string(shell::security_policy_for(webkit_uri_scheme_request_get_path(request))).c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Referrer-Policy", "no-referrer");
  soup_message_headers_append(headers, "Content-Type", content_type.c_str());
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_request_finish_with_response(request, response);
  // Only this function's own references are released here.
  g_object_unref(response);
  g_object_unref(stream);
}

// Nothing leaves the embedded front end: no navigation elsewhere, no new windows.
gboolean decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  // FALSE leaves the decision to WebKit's default handling, so responses are not filtered here.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  // New windows are refused whatever their address.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  // Every decision type still left here is a navigation decision, so this cast holds.
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  WebKitURIRequest* request = webkit_navigation_action_get_request(action);
  // An embedded address goes ahead by default; any other address, and a null one, is ignored.
  if (is_embedded_page(webkit_uri_request_get_uri(request))) return FALSE;
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

// Shared by the motion, leave and data handlers. `inside` records that "enter" was reported, so
// "leave" follows only an "enter". `last_over_us` is the monotonic time of the last report.
struct DropState {
  std::function<void(std::vector<std::string>)> on_drop;
  std::function<void(std::string_view)> on_drag;
  bool inside = false;
  gint64 last_over_us = 0;
};

// Motion comes many times a second; the page needs only to know it goes on.
constexpr gint64 kDragOverIntervalUs = 200'000;

void report_drag(DropState& state, std::string_view phase) {
  if (state.on_drag) state.on_drag(phase);
}

// Drags without a file list get FALSE from the handlers, so WebKit handles them as usual.
bool offers_uri_list(GdkDragContext* context) {
  const GdkAtom uri_list = gdk_atom_intern_static_string("text/uri-list");
  for (GList* target = gdk_drag_context_list_targets(context); target != nullptr; target = target->next) {
    if (GDK_POINTER_TO_ATOM(target->data) == uri_list) return true;
  }
  return false;
}

gboolean on_drag_motion(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer user) {
  if (!offers_uri_list(context)) return FALSE;
  // Stopping emission keeps WebKit's own drag handling from seeing file drags.
  g_signal_stop_emission_by_name(widget, "drag-motion");
  gdk_drag_status(context, GDK_ACTION_COPY, time);
  auto& state = *static_cast<DropState*>(user);
  const gint64 now = g_get_monotonic_time();
  if (!state.inside) {
    state.inside = true;
    state.last_over_us = now;
    report_drag(state, "enter");
  } else if (now - state.last_over_us >= kDragOverIntervalUs) {
    state.last_over_us = now;
    report_drag(state, "over");
  }
  return TRUE;
}

// GTK also sends this just before a drop; the drop clears the highlight as well.
void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer user) {
  auto& state = *static_cast<DropState*>(user);
  // A leave without an earlier enter, or a second leave, reports nothing.
  if (!state.inside) return;
  state.inside = false;
  report_drag(state, "leave");
}

// An unanswered request would be a refusal too; answering at once keeps the
// page from waiting.
gboolean on_permission_request(WebKitWebView* view, WebKitPermissionRequest* request, gpointer) {
  // Only user-media requests can be allowed; every other kind of request falls through to a
  // denial.
  if (WEBKIT_IS_USER_MEDIA_PERMISSION_REQUEST(request)) {
    auto* media = WEBKIT_USER_MEDIA_PERMISSION_REQUEST(request);
    if (allow_user_media(is_embedded_page(webkit_web_view_get_uri(view)),
                         webkit_user_media_permission_is_for_audio_device(media),
                         webkit_user_media_permission_is_for_video_device(media),
                         webkit_user_media_permission_is_for_display_device(media))) {
      webkit_permission_request_allow(request);
      return TRUE;
    }
  }
  webkit_permission_request_deny(request);
  return TRUE;
}

gboolean on_drag_drop(GtkWidget* widget, GdkDragContext* context, gint, gint, guint time, gpointer) {
  if (!offers_uri_list(context)) return FALSE;
  g_signal_stop_emission_by_name(widget, "drag-drop");
  // The flag marks that the data asked for next answers a drop, so data that arrives for any other
  // reason is left to WebKit.
  g_object_set_data(G_OBJECT(widget), "quorvellin-drop-pending", GINT_TO_POINTER(1));
  gtk_drag_get_data(widget, context, gdk_atom_intern_static_string("text/uri-list"), time);
  return TRUE;
}

void on_drag_data(GtkWidget* widget, GdkDragContext* context, gint, gint, GtkSelectionData* data, guint, guint time,
                  gpointer user) {
  // The flag is cleared before any other step, so one drop gives at most one call to on_drop.
  if (g_object_get_data(G_OBJECT(widget), "quorvellin-drop-pending") == nullptr) return;
  g_object_set_data(G_OBJECT(widget), "quorvellin-drop-pending", nullptr);
  g_signal_stop_emission_by_name(widget, "drag-data-received");
  const guchar* bytes = gtk_selection_data_get_data(data);
  const gint length = gtk_selection_data_get_length(data);
  // Missing or empty data gives no paths, so the drop is reported to GTK as failed and on_drop is
  // not called.
  auto paths = bytes != nullptr && length > 0
                   ? dropped_file_paths(std::string_view(reinterpret_cast<const char*>(bytes),
                                                         static_cast<std::size_t>(length)))
                   : std::vector<std::string>{};
  // The delete argument is FALSE, so the drag source keeps its files.
  gtk_drag_finish(context, !paths.empty(), FALSE, time);
  if (!paths.empty()) static_cast<DropState*>(user)->on_drop(std::move(paths));
}

// Committed, not started: a load that never commits leaves the old page
// running, and the old page can post no message after the new one commits.
void report_page_replaced(WebKitWebView*, WebKitLoadEvent event, gpointer user) {
  // The first load also commits, so this runs for the initial page as well as for each reload.
  if (event == WEBKIT_LOAD_COMMITTED) (*static_cast<std::function<void()>*>(user))();
}

struct ProbeState {
  fs::path script;
  fs::path result;
};

// The result of write_file_atomically is discarded, so a failed write goes unreported.
void write_probe_result(const fs::path& path, const std::string& text) {
  static_cast<void>(write_file_atomically(path, text));
}

void run_probe(WebKitWebView* view, WebKitLoadEvent event, gpointer user) {
  // The probe runs after every finished load of the front end, so a reload runs it again and
  // writes the result again.
  if (event != WEBKIT_LOAD_FINISHED || !is_embedded_page(webkit_web_view_get_uri(view))) return;
  auto* probe = static_cast<ProbeState*>(user);
  // The script is read again on each load; an unreadable file gives an empty script.
  std::ifstream in(probe->script, std::ios::binary);
  std::ostringstream body;
  body << in.rdbuf();
  const std::string script = body.str();
  webkit_web_view_call_async_javascript_function(
      view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* state = static_cast<ProbeState*>(data);
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::string text;
        if (value != nullptr) {
          // An undefined result, or a value jsc_value_to_json cannot convert, is written as
          // "null"; a failed call is written as {"probeError": message}.
          gchar* json_text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
          text = json_text ? json_text : "null";
          g_free(json_text);
          g_object_unref(value);
        } else {
          json::Value failure = json::Value::object();
          failure["probeError"] = error ? error->message : "unknown";
          text = json::dump(failure);
        }
        if (error) g_error_free(error);
        write_probe_result(state->result, text);
      },
      probe);
}

}  // namespace

bool allow_user_media(bool embedded_page, bool audio, bool video, bool display) {
  // Examples: (true, true, false, false) is allowed; (true, true, true, false) and (false, true,
  // false, false) are refused.
  return embedded_page && audio && !video && !display;
}

bool is_embedded_page(const char* uri) { return uri != nullptr && std::string_view(uri).starts_with(kEmbeddedPrefix); }

std::vector<std::string> dropped_file_paths(std::string_view uri_list) {
  std::vector<std::string> paths;
  // The text is copied because g_uri_list_extract_uris needs a NUL-terminated string, which a
  // string_view need not be.
  const std::string text(uri_list);
  gchar** uris = g_uri_list_extract_uris(text.c_str());
  for (gchar** uri = uris; uri != nullptr && *uri != nullptr; ++uri) {
    gchar* file = g_filename_from_uri(*uri, nullptr, nullptr);
    if (file != nullptr && g_path_is_absolute(file)) paths.emplace_back(file);
    g_free(file);
  }
  g_strfreev(uris);
  return paths;
}

GtkWidget* create_web_view(WebViewOptions options) {
  // Local storage and the rest of the page's data stay between runs, beside
  // the database.
  const fs::path data = options.data_dir / "webview" / "data";
  const fs::path cache = options.data_dir / "webview" / "cache";
  // The property list ends with nullptr; both directories sit under data_dir/webview.
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  // The scheme is registered on the context before the view exists, so the first load can already
  // be served.
  webkit_web_context_register_uri_scheme(context, kAssetScheme, serve_asset, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  // Marking the scheme secure and CORS-enabled makes the page a secure context that may fetch from
  // its own scheme.
  webkit_security_manager_register_uri_scheme_as_secure(security, kAssetScheme);
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, kAssetScheme);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  // This may turn hardware acceleration off when no GPU render node is open to the process.
  apply_renderer_settings(context, settings);
  // The microphone of voice input; each request still passes on_permission_request.
  webkit_settings_set_enable_media_stream(settings, TRUE);
  webkit_settings_set_enable_mock_capture_devices(settings, options.mock_capture_devices ? TRUE : FALSE);

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  GtkWidget* view = GTK_WIDGET(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings,
                                            "user-content-manager", content, nullptr));
  // These local references are released once the view holds its own.
  g_object_unref(content);
  g_object_unref(settings);
  g_object_unref(context);

  g_signal_connect(view, "decide-policy", G_CALLBACK(decide_policy), nullptr);
  g_signal_connect(view, "permission-request", G_CALLBACK(on_permission_request), nullptr);
  // The handlers get a raw pointer to this state, which lives as long as the view through
  // set_data_full.
  auto* drop = new DropState{std::move(options.on_drop), std::move(options.on_drag)};
  g_object_set_data_full(G_OBJECT(view), "quorvellin-drop", drop,
                         [](gpointer state) { delete static_cast<DropState*>(state); });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), drop);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), drop);
  // No state is passed, because this handler only sets the pending flag and asks for the data.
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), nullptr);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data), drop);

  // The load-changed handler is connected only when a callback was given; the probe below is
  // handled the same way.
  if (options.on_page_replaced) {
    auto* replaced = new std::function<void()>(std::move(options.on_page_replaced));
    g_object_set_data_full(G_OBJECT(view), "quorvellin-page-replaced", replaced,
                           [](gpointer state) { delete static_cast<std::function<void()>*>(state); });
    g_signal_connect(view, "load-changed", G_CALLBACK(report_page_replaced), replaced);
  }
  if (!options.probe_script.empty()) {
    auto* probe = new ProbeState{options.probe_script, options.probe_result};
    g_object_set_data_full(G_OBJECT(view), "quorvellin-probe", probe,
                           [](gpointer state) { delete static_cast<ProbeState*>(state); });
    g_signal_connect(view, "load-changed", G_CALLBACK(run_probe), probe);
  }
  const std::string entry = std::string(kEntryPage) + (options.page_test_hooks ? "#testHooks=1" : "");
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), entry.c_str());
  return view;
}

}  // namespace quorvellin::desktop
