#pragma once
// The arguments of a command as the headless host receives them: an empty
// body is {}, anything but a JSON object is refused. The text is checked and
// kept; no value is built from it, so a body costs little memory beyond
// itself whatever it holds (commands read their members from the text).
#include <string>
#include <string_view>

#include "core/object_text.hpp"
#include "core/result.hpp"

namespace quorvellin::app {

inline constexpr std::string_view kArgumentsNotObjectText = "the request body must be a JSON object";
inline constexpr std::string_view kArgumentsTooManyValuesText = "the request body holds too many values";

// Fails with the JSON reader's text, or kArgumentsNotObjectText.
Result<json::ObjectText> read_command_arguments(std::string body);

}  // namespace quorvellin::app
