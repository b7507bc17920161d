#pragma once
// What the build embeds in the executable (generated sources).
#include <cstddef>
#include <span>
#include <string_view>

namespace quorvellin::shell {

// The source-tree manifest: pretty-printed JSON text followed by a line feed.
std::string_view source_tree_manifest_text();

// One file of the built front end; `path` is relative, with "/" separators.
struct EmbeddedAsset {
  std::string_view path;
  std::string_view bytes;
};

// Sorted by path; empty when the front end was not built.
std::span<const EmbeddedAsset> embedded_assets();

// One " 'sha256-…'" policy source per embedded script (.js, .mjs), in table
// order; digested at build time so the start never reads the scripts.
std::string_view embedded_script_sources();

}  // namespace quorvellin::shell
