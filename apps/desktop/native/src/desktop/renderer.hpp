#pragma once
// How the window's web view paints, kept apart from the rest of the window so
// the benchmarks' bare web-view host paints the same way and its start is a
// fair floor for the program's.
#include <webkit2/webkit2.h>

#include <filesystem>

namespace quorvellin::desktop {

// Whether a GPU render node under `dri_dir` is open to this process. Without
// one, Mesa emulates the GPU on the CPU (llvmpipe).
bool gpu_render_node_available(const std::filesystem::path& dri_dir = "/dev/dri");

// Before GTK starts: without a GPU, keeps GDK and WebKit from bringing up
// OpenGL at all. A value the user has set is kept.
void prepare_renderer_environment();

// The web context's and the settings' part in painting and caching.
void apply_renderer_settings(WebKitWebContext* context, WebKitSettings* settings);

}  // namespace quorvellin::desktop
