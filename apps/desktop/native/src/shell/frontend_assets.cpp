/*
 * Serves the embedded front end from its path-sorted table with a binary search, mapping "/" to
 * index.html. When the table is empty, a placeholder index.html is served instead. Content types
 * come from an exact, case-sensitive extension match. Every response gets one of two security
 * policies: the page policy, built once from the configured policy plus the build's script
 * digests, or the fixed policy for the SILK worker script.
 */
#include "shell/frontend_assets.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <utility>

#include "shell/configuration.hpp"

namespace quorvellin::shell {
namespace {

constexpr std::string_view kPlaceholderPage =
    "<!doctype html>\n"
    "<html lang=\"zh-CN\">\n"
    "<head><meta charset=\"utf-8\"><title>澄栎</title></head>\n"
    "<body><h1>澄栎</h1><p>The front end has not been built yet: run <code>make build</code>.</p></body>\n"
    "</html>\n";

}  // namespace

std::string_view content_type_for(std::string_view path) {
  static constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kTypes{{
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".webp", "image/webp"},
      {".ico", "image/x-icon"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".ttf", "font/ttf"},
      {".wasm", "application/wasm"},
      {".txt", "text/plain; charset=utf-8"},
  }};
  // The extension is taken from the last dot, so "a.min.js" maps as ".js". A dot inside a
  // directory name, as in "v1.2/file", counts as none, and ".PNG" falls through to the generic
  // type.
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
    return "application/octet-stream";
  }
  const std::string_view extension = path.substr(dot);
  for (const auto& [suffix, type] : kTypes) {
    if (suffix == extension) return type;
  }
  return "application/octet-stream";
}

std::string_view page_security_policy() {
  // This static is initialised once, on the first call. The appended text starts with "; " to
  // extend the configured policy, and each digest source carries its own leading space.
  static const std::string policy = [] {
    std::string text(kContentSecurityPolicy);
    // The voice decoder of WeChat messages is WebAssembly, compiled in the page.
    text += "; script-src 'self' 'wasm-unsafe-eval'";
    text += embedded_script_sources();
    return text;
  }();
  return policy;
}

std::string_view security_policy_for(std::string_view request_path) {
  std::string_view path = request_path;
  while (path.starts_with('/')) path.remove_prefix(1);
  constexpr std::string_view kPrefix = "assets/silk-worker-";
  // "assets/silk-worker-abc.js" matches. "assets/silk-worker-x/y.js" does not, because a slash
  // after the prefix means a subdirectory.
  const bool worker = path.starts_with(kPrefix) && path.ends_with(".js") &&
                      path.find('/', kPrefix.size()) == std::string_view::npos;
  return worker ? kSilkWorkerSecurityPolicy : page_security_policy();
}

std::optional<ServedAsset> find_frontend_asset(std::string_view request_path) {
  std::string_view path = request_path;
  while (path.starts_with('/')) path.remove_prefix(1);
  // Leading slashes are stripped, so both "/" and "" resolve to index.html.
  if (path.empty()) path = "index.html";

  const auto assets = embedded_assets();
  // The binary search depends on the table being sorted by path in the same byte order as
  // string_view's operator<.
  const auto it = std::lower_bound(assets.begin(), assets.end(), path,
                                   [](const EmbeddedAsset& asset, std::string_view key) { return asset.path < key; });
  if (it != assets.end() && it->path == path) return ServedAsset{it->bytes, content_type_for(path)};
  // The placeholder is served only when no asset is embedded at all; a built front end without
  // index.html gives no match.
  if (assets.empty() && path == "index.html") return ServedAsset{kPlaceholderPage, content_type_for(path)};
  return std::nullopt;
}

}  // namespace quorvellin::shell
