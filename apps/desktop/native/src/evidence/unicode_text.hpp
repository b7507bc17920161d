#pragma once
// The extractors and the search follow the shared UTF-8 text rules.
#include "core/unicode.hpp"

namespace quorvellin::evidence {
using unicode::is_valid_utf8;
using unicode::is_white_space;
using unicode::next_scalar;
using unicode::trim_white_space;
inline void append_scalar(std::string& out, char32_t c) { unicode::append_utf8(out, c); }
inline std::size_t count_scalars(std::string_view text) { return unicode::scalar_count(text); }
}  // namespace quorvellin::evidence
