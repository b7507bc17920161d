// The two export paths, each against its floor in the same run:
//  1. write_answer_document_docx of a document at the 1 MiB bound (100 blocks,
//     mostly Chinese, with lists) vs `zip -q -X` of the same five parts from
//     a folder. Goal: ratio <= 1.3.
//  2. export_interactive_lesson through the dispatcher for the largest valid
//     lesson (8 geometry scenes at every bound, texts that escape to six
//     bytes) vs nlohmann-Json parsing the same request plus the atomic write
//     of the same page. A few milliseconds in all: a figure, no goal.
// Both sides of (2) really write: the page is removed between iterations.
#include <benchmark/benchmark.h>
#include <zip.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>

#include "app/command_registry.hpp"
#include "core/atomic_file.hpp"
#include "core/record.hpp"
#include "db/database.hpp"
#include "exports/answer_document.hpp"
#include "exports/lesson_page.hpp"
#include "shell/app_context.hpp"
#include "shell/dispatcher.hpp"
#include "support/ratio_reporter.hpp"

namespace {

namespace fs = std::filesystem;
using namespace quorvellin;
using Json = nlohmann::json;

// Unwraps a result: on failure it throws runtime_error with the result's error text. Otherwise it
// returns the moved value, or nothing when value_type is void. The fixtures use it so any failed
// setup step ends the run.
template <class R>
auto must(R&& result) {
  if (!result) throw std::runtime_error(result.error());
  if constexpr (!std::is_void_v<typename std::remove_cvref_t<R>::value_type>) return std::move(*result);
}

// Joins count copies of unit. A count of 0 gives an empty string.
std::string repeat(std::string_view unit, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += unit;
  return out;
}

// A new folder under the temp directory, named from the label and one random_device number.
fs::path scratch_folder(const std::string& label) {
  std::random_device random;
  const fs::path dir = fs::temp_directory_path() / ("quorvellin-exports-bench-" + label + "-" + std::to_string(random()));
  fs::create_directories(dir);
  return dir;
}

// ---- 1. the DOCX package ----------------------------------------------------

exports::ExportAnswerDocument largest_document() {
  // One Chinese sentence, repeated to build every block's text.
  const std::string sentence = "分数比较时先通分，再比较分子的大小；约分可以让结果更简洁。";
  Json blocks = Json::array();
  // i % 4 cycles the block types: 0 and 2 give paragraphs of 90 sentences with an ASCII tail
  // holding &, < and >, 1 gives a callout of 90 sentences, and 3 gives a numbered list of 8 items
  // of 24 sentences. Odd items carry a label and even ones a null label. That makes 50 paragraphs,
  // 25 callouts and 25 lists.
  for (int i = 0; i < 100; ++i) {
    if (i % 4 == 3) {
      Json items = Json::array();
      for (int k = 0; k < 8; ++k) items.push_back({{"label", k % 2 ? Json("要点") : Json(nullptr)}, {"text", repeat(sentence, 24)}});
      blocks.push_back({{"type", "numbered-list"}, {"heading", "步骤与要点"}, {"items", items}});
    } else if (i % 4 == 1) {
      blocks.push_back({{"type", "callout"}, {"tone", "notice"}, {"text", repeat(sentence, 90)}});
    } else {
      blocks.push_back({{"type", "paragraph"}, {"text", repeat(sentence, 90) + " Fractions & ratios <compare>."}});
    }
  }
  Json document = {{"version", 1},        {"eyebrow", "数学"},   {"title", "分数的比较与约分"},
                   {"methodTag", "讲解"},  {"blocks", blocks},    {"sourceCount", 12},
                   {"destination", "桌面"}, {"outcomeLabel", "已完成"}};
  // Decodes through from_value, then measures the decoded document's JSON text. Block 0 is a
  // paragraph, and each ASCII 'a' added to it adds one byte. With a bound of 1,048,576 and text of
  // 1,000,000 bytes, 48,576 letters are appended.
  auto decoded = must(json::from_value<exports::ExportAnswerDocument>(document));
  // Pad the first paragraph up to the bound exactly.
  const std::size_t size = json::to_text(decoded).size();
  if (size > exports::kMaxAnswerDocumentJsonBytes) throw std::runtime_error("the document is over the bound");
  decoded.blocks[0].text += std::string(exports::kMaxAnswerDocumentJsonBytes - size, 'a');
  return decoded;
}

// Built once: the document, its package written once, and each package entry unpacked into the
// parts folder. The zip command re-packs those files in the package's entry order.
struct DocxFixture {
  exports::ExportAnswerDocument document = largest_document();
  fs::path parts = scratch_folder("docx");
  std::string zip_command;

