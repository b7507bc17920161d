// libFuzzer target for the workspace path rule (relative paths, grants) and
// the search term splitter. A normalised path must pass the rule again
// (unchanged unless it ends in white space) and never hold a "." or ".."
// segment.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/unicode.hpp"
#include "workspace/path_rule.hpp"
#include "workspace_index/search.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace workspace = quorvellin::workspace;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (const auto relative = workspace::validate_relative_path(text)) {
    // The rule trims the whole text before it splits, so a last segment that
    // ends in white space (before a trailing separator) loses it when the
    // normalised form is read again, and may then be refused ("." left
    // alone); any other normalised path reads as itself.
    if (quorvellin::unicode::trim_white_space(*relative) == *relative) {
      const auto again = workspace::validate_relative_path(*relative);
      if (!again || *again != *relative) __builtin_trap();
    }
    const std::string wrapped = "/" + *relative + "/";
    if (wrapped.find("/./") != std::string::npos || wrapped.find("/../") != std::string::npos) __builtin_trap();
  }
  // The text as a list of grant names, split at line feeds.
  std::vector<std::string> names;
  for (std::size_t start = 0; start <= text.size();) {
    const auto end = std::min(text.find('\n', start), text.size());
    names.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  if (const auto grants = workspace::resolve_directory_grants(names); grants && *grants) {
    (void)workspace::is_in_granted_directory(text, **grants);
  }
  for (const std::string& term : quorvellin::workspace_index::split_search_terms(text)) {
    if (term.empty()) __builtin_trap();
  }
  return 0;
}
