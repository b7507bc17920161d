/*
 * Runs extraction jobs in a separate helper executable over a Unix socket pair, keeping one helper
 * per calling thread alive between jobs. A request is a kind byte, a 64-bit length and the input.
 * Answers are read as frames against a single deadline, using poll with non-blocking send and
 * recv. A timeout, broken frame or early end stops the helper through abandon or stop, so the next
 * call spawns a fresh one. A failure frame from the helper leaves it running. PDF jobs stream page
 * frames, and the pages received are kept even when the helper dies or time runs out.
 */
#include "evidence/extract_helper.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "core/malloc_tunables.hpp"
#include "evidence/extract_helper_wire.hpp"
#include "evidence/pdf_text.hpp"

// The process environment, copied and adjusted for the spawned helper in start.
extern char** environ;

namespace quorvellin::evidence {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Owns one helper child and the parent's end of its socket. pid_ and socket_ are -1 whenever no
// helper runs. helper_ is the path the running helper was started from.
class HelperProcess {
 public:
  // As a thread_local, this runs at thread exit and kills and reaps that thread's helper.
  ~HelperProcess() { stop(); }

  Result<std::string> run(HelperJob job, std::string_view input, std::chrono::milliseconds limit,
                          const std::filesystem::path& helper) {
    // A running helper is replaced when the caller names another executable, or when waitpid no
    // longer reports it as running, for example after an outside kill while idle.
    if (pid_ > 0 && (helper != helper_ || exited())) stop();
    // Started lazily, and a spawn failure is returned as this job's failure.
    if (pid_ <= 0) QV_CHECK(start(helper));
    // One deadline covers sending and every receive, so `limit` bounds the whole job rather than
    // each step.
    const auto deadline = SteadyClock::now() + limit;

    // A 9-byte header, matching the helper's read: for a 3-byte image the request is 'I', seven
    // zero bytes and 0x03, followed by the input.
    std::string request;
    request.push_back(static_cast<char>(job));
    put_u64(request, input.size());
    // After a partial send the stream position is unknown, so the helper is stopped rather than
    // reused.
    if (auto sent = send_all(request, deadline); !sent) return abandon(sent.error());
    if (auto sent = send_all(input, deadline); !sent) return abandon(sent.error());
    // PDF answers are many frames: a page count, the pages, then done or failed.
    if (job == HelperJob::PdfText) return receive_pdf_pages(deadline);

    auto answer = receive_frame(deadline);
    if (!answer) return abandon(answer.error());
    if (answer->kind == kHelperDone) return std::move(answer->body);
    // The helper reported its own failure on a complete frame, so the stream is still in step and
    // the helper is kept.
    if (answer->kind == kHelperFailed) return fail(std::move(answer->body));
    return abandon(std::string(kInvalidAnswer));
  }

 private:
  static constexpr std::string_view kInvalidAnswer = "文本提取进程的应答无效";

  struct Frame {
    char kind = 0;
    std::string body;
  };

  // The length is checked against kMaxHelperAnswer before the body is allocated, so a bogus header
  // cannot request gigabytes. Callers stop the helper on any error from here.
  Result<Frame> receive_frame(SteadyClock::time_point deadline) {
    unsigned char header[9];
    QV_CHECK(receive(header, sizeof header, deadline));
    const std::uint64_t length = get_u64(header + 1);
    if (length > kMaxHelperAnswer) return fail(std::string(kInvalidAnswer));
    Frame frame{static_cast<char>(header[0]), std::string(static_cast<std::size_t>(length), '\0')};
    QV_CHECK(receive(reinterpret_cast<unsigned char*>(frame.body.data()), frame.body.size(), deadline));
    return frame;
  }

