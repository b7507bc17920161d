#pragma once
// Runs the program's executables as black boxes, with a private HOME and XDG
// folders so no test reads or writes the real user's data.
#include <sys/types.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace quorvellin::testing {

// A fresh directory under the system temporary directory, removed on scope exit.
class TempDir {
 public:
  explicit TempDir(const std::string& prefix = "quorvellin-test-");
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The whole file's bytes ("" when it cannot be read).
std::string read_file(const std::filesystem::path& path);

// Environment of a child: the parent's, with HOME and XDG_CONFIG_HOME moved
// into `home`, the validation variable removed, then `overrides` applied
// (a nullopt value removes the variable).
struct ChildEnv {
  std::filesystem::path home;
  std::map<std::string, std::optional<std::string>> overrides;
};

struct ChildResult {
  int exit_code = -1;  // 128 + signal when killed
  std::string out;
  std::string err;
};

std::string binary(const std::string& name);  // build/native/<name>

ChildResult run_child(const std::vector<std::string>& argv, const ChildEnv& env, const std::string& input = "");

// A long-running child whose first stdout line has been read.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const ChildEnv& env);
  ~Child();  // SIGKILL if still running
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  const std::string& first_line() const { return first_line_; }
  pid_t pid() const { return pid_; }
  void signal(int number);
  int wait();  // exit code, or 128 + signal
  std::string read_stderr();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::string first_line_;
  bool reaped_ = false;
  int status_ = 0;
};

}  // namespace quorvellin::testing
