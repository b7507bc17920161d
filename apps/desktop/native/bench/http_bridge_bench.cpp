// A 32 MiB body from a loopback server, read through the HTTP bridge the way
// the page's `http.read` calls take it (one read after the other, each piece
// base64-encoded as its answer carries it), against the same body downloaded
// with plain libcurl into memory. Prints the ratio and the bridge's pieces.
#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <benchmark/benchmark.h>
#include <httplib.h>

#include "core/base64.hpp"
#include "platform/http_bridge.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace quorvellin;
using namespace quorvellin::platform;

// 32 << 20 is 33,554,432 bytes. Both benchmarks compare what they received against this count, so
// a short body ends the program instead of producing a fast time.
constexpr std::size_t kBodyBytes = 32u << 20;
// The server hands the body out in pieces of this size, as a service streaming
// a reply would.
constexpr std::size_t kServerPiece = 64u << 10;

// Runs an httplib server on its own thread over one in-memory body. The constructor returns only
// once the server reports running, so the first request cannot arrive before the listen starts.
class LoopbackServer {
 public:
  LoopbackServer() : body_(kBodyBytes, 'q') {
    server_.Get("/body", [this](const httplib::Request&, httplib::Response& response) {
      response.set_content_provider(body_.size(), "application/octet-stream",
                                    [this](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                                      // httplib keeps calling the provider at the next offset
                                      // until the whole length is written. Because each call
                                      // writes at most 64 KiB, the 32 MiB body leaves in at least
                                      // 512 writes.
                                      return sink.write(body_.data() + offset, std::min(length, kServerPiece));
                                    });
    });
    // Binding to any free loopback port before listening lets origin() report the real port at
    // once.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() comes before join() because listen_after_bind only returns after the server is stopped;
  // without it the join would block.
  ~LoopbackServer() {
    server_.stop();
    thread_.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string body_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

// A function-local static, so the server starts on first use and both benchmarks share one
// instance and one port until exit.
LoopbackServer& server() {
  static LoopbackServer instance;
  return instance;
}

[[noreturn]] void die(const char* text) {
  std::fprintf(stderr, "http_bridge_bench: %s\n", text);
  std::exit(1);
}

// libcurl write callback. Returning the full size * count tells libcurl every byte was taken; any
// other value aborts the transfer.
std::size_t append(char* data, std::size_t size, std::size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

void BM_PlainLibcurl(benchmark::State& state) {
  const std::string url = server().origin() + "/body";
  for (auto _ : state) {
    std::string body;
    // Reserving the whole body keeps reallocation out of the timed download.
    body.reserve(kBodyBytes);
    CURL* curl = curl_easy_init();
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, append);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &body);
    if (curl_easy_perform(curl) != CURLE_OK || body.size() != kBodyBytes) die("plain download failed");
    curl_easy_cleanup(curl);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
}

void BM_BridgeRead(benchmark::State& state) {
  // The bridge's allow list is built with the loopback origin that both URLs use.
  HttpBridge bridge(HttpAllowList::standard(true, server().origin()));
  const std::string url = server().origin() + "/body";
  std::size_t pieces = 0;
  for (auto _ : state) {
    const auto id = bridge.fetch({"GET", url, {}, ""});
    // A request id alone is not enough; its response must also be available before the first read.
    if (!id || !bridge.response(*id)) die("bridge request failed");
    std::size_t received = 0;
    for (;;) {
      auto chunk = bridge.read(*id);
      if (!chunk) die("bridge read failed");
      // The final piece only signals the end; its bytes are neither counted nor encoded.
      if (chunk->done) break;
      received += chunk->bytes.size();
      // Each piece is base64-encoded as the page's answer would carry it. DoNotOptimize keeps the
      // encoding from being optimised away.
      benchmark::DoNotOptimize(base64_encode(chunk->bytes));
      ++pieces;
    }
    if (received != kBodyBytes) die("bridge body incomplete");
  }
  // pieces grows across every iteration of the state, so dividing by the iteration count gives the
  // pieces per download.
  state.counters["pieces"] = benchmark::Counter(static_cast<double>(pieces) / static_cast<double>(state.iterations()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBodyBytes));
}

// Wall time is used because the server works on another thread, and this thread's CPU time would
// miss that work.
BENCHMARK(BM_PlainLibcurl)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_BridgeRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  // curl_global_init must run before any benchmark calls curl_easy_init.
  curl_global_init(CURL_GLOBAL_DEFAULT);
  auto& reporter = quorvellin::bench::run_all(argc, argv);
  quorvellin::bench::print_ratio("bridge read (with base64 answers) / plain libcurl", reporter.millis("BM_BridgeRead"),
                                 reporter.millis("BM_PlainLibcurl"));
  return 0;
}
