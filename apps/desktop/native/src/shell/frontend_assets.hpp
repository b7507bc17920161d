#pragma once
// Lookup of the embedded front end's files, shared by the hosts that serve it.
#include <optional>
#include <string_view>

#include "shell/embedded.hpp"

namespace quorvellin::shell {

struct ServedAsset {
  std::string_view bytes;
  std::string_view content_type;
};

// The file for a request path ("/" is index.html). Until the front end is
// built, index.html is a small placeholder page.
std::optional<ServedAsset> find_frontend_asset(std::string_view request_path);

std::string_view content_type_for(std::string_view path);

// The policy every page is served under: the configured policy, then
// "script-src 'self' 'wasm-unsafe-eval'" with one 'sha256-…' source per
// embedded script (digested by the build step that embeds the table, so they
// always match it). Computed once.
std::string_view page_security_policy();

}  // namespace quorvellin::shell
