// One import_local_evidence_batch of 10 files of 10 MiB (random bytes named
// .docx, so extraction stays cheap) through the dispatcher into a fresh
// student folder, median of 5, against the floor of `sha256sum` + `cp` +
// `sync` of the same files into a fresh folder (goal: at most 2 times the
// floor). Also prints the growth of the process's peak RSS during a batch
// (goal: at most 4 times the largest file).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "db/database.hpp"
#include "db/pool.hpp"
#include "shell/app_context.hpp"
#include "app/command_registry.hpp"
#include "shell/dispatcher.hpp"
#include "support/process_figures.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvellin;
using bench::median;
using bench::reset_peak;
using bench::status_kib;

// Ten files of 10u << 20 = 10,485,760 bytes each. Both the import and the floor run kRuns times.
constexpr int kFiles = 10;
constexpr std::size_t kFileBytes = 10u << 20;
constexpr int kRuns = 5;

double seconds_of(auto&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// One batch's wall time, and how far the peak resident size rose above the resident size just
// before it, in KiB.
struct Run {
  double seconds = 0;
  long peak_growth_kib = 0;
};

// Each run gets its own folder run-N: a new migrated database, a workspace-location.json pointing
// at ws, and the workspace w1 and student s1 rows that the request names. Nothing is shared
// between runs.
Run import_once(const fs::path& base, int run, const std::vector<std::string>& paths) {
  const fs::path dir = base / fmt::format("run-{}", run);
  auto app = std::make_shared<shell::AppContext>();
  app->data_dir = dir / "data";
  fs::create_directories(app->data_dir);
  fs::create_directories(dir / "ws");
  app->database = db::open_and_migrate_database(app->data_dir)->pool;
  std::ofstream(app->data_dir / "workspace-location.json")
      << nlohmann::json{{"rootPath", (dir / "ws").string()}, {"configuredAt", "1"}}.dump();
  (void)app->database->execute(
      "INSERT INTO workspaces (id, name, current_student_id, created_at, updated_at, payload_json) "
      "VALUES ('w1', 'W', 's1', 't', 't', '{}')");
  (void)app->database->execute(
      "INSERT INTO students (id, workspace_id, display_name, grade, created_at, updated_at, payload_json) "
      "VALUES ('s1', 'w1', '张三', '高一', 't', 't', '{}')");
  // The dispatcher is built with 4 as its last argument and works on a context of its own per run.
  shell::Dispatcher dispatcher(app, app::build_command_table(), 4);
  const nlohmann::json args = {
      {"request", {{"workspaceId", "w1"}, {"studentId", "s1"}, {"importedAt", "t"}, {"paths", paths}}}};

  Run result;
  // VmRSS is read before the peak is reset, so VmHWM afterwards measures the batch against that
  // starting point. For example, 80,000 KiB before and a peak of 120,000 KiB give a growth of
  // 40,000 KiB.
  const long before = status_kib("VmRSS");
  reset_peak();
  result.seconds = seconds_of([&] {
    std::promise<Result<std::string>> done;
    dispatcher.dispatch("import_local_evidence_batch", args, [&](Result<std::string> answer) { done.set_value(answer); });
    const auto answer = done.get_future().get();
    const auto value = answer ? nlohmann::json::parse(*answer) : nlohmann::json();
    // An error, or a count of imported files other than kFiles, ends the process with status 1, so
    // no median is built from a partial batch.
    if (!answer || value["imported"].size() != kFiles) {
      std::fprintf(stderr, "batch failed: %s\n", answer ? answer->c_str() : answer.error().c_str());
      std::exit(1);
    }
  });
  result.peak_growth_kib = status_kib("VmHWM") - before;
  return result;
}

}  // namespace

int main() {
  std::mt19937_64 random{std::random_device{}()};
  const fs::path base = fs::temp_directory_path() / fmt::format("quorvellin-evidence-bench-{:x}", random());
  fs::create_directories(base / "source");
  std::vector<std::string> paths;
  std::string bytes(kFileBytes, '\0');
  // One buffer is refilled with new random words for each file, so the ten files differ. Only its
  // first two bytes are set to "PK", the start of a zip file.
  for (int i = 0; i < kFiles; ++i) {
    for (std::size_t j = 0; j + 8 <= bytes.size(); j += 8) {
      const std::uint64_t word = random();
      std::memcpy(bytes.data() + j, &word, 8);
    }
    bytes[0] = 'P';
    bytes[1] = 'K';
    const fs::path path = base / "source" / fmt::format("资料-{}.docx", i);
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    paths.push_back(path.string());
  }
  // Frees the 10 MiB buffer before the imports, so it is not part of the resident memory they are
  // measured against.
  bytes.clear();
  bytes.shrink_to_fit();

  std::vector<double> imports;
  std::vector<long> growths;
  for (int run = 0; run < kRuns; ++run) {
    const Run r = import_once(base, run, paths);
    imports.push_back(r.seconds);
    growths.push_back(r.peak_growth_kib);
  }

  std::string sources;
  // Each path is single-quoted with a leading space, and the same list is given to both sha256sum
  // and cp.
  for (const auto& path : paths) sources += " '" + path + "'";
  std::vector<double> floors;
  for (int run = 0; run < kRuns; ++run) {
    const fs::path target = base / fmt::format("floor-{}", run);
    fs::create_directories(target);
    // The floor hashes every file, copies all of them into a new floor-N folder and flushes with
    // sync. A failure is printed, but its time is still recorded.
    const std::string command =
        fmt::format("sha256sum{} > /dev/null && cp{} '{}' && sync", sources, sources, target.string());
    floors.push_back(seconds_of([&] {
      if (std::system(command.c_str()) != 0) std::fprintf(stderr, "floor command failed\n");
    }));
  }
  fs::remove_all(base);

  const double import_median = median(imports);
  const double floor_median = median(floors);
  // Memory uses the worst run, not the median. For example, 40,960 KiB is 40.0 MiB, and 40,960 ×
  // 1,024 / 10,485,760 = 4.00 times one file.
  const long growth = *std::max_element(growths.begin(), growths.end());
  std::printf("import_local_evidence_batch of %d files of 10 MiB: median %.1f ms\n", kFiles, import_median * 1e3);
  std::printf("sha256sum + cp + sync of the same files:       median %.1f ms\n", floor_median * 1e3);
  std::printf("ratio import / floor: %.2f (goal: at most 2)\n", import_median / floor_median);
  std::printf("peak RSS growth during a batch: %.1f MiB = %.2f x the largest file (goal: at most 4)\n",
              growth / 1024.0, growth * 1024.0 / kFileBytes);
  return 0;
}