  // The pages joined by form feeds, then marked. When the time runs out or
  // the helper ends after some pages arrived, those pages stand for the
  // document, a closing form feed standing for the pages not read.
  Result<std::string> receive_pdf_pages(SteadyClock::time_point deadline) {
    // count is the number of pages announced, pages the number of pages received, and received
    // their total bytes.
    std::string plain;
    std::size_t count = 0;
    std::size_t pages = 0;
    std::size_t received = 0;
    const auto read_so_far = [&]() {
      // With 10 pages announced and 3 received this gives "a\fb\fc\f". The same marking applies
      // when the helper finishes early, having stopped at its text limit.
      if (pages < count) plain.push_back('\f');
      return mark_pdf_text(plain);
    };
    while (true) {
      auto frame = receive_frame(deadline);
      // The cap is cumulative across page frames, and exceeding it is handled like a broken frame.
      if (frame && frame->kind == kHelperPage && received + frame->body.size() > kMaxHelperAnswer) {
        frame = fail(std::string(kInvalidAnswer));
      }
      if (!frame) {
        stop();
        // Without any page the error itself is returned; otherwise the partial text stands for the
        // document.
        if (pages == 0) return fail(std::move(frame).error());
        return read_so_far();
      }
      switch (frame->kind) {
        case kHelperPageCount:
          // A page count must carry exactly a 64-bit big-endian value.
          if (frame->body.size() != 8) return abandon(std::string(kInvalidAnswer));
          count = static_cast<std::size_t>(get_u64(reinterpret_cast<const unsigned char*>(frame->body.data())));
          break;
        case kHelperPage:
          if (pages++ > 0) plain.push_back('\f');
          plain += frame->body;
          received += frame->body.size();
          break;
        case kHelperDone:
          return read_so_far();
        case kHelperFailed:
          // A helper failure discards any pages already received, and the helper is kept.
          return fail(std::move(frame->body));
        default:
          return abandon(std::string(kInvalidAnswer));
      }
    }
  }

  // Both ends are close-on-exec. dup2 onto 0 and 1 gives the child copies without that flag, so
  // only the child end survives in the helper, and its stderr goes to /dev/null.
  Status start(const std::filesystem::path& helper) {
    int pair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) return fail(std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 0);
    posix_spawn_file_actions_adddup2(&actions, pair[1], 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

    // One thread per helper: the callers already run on several threads.
    // The web view's fixed heap threshold would slow recognition down.
    std::vector<std::string> env_text;
    // Copies the environment, dropping OMP_THREAD_LIMIT and filtering GLIBC_TUNABLES. The 15 is
    // the length of "GLIBC_TUNABLES=", and a tunables value that becomes empty drops the variable.
    for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
      const std::string_view text = *entry;
      if (text.starts_with("OMP_THREAD_LIMIT=")) continue;
      if (text.starts_with("GLIBC_TUNABLES=")) {
        const std::string kept = without_fixed_trim_threshold(text.substr(15));
        if (!kept.empty()) env_text.push_back("GLIBC_TUNABLES=" + kept);
        continue;
      }
      env_text.emplace_back(text);
    }
    env_text.emplace_back("OMP_THREAD_LIMIT=1");
    std::vector<char*> envp;
    // envp points into env_text's buffers, so env_text must stay unchanged until posix_spawn
    // returns.
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string program = helper.string();
    char* argv[] = {program.data(), nullptr};

    pid_t pid = 0;
    // posix_spawn does no PATH search, so a relative program path is resolved against the working
    // directory. The parent's copy of the child end is closed either way, so a dead helper shows
    // as end of stream.
    const int spawned = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pair[1]);
    if (spawned != 0) {
      ::close(pair[0]);
      return fail(std::string("文本提取进程无法启动：") + std::strerror(spawned));
    }
    // State is only set once the spawn succeeded.
    pid_ = pid;
    socket_ = pair[0];
    helper_ = helper;
    return {};
  }

  // A helper that died while idle (killed from outside) is replaced rather
  // than failing the next job.
  bool exited() {
    // With WNOHANG, 0 means still running, the pid means exited and now reaped (pid_ is cleared so
    // stop will not signal a reused pid), and -1 is an error; anything nonzero counts as exited.
    const pid_t done = ::waitpid(pid_, nullptr, WNOHANG);
    if (done == pid_) pid_ = -1;
    return done != 0;
  }

  void stop() {
    // Safe to repeat: closes the socket, then sends SIGKILL and waits for the exit, retrying on
    // EINTR so no zombie is left.
    if (socket_ >= 0) ::close(socket_);
    socket_ = -1;
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      while (::waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
      }
    }
    pid_ = -1;
  }

  // Used where the stream can no longer be trusted: the helper is stopped before the error is
  // returned.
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
      // The timeout is clamped to 1,000,000 ms to fit poll's int; a timeout of zero ready loops
      // back to the deadline check.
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
      // MSG_NOSIGNAL turns a closed peer into an error instead of SIGPIPE. EAGAIN after poll
      // simply polls again.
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
      // A zero-byte recv is the helper closing its end mid-frame.
      if (got == 0) return fail("文本提取进程意外结束");
      done += static_cast<std::size_t>(got);
    }
    return {};
  }

  pid_t pid_ = -1;
  int socket_ = -1;
  std::filesystem::path helper_;
};

}  // namespace

// Reads /proc/self/exe to find the running executable; if that fails, the bare name is returned.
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
  // One helper per thread, so its loaded engine is reused and jobs on different threads never
  // share a socket.
  thread_local HelperProcess process;
  return process.run(job, input, limit, helper);
}

}  // namespace quorvellin::evidence
