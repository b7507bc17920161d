#include "desktop/renderer.hpp"

#include <unistd.h>

#include <string>

namespace quorvellin::desktop {
namespace fs = std::filesystem;

bool gpu_render_node_available(const fs::path& dri_dir) {
  std::error_code ec;
  for (fs::directory_iterator it(dri_dir, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().starts_with("renderD") &&
        access(it->path().c_str(), R_OK | W_OK) == 0) {
      return true;
    }
  }
  return false;
}

void prepare_renderer_environment() {
  // Without a GPU the page is painted without composited layers (see
  // apply_renderer_settings) and nothing else in the window draws with
  // OpenGL, so neither GDK nor the web view's side of WebKit need bring up
  // Mesa's software renderer (about 24 MB of LLVM in this process). WebKit
  // asks EGL for the render device to hand the web process unless it is
  // named, and its DMA-BUF renderer checks EGL when the web view is made.
  if (gpu_render_node_available()) return;
  g_setenv("GDK_GL", "disable", FALSE);
  g_setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", FALSE);
  g_setenv("WEBKIT_WEB_RENDER_DEVICE_FILE", "/dev/null", FALSE);
}

void apply_renderer_settings(WebKitWebContext* context, WebKitSettings* settings) {
  // One local page, never navigated away from: keep the caches of a document
  // viewer, the smallest model.
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // There is no previous page to return to.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  // Composited layers drawn by a software GPU cost the web process about
  // 200 MB and draw no faster than painting the page directly.
  if (!gpu_render_node_available()) {
    webkit_settings_set_hardware_acceleration_policy(settings,
                                                     WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
}

}  // namespace quorvellin::desktop