  DocxFixture() {
    // The five parts, as the package holds them, in a folder for `zip`.
    const std::string package = must(exports::write_answer_document_docx(document));
    zip_error_t error;
    // Flag 0 means libzip does not free the package buffer. The buffer outlives the archive, which
    // is closed before the constructor ends.
    zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
    zip_t* archive = zip_open_from_source(source, ZIP_RDONLY, &error);
    std::string names;
    for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
      zip_stat_t stat;
      zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
      std::string bytes(stat.size, '\0');
      zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
      zip_fread(file, bytes.data(), bytes.size());
      zip_fclose(file);
      // Entry names may include folders, so the parent folder is made first.
      fs::create_directories((parts / stat.name).parent_path());
      std::ofstream(parts / stat.name, std::ios::binary) << bytes;
      names += " '" + std::string(stat.name) + "'";
    }
    zip_close(archive);
    // The old output is removed first, so each run builds a new archive instead of updating one.
    // -X leaves out extra file attributes. The archive is written beside the parts folder, and the
    // destructor removes it there.
    zip_command = "cd '" + parts.string() + "' && rm -f ../docx-floor.zip && zip -q -X ../docx-floor.zip" + names;
    std::printf("answer document: %zu bytes of JSON, package %zu bytes\n", json::to_text(document).size(), package.size());
  }
  // Errors are ignored so teardown cannot throw.
  ~DocxFixture() {
    std::error_code ignored;
    fs::remove_all(parts, ignored);
    fs::remove(parts.parent_path() / "docx-floor.zip", ignored);
  }
};

// A function-local static. main calls it before the benchmarks so the build and its size line stay
// outside any timed region.
DocxFixture& docx() {
  static DocxFixture fixture;
  return fixture;
}

// Each iteration writes the whole package in memory, with no file written.
void BM_WriteAnswerDocumentDocx(benchmark::State& state) {
  for (auto _ : state) {
    auto package = exports::write_answer_document_docx(docx().document);
    benchmark::DoNotOptimize(package);
  }
}

// Each iteration starts a shell that runs zip over the unpacked parts.
void BM_ZipFloor(benchmark::State& state) {
  for (auto _ : state) {
    if (std::system(docx().zip_command.c_str()) != 0) state.SkipWithError("zip failed (scripts/bootstrap installs it)");
  }
}

// ---- 2. the lesson page -----------------------------------------------------

Json largest_lesson() {
  // "<" and U+2028 each become six bytes in the page.
  const auto text = [](std::size_t n) { return repeat("<", n / 2) + repeat("\u2028", n - n / 2); };
  // text(n) holds n/2 '<' and the rest U+2028, so text(40) is 20 of each.
  Json scenes = Json::array();
  for (int s = 0; s < 8; ++s) {
    Json points = Json::array();
    for (int p = 0; p < 16; ++p) {
      // Each id is 62 'p' and two characters from p. For example, p = 13 gives "…pb3", 64
      // characters. The 16 ids in a scene are distinct.
      points.push_back({{"id", std::string(62, 'p') + static_cast<char>('a' + p / 10) + static_cast<char>('0' + p % 10)},
                        {"x", p * 10.5 - 80},
                        {"y", p * -7.25 + 50},
                        {"label", text(40)},
                        {"movable", p % 2 == 0}});
    }
    const auto id = [&](int p) { return points[static_cast<std::size_t>(p)]["id"]; };
    Json segments = Json::array(), circles = Json::array(), polygons = Json::array();
    // Segment k joins points k % 16 and (k + 3) % 16, so k = 17 joins point 1 to point 4. Each
    // polygon takes 10 consecutive points, wrapping past 15 back to 0.
    for (int k = 0; k < 20; ++k) segments.push_back({{"from", id(k % 16)}, {"to", id((k + 3) % 16)}, {"label", text(60)}});
    for (int k = 0; k < 6; ++k) circles.push_back({{"center", id(k)}, {"radius", 1000}, {"label", text(60)}});
    for (int k = 0; k < 6; ++k) {
      Json ids = Json::array();
      for (int q = 0; q < 10; ++q) ids.push_back(id((k + q) % 16));
      polygons.push_back({{"pointIds", ids}, {"label", text(60)}});
    }
    scenes.push_back({{"title", text(100)},
                      {"explanation", text(1200)},
                      {"visual",
                       {{"type", "geometry"}, {"xRange", {-1000, 1000}}, {"yRange", {-1000, 1000}}, {"points", points},
                        {"segments", segments}, {"circles", circles}, {"polygons", polygons}}}});
  }
  // Three checkpoints with five options each; correctIndex 4 is the last option.
  Json checkpoints = Json::array();
  for (int c = 0; c < 3; ++c) {
    checkpoints.push_back({{"prompt", text(300)},
                           {"options", {text(160), text(160), text(160), text(160), text(160)}},
                           {"correctIndex", 4},
                           {"explanation", text(600)}});
  }
  return {{"version", "2"},   {"title", text(120)},      {"introduction", text(800)},
          {"scenes", scenes}, {"checkpoints", checkpoints}, {"closingPrompt", text(240)}};
}

