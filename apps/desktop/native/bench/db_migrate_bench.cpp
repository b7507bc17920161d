// Opening and migrating a new database, against the sqlite3 command-line
// shell applying the same scripts to a new file. Prints both medians and their
// ratio (goal: at most 1.3).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>

#include <fmt/format.h>

#include "db/database.hpp"
#include "db/migrations.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvellin;

// Makes a new folder under the system temp directory, named from a 64-bit number in hex. The
// generator is static and seeded once from random_device, so successive calls draw different names
// from one sequence.
fs::path fresh_directory() {
  static std::mt19937_64 random{std::random_device{}()};
  auto path = fs::temp_directory_path() / fmt::format("quorvellin-db-bench-{:x}", random());
  fs::create_directories(path);
  return path;
}

// Only open_and_migrate_database on an empty folder is timed; making and removing the folder are
// paused out. On the first failure the error is recorded and the loop stops, so this benchmark
// then has no median for the closing ratio.
void BM_OpenAndMigrate(benchmark::State& state) {
  for (auto _ : state) {
    state.PauseTiming();
    const auto dir = fresh_directory();
    state.ResumeTiming();
    auto opened = db::open_and_migrate_database(dir);
    if (!opened) {
      state.SkipWithError(opened.error().c_str());
      break;
    }
    // Resetting the pool here, inside the timed region, counts closing the database, as the
    // shell's time includes its exit. It also has to come before remove_all deletes the files.
    opened->pool.reset();
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
}

// All migration scripts are joined once into all.sql, outside the loop, so each timed iteration
// pays only for one shell run that applies them to a new file.
void BM_SqliteShell(benchmark::State& state) {
  const auto scripts_dir = fresh_directory();
  const auto all_scripts = scripts_dir / "all.sql";
  {
    std::ofstream out(all_scripts, std::ios::binary);
    for (const auto& migration : db::migrations()) out << migration.script;
  }
  for (auto _ : state) {
    state.PauseTiming();
    const auto dir = fresh_directory();
    const auto command = fmt::format("sqlite3 '{}' < '{}'", (dir / "quorvellin.db").string(), all_scripts.string());
    state.ResumeTiming();
    // A non-zero status covers both a missing sqlite3 and a script that fails.
    if (std::system(command.c_str()) != 0) {
      state.SkipWithError("the sqlite3 shell is missing or failed");
      break;
    }
    state.PauseTiming();
    fs::remove_all(dir);
    state.ResumeTiming();
  }
  fs::remove_all(scripts_dir);
}

// Each repetition runs three iterations, five times. ReportAggregatesOnly keeps only the aggregate
// rows, and MedianReporter reads its figure from those rows.
BENCHMARK(BM_OpenAndMigrate)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_SqliteShell)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);

// Keeps the median of each benchmark for the closing line.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  // Keeps the median of each benchmark without an error, keyed by function name and in the
  // benchmark's unit (milliseconds here). It then hands the runs on so the usual console table
  // still prints.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs) {
      if (run.aggregate_name == "median" && !run.error_occurred) {
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  const auto ours = reporter.medians.find("BM_OpenAndMigrate");
  const auto shell = reporter.medians.find("BM_SqliteShell");
  // The closing lines print only when both medians exist and the shell's is above zero. A filter
  // or a skipped benchmark prints nothing, and there is no division by zero.
  if (ours != reporter.medians.end() && shell != reporter.medians.end() && shell->second > 0) {
    std::printf("open_and_migrate_database median: %.2f ms\n", ours->second);
    std::printf("sqlite3 shell, same scripts, median: %.2f ms\n", shell->second);
    std::printf("ratio: %.2f (goal <= 1.3)\n", ours->second / shell->second);
  }
  return 0;
}
