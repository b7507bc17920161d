// The helper process's side of extraction: the document and image libraries
// are linked only into quorvellin-extract (and the tests), so the window
// program neither loads them nor pays for their relocations at start.
#include "evidence/extract_helper.hpp"

#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include "evidence/extract_helper_wire.hpp"
#include "evidence/image_text.hpp"
#include "evidence/pdf_text.hpp"

namespace quorvellin::evidence {
namespace {

// The helper's address space; a decoding bomb fails inside it.
constexpr rlim_t kHelperMemory = 4ull * 1024 * 1024 * 1024;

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
    if ((kind != 'P' && kind != 'I') || length > kMaxHelperRequest) return 2;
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
