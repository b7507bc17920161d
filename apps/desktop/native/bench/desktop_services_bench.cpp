// Desktop services: (1) sync_scheduled_reminders of 1,000 far-future items
// through the dispatcher (new, then all preserved), against parsing the same
// request text; goal <= 3x. Resident memory after 200 syncs that retitle all
// items: at most 16 MiB above that after the first. (2) Verifying the
// minisign signature of a 200 MiB package against b2sum of the same file;
// goal <= 1.3x.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <cstring>
#include <thread>

#include "app/command_registry.hpp"
#include "core/minisign.hpp"
#include "core/record.hpp"
#include "shell/app_context.hpp"
#include "shell/dispatcher.hpp"
#include "support/ratio_reporter.hpp"

namespace {

using namespace quorvellin;

// Every request built by request_text holds this many reminders.
constexpr int kItems = 1000;
// A year from now: far enough that no timer fires during the run.
const std::int64_t kFarFuture = std::chrono::duration_cast<std::chrono::milliseconds>(
                                    std::chrono::system_clock::now().time_since_epoch()).count() +
                                365LL * 24 * 3600 * 1000;

// Builds the text of one sync request: enabled, with kItems reminders whose task ids are prefix
// plus 0..999, delivered at kFarFuture + i ms. For example, "even-" gives even-0 … even-999. A new
// prefix gives ids the registry lacks. The same prefix with a new title changes the same items.
std::string request_text(const std::string& prefix, const std::string& title) {
  json::Value items = json::Value::array();
  for (int i = 0; i < kItems; ++i) {
    items.push_back({{"taskId", prefix + std::to_string(i)}, {"studentId", "student-1"},
                     {"dueAt", "2028-01-01T08:00:00+08:00"}, {"deliveryAtUnixMs", kFarFuture + i},
                     {"title", title}, {"body", "周六上午复习导数，完成练习册第三章"}, {"sound", true}});
  }
  return json::dump({{"request", {{"enabled", true}, {"reminders", items}}}});
}

// One app context in validation mode whose emitted events are dropped, and a dispatcher over the
// full command table, built with 2 as its last argument.
struct Fixture {
  std::shared_ptr<shell::AppContext> app = std::make_shared<shell::AppContext>();
  std::unique_ptr<shell::Dispatcher> dispatcher;
  Fixture() {
    app->validation_mode = true;
    app->emit_event = [](std::string_view, std::string) {};
    dispatcher = std::make_unique<shell::Dispatcher>(app, app::build_command_table(), 2);
  }
  // dispatch answers through a callback. The callback fulfils a promise and this thread blocks on
  // its future, so each call returns only after the answer. An error answer throws and ends the
  // run.
  void sync(const std::string& text) {
    std::promise<Result<std::string>> promise;
    dispatcher->dispatch("sync_scheduled_reminders", json::parse(text).value(),
                         [&](Result<std::string> r) { promise.set_value(r); });
    const auto answer = promise.get_future().get();
    if (!answer) throw std::runtime_error("sync failed: " + answer.error());
  }
};

// A function-local static, so BM_SyncNew and BM_SyncPreserved share one dispatcher and its
// registered reminders. It is built on first use.
Fixture& fixture() {
  static Fixture f;
  return f;
}

// The baseline: only parsing the same request text. DoNotOptimize keeps the parsed value from
// being discarded.
void BM_ParseRequest(benchmark::State& state) {
  const std::string text = request_text("task-", "复习导数");
  for (auto _ : state) benchmark::DoNotOptimize(json::parse(text));
}

// Every round brings 1,000 task ids the registry has not seen.
void BM_SyncNew(benchmark::State& state) {
  const std::string texts[2] = {request_text("even-", "复习导数"), request_text("odd-", "复习导数")};
  int round = 0;
  // round++ % 2 alternates the texts: rounds 0, 2, 4 use even-, and rounds 1, 3 use odd-. Each
  // sync replaces the other set, so the even- ids are absent again when their turn comes.
  for (auto _ : state) fixture().sync(texts[round++ % 2]);
}

void BM_SyncPreserved(benchmark::State& state) {
  const std::string text = request_text("kept-", "复习导数");
  // One untimed sync registers the ids, so every timed sync finds all 1,000 unchanged.
  fixture().sync(text);
  for (auto _ : state) fixture().sync(text);
}

BENCHMARK(BM_ParseRequest)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SyncNew)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SyncPreserved)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

