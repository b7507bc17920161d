#pragma once
// The arguments of a command as the headless host receives them: an empty
// body is {}, anything but a JSON object is refused. The text is checked
// before any value is built, so a body that is no object (a list of millions
// of numbers, say) costs no memory beyond itself.
#include <string_view>

#include "core/record.hpp"
#include "core/result.hpp"

namespace quorvellin::app {

inline constexpr std::string_view kArgumentsNotObjectText = "the request body must be a JSON object";

// Fails with the JSON reader's text, or kArgumentsNotObjectText.
Result<json::Value> read_command_arguments(std::string_view body);

}  // namespace quorvellin::app
