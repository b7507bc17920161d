#pragma once
// The wording of an operating-system error that reaches the family. Most
// commands show the system's message alone; the exports show it with its
// code, so that a report of a failed save names the exact error.
#include <string>
#include <system_error>

namespace quorvellin {

enum class OsErrorText {
  Message,          // "Is a directory"
  MessageWithCode,  // "Is a directory (os error 21)"
};

// The text of the error number `code` in the given form.
std::string os_error_text(int code, OsErrorText form);

// The same for an error code of the standard library: a system or generic
// error is worded by its number, any other by its own message.
std::string os_error_text(const std::error_code& error, OsErrorText form);

}  // namespace quorvellin
