#pragma once
// The interactive lesson document's contract: version "1" (steps with card
// labels) or version "2" (scenes with one visual each), both with one to three
// checkpoints. The check is strict and only reads the value: the first broken
// rule answers its English text ("interactive lesson …"), and a document that
// passes is embedded exactly as received.
#include "core/record.hpp"
#include "core/result.hpp"

namespace quorvellin::exports {

Status validate_interactive_lesson(const json::Value& lesson);

}  // namespace quorvellin::exports
