#pragma once
// The workspace's names and paths follow the shared UTF-8 text rules.
#include "core/unicode.hpp"

namespace quorvellin::workspace {
using unicode::append_utf8;
using unicode::is_valid_utf8;
using unicode::is_white_space;
using unicode::next_scalar;
using unicode::scalar_count;
using unicode::to_text_lossy;
using unicode::trim_white_space;
}  // namespace quorvellin::workspace
