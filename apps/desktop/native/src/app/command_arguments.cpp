/*
 * Reads a command's argument body into checked JSON object text.
 */
#include "app/command_arguments.hpp"

namespace quorvellin::app {

Result<json::ObjectText> read_command_arguments(std::string body) {
  return json::ObjectText::read(std::move(body), kArgumentsNotObjectText);
}

}  // namespace quorvellin::app
