#include "evidence/extract_helper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "evidence/image_text.hpp"
#include "evidence/pdf_text.hpp"

extern char** environ;

namespace quorvellin::evidence {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Answers are built through the 2 MiB text limit; anything far beyond it is
// not a helper talking.
constexpr std::uint64_t kMaxAnswer = 8ull * 1024 * 1024;
// Requests carry at most a 32 MiB file.
constexpr std::uint64_t kMaxRequest = 40ull * 1024 * 1024;
// The helper's address space; a decoding bomb fails inside it.
constexpr rlim_t kHelperMemory = 4ull * 1024 * 1024 * 1024;

void put_u64(std::string& out, std::uint64_t value) {
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xFF));
}

std::uint64_t get_u64(const unsigned char* p) {
  std::uint64_t value = 0;
  for (int i = 0; i < 8; ++i) value = (value << 8) | p[i];
  return value;
}

class HelperProcess {
 public:
  ~HelperProcess() { stop(); }

  Result<std::string> run(HelperJob job, std::string_view input, std::chrono::milliseconds limit,
                          const std::filesystem::path& helper) {
    if (pid_ > 0 && (helper != helper_ || exited())) stop();
    if (pid_ <= 0) QV_CHECK(start(helper));
    const auto deadline = SteadyClock::now() + limit;

    std::string request;
    request.push_back(static_cast<char>(job));
    put_u64(request, input.size());
    if (auto sent = send_all(request, deadline); !sent) return abandon(sent.error());
    if (auto sent = send_all(input, deadline); !sent) return abandon(sent.error());

    unsigned char header[9];
    if (auto got = receive(header, sizeof header, deadline); !got) return abandon(got.error());
    const std::uint64_t length = get_u64(header + 1);
    if ((header[0] != 'T' && header[0] != 'F') || length > kMaxAnswer) return abandon("文本提取进程的应答无效");
    std::string body(static_cast<std::size_t>(length), '\0');
    if (auto got = receive(reinterpret_cast<unsigned char*>(body.data()), body.size(), deadline); !got) {
      return abandon(got.error());
    }
    if (header[0] == 'F') return fail(std::move(body));
    return body;
  }

 private:
  Status start(const std::filesystem::path& helper) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail(std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // One thread per helper: the callers already run on several threads.
    std::vector<std::string> env_text;
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      if (std::strncmp(*entry, "OMP_THREAD_LIMIT=", 17) != 0) env_text.emplace_back(*entry);
    }
    env_text.emplace_back("OMP_THREAD_LIMIT=1");
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = helper.string();
    char* argv[] = {program.data(), nullptr};

    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (spawned != 0) {
      ::close(pair[0]);
      return fail(std::string("文本提取进程无法启动：") + std::strerror(spawned));
    }
    pid_ = pid;
    socket_ = pair[0];
    helper_ = helper;
    return {};
  }

  // A helper that died while idle (killed from outside) is replaced rather
  // than failing the next job.
  bool exited() {
    const pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
    if (done == pid_) pid_ = -1;
    return done != 0;
  }

  void stop() {
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }

  std::unexpected<std::string> abandon(std::string text) {
    stop();
    return fail(std::move(text));
  }

  // Waits for the socket until the deadline; fails with the reason.
  Status wait_for(short events, SteadyClock::time_point deadline) {
    while (true) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - SteadyClock::now());
      if (left.count() <= 0) return fail("文本提取超时");
      pollfd entry{socket_, events, 0};
      const int ready = ::poll(&entry, 1, static_cast<int>(std::min<long long>(left.count(), 1'000'000)));
      if (ready < 0) {
        if (errno == EINTR) continue;
        return fail(std::strerror(errno));
      }
      if (ready > 0) return {};
    }
  }

  Status send_all(std::string_view data, SteadyClock::time_point deadline) {
    std::size_t done = 0;
    while (done < data.size()) {
      QV_CHECK(wait_for(POLLOUT, deadline));
      const ssize_t sent = ::send(socket_, data.data() + done, data.size() - done, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return fail("文本提取进程意外结束");
      }
      done += static_cast<std::size_t>(sent);
    }
    return {};
  }

  Status receive(unsigned char* out, std::size_t size, SteadyClock::time_point deadline) {
    std::size_t done = 0;
    while (done < size) {
      QV_CHECK(wait_for(POLLIN, deadline));
      const ssize_t got = ::recv(socket_, out + done, size - done, MSG_DONTWAIT);
      if (got < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        return fail("文本提取进程意外结束");
      }
      if (got == 0) return fail("文本提取进程意外结束");
      done += static_cast<std::size_t>(got);
    }
    return {};
  }

  pid_t pid_ = -1;
  int socket_ = -1;
  std::filesystem::path helper_;
};

bool read_exact(int fd, char* out, std::size_t size) {
  std::size_t done = 0;
  while (done < size) {
    const ssize_t got = ::read(fd, out + done, size - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, std::string_view data) {
  std::size_t done = 0;
  while (done < data.size()) {
    const ssize_t put = ::write(fd, data.data() + done, data.size() - done);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    done += static_cast<std::size_t>(put);
  }
  return true;
}

Result<std::string> do_job(HelperJob job, std::string_view input) {
  if (job == HelperJob::PdfText) {
    const auto plain = pdf_plain_text(input);
    return plain ? mark_pdf_text(*plain) : plain;
  }
  const auto recognized = recognize_image_bytes(input);
  return recognized ? mark_recognized_text(*recognized) : recognized;
}

}  // namespace

std::filesystem::path default_helper_path() {
  std::error_code error;
  const auto self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return "quorvellin-extract";
  const auto beside = self.parent_path() / "quorvellin-extract";
  if (std::filesystem::exists(beside, error)) return beside;
  return self.parent_path().parent_path() / "quorvellin-extract";
}

Result<std::string> run_helper_job(HelperJob job, std::string_view input, std::chrono::milliseconds limit,
                                   const std::filesystem::path& helper) {
  thread_local HelperProcess process;
  return process.run(job, input, limit, helper);
}

int serve_helper_jobs() {
  // End with the thread that started us, and never leave a core file of a
  // hostile document behind.
  ::prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (::getppid() == 1) return 0;
  const rlimit no_core{0, 0};
  ::setrlimit(RLIMIT_CORE, &no_core);
  const rlimit memory{kHelperMemory, kHelperMemory};
  ::setrlimit(RLIMIT_AS, &memory);

  while (true) {
    char header[9];
    if (!read_exact(0, header, sizeof header)) return 0;
    const std::uint64_t length = get_u64(reinterpret_cast<unsigned char*>(header + 1));
    const char kind = header[0];
    if ((kind != 'P' && kind != 'I') || length > kMaxRequest) return 2;
    std::string input(static_cast<std::size_t>(length), '\0');
    if (!read_exact(0, input.data(), input.size())) return 0;
    const auto result = do_job(static_cast<HelperJob>(kind), input);
    std::string answer;
    answer.push_back(result ? 'T' : 'F');
    const std::string& text = result ? *result : result.error();
    put_u64(answer, text.size());
    answer += text;
    if (!write_all(1, answer)) return 0;
  }
}

}  // namespace quorvellin::evidence
