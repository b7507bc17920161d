#pragma once
// Where the program keeps its data, validation mode, and the lock that keeps
// one process per data directory.
#include <filesystem>

#include "core/result.hpp"

namespace quorvellin::shell {

// True when the validation variable is present (even empty). Read anew at
// every call.
bool validation_mode();

// $XDG_CONFIG_HOME (else ~/.config) joined with the application identifier.
Result<std::filesystem::path> default_app_data_folder();

// Without the validation variable, `default_dir` unchanged; with it, the
// canonical validation directory after its checks.
Result<std::filesystem::path> validation_data_directory(const std::filesystem::path& default_dir);

// default_app_data_folder() passed through validation_data_directory().
Result<std::filesystem::path> app_data_directory();

// An exclusive lock on "quorvellin.lock" in the data directory, held while the
// object lives. The file is never deleted: the kernel drops the lock when the
// process ends in any way, so a killed process blocks nothing.
class DataDirectoryLock {
 public:
  static Result<DataDirectoryLock> acquire(const std::filesystem::path& data_dir);
  DataDirectoryLock(DataDirectoryLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  DataDirectoryLock& operator=(DataDirectoryLock&&) = delete;
  ~DataDirectoryLock();

 private:
  explicit DataDirectoryLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

}  // namespace quorvellin::shell
