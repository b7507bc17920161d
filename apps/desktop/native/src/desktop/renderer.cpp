#include "desktop/renderer.hpp"

#include <fontconfig/fontconfig.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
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

namespace {

// Written beside the web view's own data and named to the web process by
// FONTCONFIG_FILE. Nothing changes when there is no Chinese face to bind.
void use_font_aliases(const fs::path& state_dir) {
  const fs::path file = state_dir / "fonts.conf";
  const char* current = std::getenv("FONTCONFIG_FILE");
  // Set up by the process that started this one.
  if (current != nullptr && fs::path(current) == file) return;
  const auto family = chinese_sans_family();
  if (!family) return;
  // A face of the design that is installed is drawn as it is.
  std::vector<std::string> missing;
  for (const char* page_family : kPageChineseFamilies) {
    if (!font_family_installed(page_family)) missing.emplace_back(page_family);
  }
  if (missing.empty()) return;
  FcChar8* system = FcConfigFilename(nullptr);  // honours a FONTCONFIG_FILE of the user's
  if (system == nullptr) return;
  const auto config = font_aliases_config(reinterpret_cast<const char*>(system), missing, *family);
  FcStrFree(system);
  if (!config) return;
  std::error_code ec;
  fs::create_directories(state_dir, ec);
  // Another start on the same directory may read it meanwhile: replace, never rewrite in place.
  const fs::path partial = state_dir / ("fonts.conf." + std::to_string(getpid()));
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << *config;
    if (!out.flush()) {
      fs::remove(partial, ec);
      return;
    }
  }
  fs::rename(partial, file, ec);
  if (ec) {
    fs::remove(partial, ec);
    return;
  }
  g_setenv("FONTCONFIG_FILE", file.c_str(), TRUE);
}

}  // namespace

std::optional<std::string> chinese_sans_family() {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>("sans-serif"));
  FcPatternAddString(pattern, FC_LANG, reinterpret_cast<const FcChar8*>("zh-cn"));
  FcConfigSubstitute(nullptr, pattern, FcMatchPattern);
  FcDefaultSubstitute(pattern);
  FcResult result = FcResultNoMatch;
  FcPattern* match = FcFontMatch(nullptr, pattern, &result);
  FcPatternDestroy(pattern);
  if (match == nullptr) return std::nullopt;
  std::optional<std::string> family;
  FcLangSet* languages = nullptr;
  FcChar8* name = nullptr;
  if (FcPatternGetLangSet(match, FC_LANG, 0, &languages) == FcResultMatch &&
      FcLangSetHasLang(languages, reinterpret_cast<const FcChar8*>("zh-cn")) == FcLangEqual &&
      FcPatternGetString(match, FC_FAMILY, 0, &name) == FcResultMatch) {
    family = reinterpret_cast<const char*>(name);
  }
  FcPatternDestroy(match);
  return family;
}

bool font_family_installed(const std::string& family) {
  FcPattern* pattern = FcPatternCreate();
  FcPatternAddString(pattern, FC_FAMILY, reinterpret_cast<const FcChar8*>(family.c_str()));
  FcObjectSet* members = FcObjectSetBuild(FC_FAMILY, nullptr);
  FcFontSet* fonts = FcFontList(nullptr, pattern, members);
  const bool installed = fonts != nullptr && fonts->nfont > 0;
  if (fonts != nullptr) FcFontSetDestroy(fonts);
  FcObjectSetDestroy(members);
  FcPatternDestroy(pattern);
  return installed;
}

std::optional<std::string> font_aliases_config(const std::string& system_config,
                                               const std::vector<std::string>& page_families,
                                               const std::string& family) {
  // Names that would need XML's escapes are too unusual to be worth them.
  const auto plain = [](const std::string& text) {
    return text.find_first_of("&<>\"") == std::string::npos;
  };
  if (!plain(system_config) || !plain(family) || !std::ranges::all_of(page_families, plain))
    return std::nullopt;
  std::string config =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE fontconfig SYSTEM "
      "\"urn:fontconfig:fonts.dtd\">\n<fontconfig>\n";
  config += "  <include ignore_missing=\"yes\">" + system_config + "</include>\n";
  // After the system's rules, so that their fallback families go as well; only
  // where the name is asked for first, so another name's fallbacks stay whole.
  for (const std::string& page_family : page_families) {
    config += "  <match target=\"pattern\"><test qual=\"first\" name=\"family\"><string>" + page_family +
              "</string></test><edit name=\"family\" mode=\"assign_replace\" binding=\"same\"><string>" +
              family + "</string></edit></match>\n";
  }
  config += "</fontconfig>\n";
  return config;
}

void prepare_renderer_environment(const fs::path& state_dir) {
  use_font_aliases(state_dir);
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
