/*
 * Starts test executables as separate processes, with their standard streams on pipes, and
 * collects their output and exit status. make_env builds each child's environment from the
 * parent's, and spawn forks and execs with it. run_child and Child set up the pipes around spawn.
 * run_child feeds stdin and reads stdout and stderr all at once on threads, so no pipe fills up
 * and stalls the child, then reaps it. Child leaves the process running once its first stdout line
 * is read, and its destructor kills and reaps it if wait was never called.
 */
#include "support/child_process.hpp"

#include <fstream>
#include <sstream>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace quorvellin::testing {
namespace fs = std::filesystem;
namespace {

// Each step overwrites the earlier ones in the map: first the parent's variables, then the fixed
// HOME and XDG_CONFIG_HOME, then the overrides. A nullopt stays in the map but is skipped when the
// strings are built. The output comes out sorted by name.
std::vector<std::string> make_env(const ChildEnv& env) {
  std::map<std::string, std::optional<std::string>> vars;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const auto eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
  }
  vars["HOME"] = env.home.string();
  vars["XDG_CONFIG_HOME"] = (env.home / ".config").string();
  // Removed before the overrides are applied, so a test can still set it explicitly.
  vars.erase("QUORVELLIN_VALIDATION_APP_DATA_DIR");
  for (const auto& [name, value] : env.overrides) vars[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : vars) {
    if (value) out.push_back(name + "=" + *value);
  }
  return out;
}

pid_t spawn(const std::vector<std::string>& argv, const ChildEnv& env, int in_fd, int out_fd, int err_fd,
            const std::vector<int>& close_fds) {
  std::vector<std::string> env_text = make_env(env);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& e : env_text) envp.push_back(e.data());
  envp.push_back(nullptr);
  // The argument and environment arrays are built before fork, so the child only calls dup2, close
  // and execve.
  const pid_t pid = fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    // The pipe ends are O_CLOEXEC but the copies that dup2 makes on 0, 1 and 2 are not. The child
    // keeps its standard streams, and every original pipe end closes at exec.
    dup2(in_fd, STDIN_FILENO);
    dup2(out_fd, STDOUT_FILENO);
    dup2(err_fd, STDERR_FILENO);
    for (const int fd : close_fds) close(fd);
    execve(args[0], args.data(), envp.data());
    // Reached only if execve fails. 127 is the shell's code for a command that could not run.
    _exit(127);
  }
  return pid;
}

int exit_code_of(int status) {
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  // A child killed by a signal reports 128 plus the signal number, e.g. SIGKILL (9) gives 137.
  if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
  return -1;
}

std::string drain(int fd) {
  std::string text;
  char buffer[4096];
  for (;;) {
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    // Zero means end of file, which comes only once every write end is closed, the child's
    // included.
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  return text;
}

}  // namespace

TempDir::TempDir(const std::string& prefix) {
  std::string pattern = (fs::temp_directory_path() / (prefix + "XXXXXX")).string();
  // mkdtemp fills in the trailing XXXXXX in place, so pattern becomes the path of the new
  // directory.
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  std::error_code ec;
  // Owner permissions are added back first, so remove_all can enter folders a test made read-only.
  // Errors are ignored.
  fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(path_, ec);
}

std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

std::string binary(const std::string& name) { return std::string(QUORVELLIN_BINARY_DIR) + "/" + name; }

ChildResult run_child(const std::vector<std::string>& argv, const ChildEnv& env, const std::string& input) {
  int in[2], out[2], err[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  const pid_t pid = spawn(argv, env, in[0], out[1], err[1], {});
  // The parent closes the child's ends at once; otherwise drain would never see end of file on out
  // or err.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  std::thread writer([&] {
    size_t done = 0;
    while (done < input.size()) {
      const ssize_t n = write(in[1], input.data() + done, input.size() - done);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    // Closing the write end gives the child end of file on stdin. With empty input this happens
    // right away.
    close(in[1]);
  });
  ChildResult result;
  std::thread err_reader([&] { result.err = drain(err[0]); });
  result.out = drain(out[0]);
  err_reader.join();
  writer.join();
  close(out[0]);
  close(err[0]);
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  result.exit_code = exit_code_of(status);
  return result;
}

Child::Child(const std::vector<std::string>& argv, const ChildEnv& env) {
  int out[2], err[2];
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
  const int null_in = open("/dev/null", O_RDONLY | O_CLOEXEC);
  pid_ = spawn(argv, env, null_in, out[1], err[1], {});
  close(null_in);
  close(out[1]);
  close(err[1]);
  out_fd_ = out[0];
  err_fd_ = err[0];
  // The first line, or nothing if the child ends first (within 30 s).
  char c;
  pollfd pfd{out_fd_, POLLIN, 0};
  // Reads one byte at a time, so nothing after the first newline is consumed. Each poll waits up
  // to 30 s for the next byte, and the loop ends on a timeout, end of file or a newline.
  while (poll(&pfd, 1, 30000) > 0) {
    const ssize_t n = read(out_fd_, &c, 1);
    if (n <= 0 || c == '\n') break;
    first_line_ += c;
  }
}

Child::~Child() {
  if (!reaped_) {
    kill(pid_, SIGKILL);
    wait();
  }
  close(out_fd_);
  close(err_fd_);
}

void Child::signal(int number) { kill(pid_, number); }

// A child can be reaped only once. reaped_ records it, and the stored status answers later calls
// and lets the destructor skip the kill.
int Child::wait() {
  if (!reaped_) {
    while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  return exit_code_of(status_);
}

std::string Child::read_stderr() { return drain(err_fd_); }

}  // namespace quorvellin::testing
