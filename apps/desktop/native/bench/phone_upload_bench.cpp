// 20 phone uploads of an 8 MiB PNG-signature image, each to a fresh session
// server bound to 127.0.0.1: median time from sending the body to the 201
// (decrypt, hash, publish with flush, row), against the floor of
// `sha256sum` + `cp` + `sync` of the same file (goal: at most 2 times the
// floor). Also prints the growth of the process's peak RSS during one
// upload (goal: at most 4 times the envelope).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/helpers.hpp"
#include "db/database.hpp"
#include "db/pool.hpp"
#include "phone_upload/envelope.hpp"
#include "phone_upload/server.hpp"
#include "phone_upload/session.hpp"
#include "support/process_figures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvellin;
using bench::median;
using bench::reset_peak;
using bench::status_kib;
using namespace quorvellin::phone_upload;

// Each of the 20 runs uploads to its own server with a new key and image; the median of these 20
// times is what gets reported.
constexpr int kRuns = 20;
constexpr std::size_t kImageBytes = 8u << 20;

[[noreturn]] void die(const std::string& text) {
  std::fprintf(stderr, "phone_upload_bench: %s\n", text.c_str());
  std::exit(1);
}

// Sends one POST straight from `body` (no client-side copy) and answers the
// status line, timing from the first byte sent to the answer.
std::string post(int port, const std::string& path, const std::string& body, double& seconds) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) die("connect failed");
  const std::string head = fmt::format(
      "POST {} HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/octet-stream\r\nContent-Length: {}\r\n"
      "Connection: close\r\n\r\n",
      path, body.size());
  const auto start = std::chrono::steady_clock::now();
  for (const std::string* part : {&head, &body}) {
    std::size_t sent = 0;
    while (sent < part->size()) {
      // MSG_NOSIGNAL turns a peer that has closed into a send error, instead of a SIGPIPE that
      // would end the process.
      const ssize_t n = ::send(fd, part->data() + sent, part->size() - sent, MSG_NOSIGNAL);
      if (n <= 0) die("send failed");
      sent += static_cast<std::size_t>(n);
    }
  }
  std::string answer(256, '\0');
  // A single recv of up to 256 bytes is enough, because only the status line is kept. The timer
  // stops when that first read returns.
  const ssize_t n = ::recv(fd, answer.data(), answer.size(), 0);
  seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  ::close(fd);
  // A failed or empty read leaves an empty status, which the caller treats as a failed upload.
  answer.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return answer.substr(0, answer.find("\r\n"));
}

}  // namespace

int main() {
  std::mt19937_64 random{std::random_device{}()};
  const fs::path base = fs::temp_directory_path() / fmt::format("quorvellin-phone-bench-{:x}", random());
  fs::create_directories(base / "data");
  auto database = db::open_and_migrate_database(base / "data");
  if (!database) die(database.error());
  // The two inserted rows are the workspace w1 and student s1 that every session below names.
  // Their results are ignored.
  const auto pool = database->pool;
  (void)pool->execute(
      "INSERT INTO workspaces (id, name, current_student_id, created_at, updated_at, payload_json) "
      "VALUES ('w1', 'W', 's1', 't', 't', '{}')");
  (void)pool->execute(
      "INSERT INTO students (id, workspace_id, display_name, grade, created_at, updated_at, payload_json) "
      "VALUES ('s1', 'w1', '张三', '高一', 't', 't', '{}')");

  std::string image(kImageBytes, '\0');
  // The nonce is the same in every run, while the session key is drawn anew for each run.
  const std::string nonce(12, '\x05');
  std::vector<double> uploads;
  std::vector<long> growths;
  std::size_t envelope_bytes = 0;
  for (int run = 0; run < kRuns; ++run) {
    // A new image each run, so every upload writes a new file.
    for (std::size_t j = 0; j + 8 <= image.size(); j += 8) {
      const std::uint64_t word = random();
      std::memcpy(image.data() + j, &word, 8);
    }
    // The PNG signature is then stamped over the first eight bytes.
    std::memcpy(image.data(), "\x89PNG\r\n\x1a\n", 8);
    SessionKey key;
    for (auto& byte : key) byte = static_cast<unsigned char>(random());
    const std::string token = fmt::format("token-{}", run);
    auto state = std::make_shared<PhoneUploadSessionState>();
    // The session state holds only the SHA-256 of the token, while the URL carries the token
    // itself.
    state->token_digest = sha256_hex(token);
    state->workspace_id = "w1";
    state->student_id = "s1";
    state->student_directory = base / "ws" / "张三";
    state->deadline = std::chrono::steady_clock::now() + kSessionLifetime;
    state->database = pool;
    state->session_key = key;
    // Each run binds its own server on loopback and stops it at the end of the run.
    auto server = UploadServer::bind("127.0.0.1", state, {});
    if (!server) die(server.error());
    (*server)->start();
    auto envelope = seal_upload_envelope(
        key, nonce, upload_plaintext(R"({"displayName":"题目.png","mediaType":"image/png"})", image));
    if (!envelope) die(envelope.error());
    envelope_bytes = envelope->size();

    // VmRSS is read before the peak is reset, so VmHWM minus this value is the growth during the
    // upload alone, in KiB.
    const long before = status_kib("VmRSS");
    reset_peak();
    double seconds = 0;
    const std::string status = post((*server)->port(), "/u/" + token + "/upload", *envelope, seconds);
    growths.push_back(status_kib("VmHWM") - before);
    if (status != "HTTP/1.1 201 Created") die("upload answered " + status);
    uploads.push_back(seconds);
    (*server)->stop();
  }

  const fs::path source = base / "image.png";
  // The floor hashes and copies the last run's image, so it works on the same 8 MiB of bytes.
  std::ofstream(source, std::ios::binary).write(image.data(), static_cast<std::streamsize>(image.size()));
  std::vector<double> floors;
  for (int run = 0; run < kRuns; ++run) {
    // Each floor run writes a new target name, so cp never overwrites an earlier copy.
    const fs::path target = base / fmt::format("floor-{}.png", run);
    const std::string command =
        fmt::format("sha256sum '{}' > /dev/null && cp '{}' '{}' && sync", source.string(), source.string(), target.string());
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.c_str()) != 0) die("floor command failed");
    floors.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  // The scratch directory is removed before the figures print, so a failed printf leaves nothing
  // behind.
  fs::remove_all(base);

  const double upload_median = median(uploads);
  const double floor_median = median(floors);
  // The memory figure is the worst run, not the median.
  const long growth = *std::max_element(growths.begin(), growths.end());
  std::printf("phone upload of an 8 MiB image, body sent to 201: median %.1f ms\n", upload_median * 1e3);
  std::printf("sha256sum + cp + sync of the same file:          median %.1f ms\n", floor_median * 1e3);
  std::printf("ratio upload / floor: %.2f (goal: at most 2)\n", upload_median / floor_median);
  // growth is in KiB. Example: 32,768 KiB is 32.0 MiB, and 32,768 * 1024 bytes over an envelope of
  // about 8.4 MB is about 4.
  std::printf("peak RSS growth during one upload: %.1f MiB = %.2f x the envelope (goal: at most 4)\n",
              growth / 1024.0, growth * 1024.0 / static_cast<double>(envelope_bytes));
  return 0;
}
