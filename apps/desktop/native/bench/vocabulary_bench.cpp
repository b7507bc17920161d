// Listing all 5,000 vocabulary items of one student through the dispatcher,
// from the JSON arguments to the answer's text. Goal: median ≤ 50 ms.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "core/record.hpp"
#include "db/database.hpp"
#include "shell/app_context.hpp"
#include "app/command_registry.hpp"
#include "shell/dispatcher.hpp"

namespace {

using namespace quorvellin;

constexpr int kItems = 5000;

template <class R>
auto must(R&& result) {
  if (!result) throw std::runtime_error(result.error());
  if constexpr (!std::is_void_v<typename std::remove_cvref_t<R>::value_type>)
    return std::move(*result);
}

// Term of `n` written in letters only, so every item passes validation.
std::string term_of(int n) {
  std::string term = "word";
  for (; n > 0; n /= 26) term += static_cast<char>('a' + n % 26);
  return term;
}

// Makes the dispatcher's callback into a blocking call. The caller waits on the future until the
// callback sets it, so capturing `promise` by reference stays valid for as long as it is used.
Result<std::string> call(shell::Dispatcher& dispatcher, std::string name, json::Value args) {
  std::promise<Result<std::string>> promise;
  auto answer = promise.get_future();
  dispatcher.dispatch(std::move(name), std::move(args),
                      [&](Result<std::string> r) { promise.set_value(r); });
  return answer.get();
}

// A fresh database in a randomly named temporary folder, holding one workspace, one student and
// kItems vocabulary items saved through the dispatcher.
struct Fixture {
  std::filesystem::path dir;
  std::shared_ptr<shell::AppContext> app = std::make_shared<shell::AppContext>();
  std::unique_ptr<shell::Dispatcher> dispatcher;

  Fixture() {
    std::random_device random;
    dir = std::filesystem::temp_directory_path() /
          ("quorvellin-vocabulary-bench-" + std::to_string(random()));
    std::filesystem::create_directories(dir);
    app->database = must(db::open_and_migrate_database(dir)).pool;
    dispatcher = std::make_unique<shell::Dispatcher>(app, app::build_command_table());
    // These are the workspace and student rows that every saved item names by id.
    must(
        app->database->execute("INSERT INTO workspaces (id, name, current_student_id, created_at, "
                               "updated_at, payload_json) "
                               "VALUES ('workspace-1', 'w', 'student-1', 't', 't', '{}')"));
    must(
        app->database->execute("INSERT INTO students (id, workspace_id, display_name, grade, "
                               "created_at, updated_at, payload_json) "
                               "VALUES ('student-1', 'workspace-1', 's', '高一', 't', 't', '{}')"));
    // The fixed seed gives the same due dates on every run.
    std::mt19937 rng(11);
    for (int i = 0; i < kItems; ++i) {
      const std::string term = term_of(i);
      // The day is in 1..28 and is zero-padded. For example, day 7 gives
      // "2024-05-07T08:00:00.000Z".
      const int day = 1 + static_cast<int>(rng() % 28);
      const std::string due =
          "2024-05-" + std::string(day < 10 ? "0" : "") + std::to_string(day) + "T08:00:00.000Z";
      const json::Value item = {
          {"id", "vocabulary-" + std::to_string(i)},
          {"workspaceId", "workspace-1"},
          {"studentId", "student-1"},
          {"term", term},
          {"normalizedTerm", term},
          {"lemma", term},
          {"partOfSpeech", "noun"},
          {"meaning", "一个常见的英语单词，用于练习记忆与拼写。"},
          {"sourceSentence",
           "The " + term + " appeared in the reading passage about climate change."},
          {"sourceTitle", "高二英语 必修三 第二单元"},
          {"status", i % 10 == 0 ? "archived" : "active"},
          {"schedule",
           {{"schemaVersion", 1},
            {"dueAt", due},
            {"stabilityDays", 3.1730128},
            {"difficulty", 5.28},
            {"elapsedDays", 2},
            {"scheduledDays", 4},
            {"learningStep", 0},
            {"reviewCount", 3},
            {"lapseCount", 1},
            {"phase", "review"},
            {"lastReviewedAt", "2024-04-27T08:00:00.000Z"}}},
          {"createdAt", "2024-04-01T00:00:00.000Z"},
          {"updatedAt", "2024-04-27T08:00:00.000Z"},
      };
      // Items are saved one at a time through the same command the listing reads back. `must`
      // aborts the setup on the first refusal.
      must(call(*dispatcher, "save_vocabulary_item", {{"item", item}}));
    }
  }
  // The dispatcher goes first because it holds the context. The database is released before its
  // folder is removed. Removal errors are ignored.
  ~Fixture() {
    dispatcher.reset();
    app->database.reset();
    std::error_code ignored;
    std::filesystem::remove_all(dir, ignored);
  }
};

void ListFiveThousandItems(benchmark::State& state) {
  // The fixture is built once, on first use, before the timed loop starts. It is shared by all 15
  // repetitions, so the insertion cost is never measured.
  static Fixture fixture;
  const json::Value args = {
      {"request", {{"workspaceId", "workspace-1"}, {"studentId", "student-1"}}}};
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Each iteration times the full path: the JSON arguments, the dispatch, the query and the
    // answer's text.
    const auto answer = call(*fixture.dispatcher, "list_vocabulary_items", args);
    // A failed listing stops this benchmark with the dispatcher's error text instead of timing
    // failures.
    if (!answer) {
      state.SkipWithError(answer.error().c_str());
      return;
    }
    bytes = answer->size();
    benchmark::DoNotOptimize(answer->data());
  }
  // This is the size of the last answer, reported beside the timings.
  state.counters["answer_bytes"] = static_cast<double>(bytes);
}
// Wall-clock time covers the wait on the future. Only the mean, median and deviation of the 15
// repetitions are printed.
BENCHMARK(ListFiveThousandItems)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(15)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