// The second field of /proc/self/statm is resident pages. It is multiplied by the page size and
// divided by 1 MiB, so 4,096 pages of 4,096 bytes give 16.0.
double resident_mib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0, resident = 0;
  statm >> pages >> resident;
  return static_cast<double>(resident) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Uses its own Fixture, not the shared one, so it starts with no reminders. The baseline is read
// after the first sync, which keeps one-time allocations out of the growth. The 200 syncs keep ids
// mem-0..mem-999 and change only the title.
void retitle_memory() {
  Fixture f;
  f.sync(request_text("mem-", "标题 0"));
  const double first = resident_mib();
  for (int i = 1; i <= 200; ++i) f.sync(request_text("mem-", "标题 " + std::to_string(i)));
  std::this_thread::sleep_for(std::chrono::milliseconds(200));  // cancelled timers are let go
  const double last = resident_mib();
  std::printf("resident after 200 retitling syncs: %.1f MiB, after the first %.1f MiB: +%.1f MiB (goal <= 16)\n",
              last, first, last - first);
}

// Wall time of one call, in seconds, on the steady clock.
template <class F>
double seconds_of(F&& run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void verify_package() {
  // The folder name carries the process id, so two runs at once do not share files.
  const auto dir = std::filesystem::temp_directory_path() / ("qv-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto package = dir / "package.tar.gz";
  {
    std::ofstream out(package, std::ios::binary);
    // A fixed seed gives the same 200 MiB each run, written 1 MiB at a time, with the block
    // refilled with fresh 64-bit words before each write.
    std::mt19937_64 random(42);
    std::string block(1 << 20, '\0');
    for (int mib = 0; mib < 200; ++mib) {
      for (std::size_t i = 0; i < block.size(); i += 8) {
        const auto v = random();
        std::memcpy(block.data() + i, &v, 8);
      }
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
  const std::string d = dir.string();
  // Generates a key pair with -W (no password, so no prompt) and writes a detached signature
  // p.minisig. Either step failing stops the benchmark with an exception.
  if (std::system(("/usr/bin/minisign -G -W -p " + d + "/k.pub -s " + d + "/k.sec >/dev/null && /usr/bin/minisign -S -s " +
                   d + "/k.sec -m " + package.string() + " -x " + d + "/p.minisig >/dev/null")
                      .c_str()) != 0) {
    throw std::runtime_error("minisign failed");
  }
  const auto read = [](const std::filesystem::path& p) {
    std::ifstream in(p);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  };
  const std::string key = read(dir / "k.pub");
  const std::string signature = read(dir / "p.minisig");
  double verify = 1e9, b2sum = 1e9;
  // Three rounds, each running b2sum and then verification, keep the fastest time of each side.
  for (int round = 0; round < 3; ++round) {
    b2sum = std::min(b2sum, seconds_of([&] {
                       if (std::system(("b2sum " + package.string() + " >/dev/null").c_str()) != 0)
                         throw std::runtime_error("b2sum failed");
                     }));
    verify = std::min(verify, seconds_of([&] {
                        if (!verify_minisign_file(key, signature, package)) throw std::runtime_error("not verified");
                      }));
  }
  quorvellin::bench::print_ratio("minisign verify / b2sum of 200 MiB (goal <= 1.3)", verify * 1e3, b2sum * 1e3);
  std::filesystem::remove_all(dir);
}

}  // namespace

// run_all runs the registered benchmarks first, and the ratio lines use their figures. The memory
// and package checks follow, outside the benchmark library's timing.
int main(int argc, char** argv) {
  auto& reporter = quorvellin::bench::run_all(argc, argv);
  quorvellin::bench::print_ratio("sync 1,000 new / parse (goal <= 3)", reporter.millis("BM_SyncNew"),
                                 reporter.millis("BM_ParseRequest"));
  quorvellin::bench::print_ratio("sync 1,000 preserved / parse (goal <= 3)", reporter.millis("BM_SyncPreserved"),
                                 reporter.millis("BM_ParseRequest"));
  retitle_memory();
  verify_package();
  return 0;
}
