#pragma once
// Desktop notifications (libnotify). In validation mode a test double stands
// in: nothing is shown, and each notification is appended as one JSON line to
// the file the test variable names (when it names one).
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quorvellin::platform {

inline constexpr const char* kValidationNotificationLogVariable = "QUORVELLIN_TEST_NOTIFICATION_LOG";

class Notifier {
 public:
  virtual ~Notifier() = default;
  // "granted" when notifications can be shown, else "denied".
  virtual std::string permission() = 0;
  // The body is plain text (escaped before the server reads it as markup).
  // `sound` asks for the theme's message sound; false asks for silence.
  virtual Status show(std::string_view title, std::string_view body, bool sound = false) = 0;

  // `log_path` is read only in validation mode.
  static std::unique_ptr<Notifier> create(bool validation_mode, const char* log_path);
};

// Appends one compact JSON line to a file (the validation doubles' record).
Status append_json_line(const std::string& path, const std::string& line);

}  // namespace quorvellin::platform
