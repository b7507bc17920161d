// The file index and search over a student folder of 10,000 files:
//   refresh of an unchanged folder (goal: median at most 200 ms),
//   first index of the same folder (every refresh until all files are in),
//   a two-term search including its refresh, against `grep -rl` for the same
//   two terms over the same folder (goal: at most 4 times grep's time).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "db/database.hpp"
#include "db/pool.hpp"
#include "shell/app_context.hpp"
#include "workspace_index/file_index.hpp"
#include "workspace_index/search.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvellin;

constexpr int kFiles = 10'000;

// A temporary workspace root "ws" holding the student folder "张三", plus a data folder with the
// migrated database and a workspace-location.json that points at the root.
struct Setup {
  fs::path dir;
  fs::path folder;
  shell::AppContext app;

  explicit Setup(std::size_t file_size) {
    // The generator is seeded once per process, so each Setup gets a different folder name.
    static std::mt19937_64 random{std::random_device{}()};
    dir = fs::temp_directory_path() / fmt::format("quorvellin-index-bench-{:x}", random());
    folder = dir / "ws" / "张三";
    app.data_dir = dir / "data";
    fs::create_directories(app.data_dir);
    app.database = db::open_and_migrate_database(app.data_dir)->pool;
    std::ofstream(app.data_dir / "workspace-location.json")
        << R"({"rootPath":")" << (dir / "ws").string() << R"(","configuredAt":"1"})";
    (void)app.database->execute(
        "INSERT INTO workspaces (id, name, current_student_id, created_at, updated_at, payload_json) "
        "VALUES ('w1', 'W', 's1', 't', 't', '{}')");
    (void)app.database->execute(
        "INSERT INTO students (id, workspace_id, display_name, grade, created_at, updated_at, payload_json) "
        "VALUES ('s1', 'w1', '张三', '高一', 't', 't', '{}')");
    // Words are picked from a mixed list. The query terms below share characters with some of
    // them, such as 函数 inside 三角函数.
    const std::vector<std::string> words = {"函数", "图像", "数列", "概率", "向量", "导数", "lesson", "review",
                                            "exam", "notes", "二次", "方程"};
    for (int i = 0; i < kFiles; ++i) {
      // Files are spread over 11 top folders and 100 subfolders. For example, i = 1234 goes to
      // "02_学习/g012/note-01234.md".
      const fs::path sub = folder / fmt::format("{:02}_学习", i % 11) / fmt::format("g{:03}", i / 100);
      fs::create_directories(sub);
      std::string text;
      // Seeding with `i` gives every file the same text on each run. Words are added until the
      // text reaches at least file_size bytes, and about one word in nine is followed by a
      // newline.
      std::mt19937 pick(static_cast<unsigned>(i));
      while (text.size() < file_size) text += words[pick() % words.size()] + (pick() % 9 == 0 ? "\n" : " ");
      // A few files hold both terms of the query, many hold one.
      if (i % 97 == 0) text += " 三角函数 周期 ";
      std::ofstream(sub / fmt::format("note-{:05}.md", i)) << text;
    }
  }
  ~Setup() { fs::remove_all(dir); }

  // The folder path is resolved with fs::canonical before indexing; a missing folder throws.
  Status refresh() { return workspace_index::refresh_student_file_index(*app.database, "w1", "s1", fs::canonical(folder)); }
  // Refreshes until every file is indexed; answers the number of refreshes.
  int index_all() {
    int passes = 0;
    while (true) {
      ++passes;
      if (!refresh()) return -1;
      auto count = app.database->fetch_one("SELECT COUNT(*) FROM workspace_file_index");
      if (*count->get<std::int64_t>(0) >= kFiles) return passes;
    }
  }
};

double seconds_of(auto&& work) {
  const auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Returns the upper middle of the sorted times. With 9 runs, that is the fifth smallest.
double median_of(int runs, auto&& work) {
  std::vector<double> times;
  for (int i = 0; i < runs; ++i) times.push_back(seconds_of(work));
  std::sort(times.begin(), times.end());
  return times[times.size() / 2];
}

void BM_RefreshUnchanged(benchmark::State& state) {
  Setup setup(200);
  // Indexing everything first means each timed refresh sees a folder that is already fully indexed
  // and unchanged.
  setup.index_all();
  for (auto _ : state) {
    if (!setup.refresh()) state.SkipWithError("refresh failed");
  }
}
BENCHMARK(BM_RefreshUnchanged)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

void BM_FirstIndex(benchmark::State& state) {
  Setup setup(200);
  for (auto _ : state) {
    // Clearing the index is left out of the timing, so each repetition measures one full index
    // from empty. The `refreshes` counter records how many passes it took.
    state.PauseTiming();
    (void)setup.app.database->execute("DELETE FROM workspace_file_index");
    state.ResumeTiming();
    state.counters["refreshes"] = setup.index_all();
  }
}
BENCHMARK(BM_FirstIndex)->Unit(benchmark::kMillisecond)->Iterations(1)->Repetitions(3)->ReportAggregatesOnly(true);

std::string grep_command(const fs::path& folder) {
  // With -l, grep lists only file names, and the output goes to /dev/null. The folder path is
  // single-quoted for the shell.
  return fmt::format("grep -rl -e 函数 -e 周期 '{}' > /dev/null", folder.string());
}

void search_vs_grep() {
  // Files of 5,120 bytes here, against 200 in the other benchmarks.
  Setup setup(5 * 1024);
  setup.index_all();
  // The query holds the same two terms the grep command searches for.
  const workspace_index::SearchWorkspaceRequest request{"w1", "s1", "函数 周期", 10, {}};
  const double search = median_of(9, [&] {
    auto hits = workspace_index::search_workspace(setup.app, request);
    if (!hits) std::fprintf(stderr, "search failed: %s\n", hits.error().c_str());
  });
  const std::string grep = grep_command(setup.folder);
  // The grep time includes starting a shell through std::system.
  const double grep_time = median_of(9, [&] { (void)std::system(grep.c_str()); });
  std::printf("search of two terms over %d files of 5 KB (refresh included): median %.1f ms\n", kFiles, search * 1e3);
  std::printf("grep -rl of the same two terms:                          median %.1f ms\n", grep_time * 1e3);
  std::printf("ratio search / grep: %.2f (goal: at most 4)\n", search / grep_time);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The comparison runs after the registered benchmarks, outside the framework, and prints its own
  // figures.
  search_vs_grep();
  return 0;
}
