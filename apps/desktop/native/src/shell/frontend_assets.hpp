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

// The SILK decoder's worker script (assets/silk-worker-*.js) is served under
// its own policy: its glue builds functions from text, which the page never
// allows. A dedicated worker takes the policy of its own response.
inline constexpr std::string_view kSilkWorkerSecurityPolicy =
    "default-src 'none'; script-src 'self' 'unsafe-eval' 'wasm-unsafe-eval'; connect-src 'self'";

// The policy for a served request path: the worker's for the decoder's worker
// script, the page's for everything else.
std::string_view security_policy_for(std::string_view request_path);

}  // namespace quorvellin::shell
