#pragma once
// What the page may open: addresses in the user's default programs, and a
// file shown in the file manager. (The back end's own opening of workspace
// paths is opener.hpp.) In validation mode a test double stands in: nothing is
// opened, and each call is appended as one JSON line ({"action","target"})
// to the file the test variable names (when it names one).
#include <memory>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quorvellin::platform {

inline constexpr const char* kValidationPageOpenerLogVariable = "QUORVELLIN_TEST_PAGE_OPENER_LOG";

class PageOpener {
 public:
  virtual ~PageOpener() = default;
  // Only mailto:, tel:, http: and https: addresses.
  virtual Status open_url(std::string_view url) = 0;
  // An absolute path of an existing file or folder.
  virtual Status reveal(std::string_view path) = 0;

  static std::unique_ptr<PageOpener> create(bool validation_mode, const char* log_path);
};

// The checks both forms apply before anything is opened.
Status check_openable_url(std::string_view url);
Status check_revealable_path(std::string_view path);

}  // namespace quorvellin::platform
