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
#include "evidence/extracted_text.hpp"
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

bool write_frame(char kind, std::string_view body) {
  std::string header(1, kind);
  put_u64(header, body.size());
  return write_all(1, header) && write_all(1, body);
}

bool serve_image_job(std::string_view input) {
  const auto recognized = recognize_image_bytes(input);
  const auto marked = recognized ? mark_recognized_text(*recognized) : recognized;
  return marked ? write_frame(kHelperDone, *marked) : write_frame(kHelperFailed, marked.error());
}

// Page by page, so that what was read stands when a later page runs out of
// time or ends the helper. Reading stops once the pages hold all the text the
// index keeps, or as much as one answer may carry.
bool serve_pdf_job(std::string_view input) {
  bool written = true;
  std::size_t kept = 0;
  std::size_t sent = 0;
  const Status read = read_pdf_pages(
      input,
      [&](std::size_t count) {
        std::string body;
        put_u64(body, count);
        written = write_frame(kHelperPageCount, body);
      },
      [&](std::string_view page) {
        if (!written || sent + page.size() > kMaxHelperAnswer) return false;
        written = write_frame(kHelperPage, page);
        sent += page.size();
        kept += kept_text_bytes(page);
        return written && kept < kExtractedTextLimit;
      });
  if (!written) return false;
  return read ? write_frame(kHelperDone, {}) : write_frame(kHelperFailed, read.error());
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
    const bool answered = kind == static_cast<char>(HelperJob::PdfText) ? serve_pdf_job(input) : serve_image_job(input);
    if (!answered) return 0;
  }
}

}  // namespace quorvellin::evidence
