#pragma once
// The web view of the main window: the embedded front end under its own URI
// scheme and security policy, website data kept under the data directory,
// navigation held to the embedded pages, and dropped files taken by the
// shell instead of the page.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvellin::desktop {

// The scheme and origin the embedded front end is served under.
inline constexpr const char* kAssetScheme = "qv-asset";
inline constexpr std::string_view kEntryPage = "qv-asset://localhost/index.html";

// True for an address of the embedded front end.
bool is_embedded_page(const char* uri);

// Whether a user-media request is granted: the microphone alone, and only
// for the embedded page; camera, screen and anything combined with them are refused.
bool allow_user_media(bool embedded_page, bool audio, bool video, bool display);

// Absolute paths of the local files in a text/uri-list; other entries are left out.
std::vector<std::string> dropped_file_paths(std::string_view uri_list);

struct WebViewOptions {
  std::filesystem::path data_dir;
  // Receives the absolute paths of files dropped on the view (main thread).
  std::function<void(std::vector<std::string>)> on_drop;
  // Files are dragged into ("enter"), over ("over") or out of ("leave") the view (main thread).
  std::function<void(std::string_view phase)> on_drag;
  // A new document has replaced the page (a reload, say): what the old one
  // had under way is nobody's any more (main thread).
  std::function<void()> on_page_replaced;
  // Validation mode only: WebKit's synthetic capture devices stand in for a microphone.
  bool mock_capture_devices = false;
  // Validation mode only: the entry page is loaded with the fragment that asks
  // for the page's test hook (the page still installs it only in validation mode).
  bool page_test_hooks = false;
  // Validation mode only: a script run in the page after each load of the
  // front end, whose JSON result is written to `probe_result`.
  std::filesystem::path probe_script;
  std::filesystem::path probe_result;
};

// A new web view (floating reference) that has started loading the entry page.
GtkWidget* create_web_view(WebViewOptions options);

}  // namespace quorvellin::desktop