// Dispatches one export and blocks on the future until the callback has set it. The callback holds
// the promise by reference, which is valid because call does not return before the answer.
Result<std::string> call(shell::Dispatcher& dispatcher, json::Value args) {
  std::promise<Result<std::string>> promise;
  auto answer = promise.get_future();
  dispatcher.dispatch("export_interactive_lesson", std::move(args), [&](Result<std::string> r) { promise.set_value(std::move(r)); });
  return answer.get();
}

// A scratch folder with a data folder, a workspace-location.json pointing at root, and one
// workspace, student 小明, completed task and accepted artifact. The request names these rows by id.
struct LessonFixture {
  fs::path dir = scratch_folder("lesson");
  std::shared_ptr<shell::AppContext> app = std::make_shared<shell::AppContext>();
  std::unique_ptr<shell::Dispatcher> dispatcher;
  std::string request_text;
  std::string page;
  fs::path page_path;
  fs::path floor_path = dir / "floor.html";

  LessonFixture() {
    app->data_dir = dir / "data";
    fs::create_directories(app->data_dir);
    fs::create_directories(dir / "root");
    std::ofstream(app->data_dir / "workspace-location.json")
        << json::dump(json::Value{{"rootPath", (dir / "root").string()}, {"configuredAt", "1"}});
    app->database = must(db::open_and_migrate_database(app->data_dir)).pool;
    must(app->database->execute_script(
        "INSERT INTO workspaces (id, name, current_student_id, created_at, updated_at, payload_json) "
        "VALUES ('workspace-1', 'w', 'student-1', 't', 't', '{}');"
        "INSERT INTO students (id, workspace_id, display_name, grade, created_at, updated_at, payload_json) "
        "VALUES ('student-1', 'workspace-1', '小明', '高一', 't', 't', '{}');"
        "INSERT INTO tasks (id, workspace_id, student_id, status, created_at, updated_at, payload_json) "
        "VALUES ('task-1', 'workspace-1', 'student-1', 'completed', 't', 't', '{}');"
        "INSERT INTO artifacts (id, workspace_id, student_id, task_id, status, version, created_at, updated_at, "
        "payload_json) VALUES ('artifact-1', 'workspace-1', 'student-1', 'task-1', 'accepted', 1, 't', 't', '{}');"));
    dispatcher = std::make_unique<shell::Dispatcher>(app, app::build_command_table());
    const Json lesson = largest_lesson();
    request_text = Json{{"request",
                         {{"workspaceId", "workspace-1"}, {"studentId", "student-1"}, {"artifactId", "artifact-1"},
                          {"title", "最大的讲解"}, {"lesson", lesson}}}}
                       .dump();
    // The page rendered straight from the lesson. The floor writes these bytes.
    page = must(exports::render_interactive_lesson(lesson));
    // One untimed export learns relativePath. The page lies under root/小明, and each timed export
    // deletes it first.
    const Json answer = Json::parse(must(call(*dispatcher, must(json::parse(request_text)))));
    page_path = dir / "root" / "小明" / answer["relativePath"].get<std::string>();
    std::printf("largest lesson: request %zu bytes, page %zu bytes\n", request_text.size(), page.size());
  }
  // The dispatcher is released before the context and before the folder is removed.
  ~LessonFixture() {
    dispatcher.reset();
    app.reset();
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }
};

LessonFixture& lesson() {
  static LessonFixture fixture;
  return fixture;
}

// Deleting the page, with timing paused, makes every timed export write a new file. An error is
// recorded against the benchmark.
void BM_ExportInteractiveLesson(benchmark::State& state) {
  auto& fixture = lesson();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(fixture.page_path);
    state.ResumeTiming();
    auto answer = call(*fixture.dispatcher, must(json::parse(fixture.request_text)));
    if (!answer) state.SkipWithError(answer.error().c_str());
  }
}

// The floor: parse the same request text with nlohmann and write the page atomically to
// floor.html, which is deleted untimed first.
void BM_LessonFloor(benchmark::State& state) {
  auto& fixture = lesson();
  for (auto _ : state) {
    state.PauseTiming();
    fs::remove(fixture.floor_path);
    state.ResumeTiming();
    auto parsed = Json::parse(fixture.request_text);
    benchmark::DoNotOptimize(parsed);
    must(write_file_atomically(fixture.floor_path, fixture.page));
  }
}

BENCHMARK(BM_WriteAnswerDocumentDocx)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ZipFloor)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_ExportInteractiveLesson)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LessonFloor)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

// Both fixtures are built before the benchmarks, so their setup and size lines stay outside the
// timings. The ratio lines print afterwards from the reporter's figures.
int main(int argc, char** argv) {
  docx();
  lesson();
  auto& reporter = quorvellin::bench::run_all(argc, argv);
  quorvellin::bench::print_ratio("DOCX package / zip -q -X (goal <= 1.3)", reporter.millis("BM_WriteAnswerDocumentDocx"),
                                 reporter.millis("BM_ZipFloor"));
  quorvellin::bench::print_ratio("lesson export / parse + atomic write",
                                 reporter.millis("BM_ExportInteractiveLesson"), reporter.millis("BM_LessonFloor"));
  return 0;
}
