/*
 * Words an error number by the generic category's message, with " (os error N)" appended when
 * asked; codes of other categories keep their own message.
 */
#include "core/os_error.hpp"

#include <fmt/format.h>

namespace quorvellin {

std::string os_error_text(int code, OsErrorText form) {
  std::string text = std::generic_category().message(code);
  if (form == OsErrorText::MessageWithCode) text += fmt::format(" (os error {})", code);
  return text;
}

std::string os_error_text(const std::error_code& error, OsErrorText form) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return os_error_text(error.value(), form);
  }
  return error.message();
}

}  // namespace quorvellin
