#pragma once
// How the window's web view paints, kept apart from the rest of the window so
// the benchmarks' bare web-view host paints the same way and its start is a
// fair floor for the program's.
#include <webkit2/webkit2.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace quorvellin::desktop {

// Whether a GPU render node under `dri_dir` is open to this process. Without
// one, Mesa emulates the GPU on the CPU (llvmpipe).
bool gpu_render_node_available(const std::filesystem::path& dri_dir = "/dev/dri");

// Before GTK starts: without a GPU, keeps GDK and WebKit from bringing up
// OpenGL at all, and has the web process find the page's Chinese font
// families (see font_aliases_config). A value the user has set is kept.
// `state_dir` holds the renderer's own files.
void prepare_renderer_environment(const std::filesystem::path& state_dir);

// The families the page's style sheets name first for its text, each the
// design's face on another system.
inline constexpr const char* kPageChineseFamilies[] = {"Microsoft YaHei UI", "Microsoft YaHei",
                                                       "PingFang SC"};

// A fontconfig file that loads `system_config` and binds each of
// `page_families` (those not installed) to `family` as if it were that face.
// WebKit looks a family that is not installed up again for every size and
// weight the page uses (some 50 ms of the first layout for each name);
// bound, the first name is found. The bound name's query holds that face
// alone: the system's aliases would add some hundred fallback families to
// it, and the renderer checks each of them for every size and weight (some
// 50 ms more), while glyphs the face lacks are looked up apart. None for a
// name that would need escaping.
std::optional<std::string> font_aliases_config(const std::string& system_config,
                                               const std::vector<std::string>& page_families,
                                               const std::string& family);

// Whether fontconfig has a face of exactly this family.
bool font_family_installed(const std::string& family);

// fontconfig's sans-serif face for simplified Chinese, if one is installed.
std::optional<std::string> chinese_sans_family();

// The web context's and the settings' part in painting and caching.
void apply_renderer_settings(WebKitWebContext* context, WebKitSettings* settings);

}  // namespace quorvellin::desktop
