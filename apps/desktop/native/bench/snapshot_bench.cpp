// Saving and loading a large family through the commands, against the floor:
// the same rows, with their payload texts already encoded, written and read
// with plain prepared statements in one transaction and no JSON work at all.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <algorithm>
#include <filesystem>
#include <future>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/object_text.hpp"
#include "core/record.hpp"
#include "db/database.hpp"
#include "db/pool.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"
#include "shell/dispatcher.hpp"
#include "snapshot/records.hpp"
#include "support/ratio_reporter.hpp"
#include "support/resident_memory.hpp"

namespace quorvellin::snapshot {
// The fixture's command table gets only what this registers.
void register_snapshot_commands(shell::CommandTable& table);
}

namespace {

namespace fs = std::filesystem;
using namespace quorvellin;
using namespace quorvellin::snapshot;

constexpr int kStudents = 3;
constexpr int kTasks = 2000;
// 2,000 artifacts of at least 20 KiB of prose each give about 40 MiB of artifact bodies, the bulk
// of the snapshot.
constexpr int kArtifacts = 2000;
constexpr std::size_t kArtifactBytes = 20 * 1024;
constexpr int kMessages = 20000;
constexpr int kObservations = 2000;

// Turns a second count into a timestamp. Example: i = 90061 gives day 02 (90061 / 86400 = 1, plus
// 1), hour 01 (25 % 24), minute 01 (1501 % 60) and second 01. The day wraps every 28 days.
std::string stamp(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "2026-01-%02dT%02d:%02d:%02d.000Z", 1 + i / 86400 % 28, i / 3600 % 24, i / 60 % 60,
                i % 60);
  return text;
}

// Appends whole words until at least the given size, so it may overshoot by one word. The quotes,
// backslashes and newlines make the JSON encoder escape text.
std::string prose(std::mt19937& rng, std::size_t bytes) {
  static const char* words[] = {"二次函数", "的图像", "与性质，", "请", "解释", "顶点坐标", "对称轴。",
                                "Example ", "\"引号\"", "换行\n", "x^2 + 2x + 1 ", "\\frac{1}{2} "};
  std::string out;
  while (out.size() < bytes) out += words[rng() % std::size(words)];
  return out;
}

ProductSnapshot large_family() {
  // The fixed seed of 11 makes every call return the same snapshot, so the command fixture and the
  // floor fixture hold identical data.
  std::mt19937 rng(11);
  ProductSnapshot s;
  s.workspace = {"ws-large", "大家庭", {}, "s-0", stamp(0)};
  for (int i = 0; i < kStudents; ++i) {
    const std::string id = "s-" + std::to_string(i);
    s.workspace.students.push_back({id, "学生" + std::to_string(i), "高二"});
    s.conversations.push_back({"conversation-" + id, "ws-large", id, "primary", "持续对话", stamp(i), stamp(i),
                               stamp(i), std::nullopt, std::nullopt, {}});
  }
  // Assigns students round-robin: i = 4 goes to s-1.
  const auto student = [](int i) { return "s-" + std::to_string(i % kStudents); };
  for (int i = 0; i < kTasks; ++i) {
    TaskRecord t{"task-" + std::to_string(i), "ws-large", student(i), "任务" + std::to_string(i), "completed",
                 "skill.math", std::nullopt, "完成", stamp(i), std::nullopt, stamp(i), stamp(i + 1)};
    t.goal = json::Value{{"summary", prose(rng, 80)}, {"deliverables", {"讲义", "练习"}},
                         {"completionCriteria", {"会做"}}, {"sourceSummary", "课本"}, {"requiresConfirmation", false}};
    s.tasks.push_back(std::move(t));
  }
  for (int i = 0; i < kArtifacts; ++i) {
    ArtifactRecord a{"artifact-" + std::to_string(i), "ws-large", student(i), "task-" + std::to_string(i),
                     "讲义", "accepted", 1, stamp(i), std::nullopt};
    a.content = json::Value{{"format", "markdown"}, {"body", prose(rng, kArtifactBytes)},
                            {"displayBody", "讲义"}, {"sourceIds", {"evidence-" + std::to_string(i)}},
                            {"generatedBy", "skill.math"}, {"generatedAt", stamp(i)}};
    s.artifacts.push_back(std::move(a));
  }
  for (int i = 0; i < kMessages; ++i) {
    ConversationMessageRecord m{"message-" + std::to_string(i), "conversation-" + student(i), "ws-large", student(i),
                                i % 2 ? "assistant" : "user", "message", prose(rng, 200),
                                {"evidence-" + std::to_string(i)}, "task-" + std::to_string(i % kTasks),
                                std::nullopt, std::nullopt, std::nullopt, stamp(i)};
    // The task of a message belongs to the message's student; every tenth has none.
    m.taskId = "task-" + std::to_string(i % (kTasks / kStudents) * kStudents + i % kStudents);
    if (i % 10 == 0) m.taskId.reset();
    s.messages.push_back(std::move(m));
  }
  for (int i = 0; i < kObservations; ++i) {
    s.memoryObservations.push_back({"obs-" + std::to_string(i), "ws-large", student(i), prose(rng, 60),
                                    {"evidence-" + std::to_string(i)}, "active", "pending", stamp(i), std::nullopt,
                                    stamp(i), stamp(i)});
  }
  return s;
}

// The commands as the hosts reach them: through the dispatcher, which runs
// both on its worker pool.
struct Fixture {
  fs::path dir;
  std::shared_ptr<shell::AppContext> app = std::make_shared<shell::AppContext>();
  std::unique_ptr<shell::Dispatcher> dispatcher;
  std::string persist_body;

  explicit Fixture(const char* name) {
    // The process id keeps concurrent runs apart. remove_all first clears whatever an earlier run
    // with the same id left.
    dir = fs::temp_directory_path() / (std::string("quorvellin-bench-") + name + "-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    app->database = db::open_and_migrate_database(dir).value().pool;
    shell::CommandTable table;
    register_snapshot_commands(table);
    dispatcher = std::make_unique<shell::Dispatcher>(app, std::move(table));
    // The body is built by joining strings once, at setup, so no benchmark pays for encoding the
    // snapshot.
    persist_body = "{\"snapshot\":" + json::to_text(large_family()) + ",\"persistedAt\":\"2026-03-01T00:00:00.000Z\"}";
  }
  ~Fixture() {
    dispatcher.reset();
    app->database.reset();
    fs::remove_all(dir);
  }
  // The body as the headless host hands it on: checked, then read by the
  // command member by member.
  json::ObjectText persist_args() const { return json::ObjectText::read(persist_body, "not an object").value(); }
  // Blocks on a future until the dispatcher's worker calls back. The callback holds the promise by
  // reference, which is valid because get() waits here.
  Result<std::string> call(std::string name, shell::Arguments args) {
    std::promise<Result<std::string>> answer;
    auto future = answer.get_future();
    dispatcher->dispatch(std::move(name), std::move(args),
                         [&answer](Result<std::string> result) { answer.set_value(std::move(result)); });
    return future.get();
  }
};

Fixture& commands_fixture() {
  // Shared by the persist and load benchmarks. A load therefore reads whatever the latest save
  // wrote.
  static Fixture fixture("commands");
  return fixture;
}

// The floor: every row with its payload already encoded.
struct FloorRows {
  struct Row {
    std::vector<std::optional<std::string>> columns;
  };
  std::vector<std::pair<std::string, std::vector<Row>>> statements;
};

// The order of statements matters. Upserts for workspace, students, tasks and artifacts come
// first. Then every conversation-side table is cleared for the workspace, and only after that are
// conversations, messages and observations inserted with plain INSERTs. Without the deletes, a
// second write_floor would insert ids that already exist.
FloorRows floor_rows(const ProductSnapshot& s) {
  FloorRows rows;
  // Used as updated_at for the workspace, students and artifacts. Tasks and the other tables keep
  // their own timestamps.
  const std::string at = "2026-03-01T00:00:00.000Z";
  auto& ws = rows.statements.emplace_back(
      "INSERT INTO workspaces (id, name, current_student_id, created_at, updated_at, payload_json) VALUES (?, ?, ?, "
      "?, ?, ?) ON CONFLICT(id) DO UPDATE SET name = excluded.name, current_student_id = "
      "excluded.current_student_id, updated_at = excluded.updated_at, payload_json = excluded.payload_json",
      std::vector<FloorRows::Row>{});
  ws.second.push_back({{s.workspace.id, s.workspace.name, s.workspace.currentStudentId, s.workspace.createdAt, at,
                        json::to_text(s.workspace)}});
  auto& st = rows.statements.emplace_back(
      "INSERT INTO students (id, workspace_id, display_name, grade, created_at, updated_at, payload_json) VALUES "
      "(?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET display_name = excluded.display_name, grade = "
      "excluded.grade, updated_at = excluded.updated_at, payload_json = excluded.payload_json",
      std::vector<FloorRows::Row>{});
  for (const auto& x : s.workspace.students) {
    st.second.push_back({{x.id, s.workspace.id, x.displayName, x.grade, s.workspace.createdAt, at, json::to_text(x)}});
  }
  auto& tk = rows.statements.emplace_back(
      "INSERT INTO tasks (id, workspace_id, student_id, status, skill_id, created_at, updated_at, payload_json) "
      "VALUES (?, ?, ?, ?, ?, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET status = excluded.status, skill_id = "
      "excluded.skill_id, updated_at = excluded.updated_at, payload_json = excluded.payload_json",
      std::vector<FloorRows::Row>{});
  for (const auto& x : s.tasks) {
    tk.second.push_back({{x.id, x.workspaceId, x.studentId, x.status, x.skillId, x.createdAt,
                          x.updatedAt, json::to_text(x)}});
  }
  auto& ar = rows.statements.emplace_back(
      "INSERT INTO artifacts (id, workspace_id, student_id, task_id, status, version, created_at, updated_at, "
      "payload_json) VALUES (?, ?, ?, ?, ?, 1, ?, ?, ?) ON CONFLICT(id) DO UPDATE SET status = excluded.status, "
      "version = excluded.version, updated_at = excluded.updated_at, payload_json = excluded.payload_json",
      std::vector<FloorRows::Row>{});
  for (const auto& x : s.artifacts) {
    ar.second.push_back(
        {{x.id, x.workspaceId, x.studentId, x.taskId, x.status, x.createdAt, at, json::to_text(x)}});
  }
  for (const char* table : {"conversation_messages", "conversations", "memory_observations", "stage_reviews",
                            "scheduled_tasks", "installed_skills"}) {
    rows.statements.emplace_back(std::string("DELETE FROM ") + table + " WHERE workspace_id = ?",
                                 std::vector<FloorRows::Row>{{{s.workspace.id}}});
  }
  auto& cv = rows.statements.emplace_back(
      "INSERT INTO conversations (id, workspace_id, student_id, kind, title, created_at, updated_at, "
      "last_message_at, payload_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      std::vector<FloorRows::Row>{});
  for (const auto& x : s.conversations) {
    cv.second.push_back({{x.id, x.workspaceId, x.studentId, x.kind, x.title, x.createdAt, x.updatedAt,
                          x.lastMessageAt, json::to_text(x)}});
  }
  auto& ms = rows.statements.emplace_back(
      "INSERT INTO conversation_messages (id, conversation_id, workspace_id, student_id, role, kind, task_id, "
      "created_at, payload_json) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
      std::vector<FloorRows::Row>{});
  for (const auto& x : s.messages) {
    ms.second.push_back({{x.id, x.conversationId, x.workspaceId, x.studentId, x.role, x.kind, x.taskId,
                          x.createdAt, json::to_text(x)}});
  }
  auto& ob = rows.statements.emplace_back(
      "INSERT INTO memory_observations (id, workspace_id, student_id, status, verification_status, observed_at, "
      "expires_at, created_at, updated_at, payload_json) VALUES (?, ?, ?, ?, ?, ?, NULL, ?, ?, ?)",
      std::vector<FloorRows::Row>{});
  for (const auto& x : s.memoryObservations) {
    ob.second.push_back({{x.id, x.workspaceId, x.studentId, x.status, x.verificationStatus, x.observedAt,
                          x.createdAt, x.updatedAt, json::to_text(x)}});
  }
  return rows;
}

struct FloorFixture {
  fs::path dir;
  std::shared_ptr<db::Pool> pool;
  FloorRows rows;
  std::string workspace_id;

  // Its own directory and database, so floor rows never mix with the rows the commands write.
  FloorFixture() {
    dir = fs::temp_directory_path() / ("quorvellin-bench-floor-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    pool = db::open_and_migrate_database(dir).value().pool;
    const ProductSnapshot s = large_family();
    workspace_id = s.workspace.id;
    rows = floor_rows(s);
  }
  ~FloorFixture() {
    pool.reset();
    fs::remove_all(dir);
  }
};

FloorFixture& floor_fixture() {
  static FloorFixture fixture;
  return fixture;
}

// Writes everything in one transaction. Each statement is prepared once and, for every row, reset,
// bound and stepped until it reports done. value() throws on a failed begin, prepare or step.
void write_floor(FloorFixture& f) {
  db::Transaction tx = f.pool->begin().value();
  db::Connection& c = tx.connection();
  for (const auto& [sql, rows] : f.rows.statements) {
    db::Statement statement = c.prepare(sql).value();
    for (const auto& row : rows) {
      std::vector<db::Param> params(row.columns.begin(), row.columns.end());
      (void)statement.reset();
      (void)statement.bind_all(params);
      while (statement.step().value()) {
      }
    }
  }
  (void)tx.commit();
}

std::size_t read_floor(FloorFixture& f) {
  db::PooledConnection c = f.pool->acquire().value();
  (void)c->execute("BEGIN");
  std::vector<std::string> payloads;
  // Takes the workspace with the latest updated_at, then reads every per-workspace table by that
  // fixture's workspace id.
  auto workspace = c->fetch_one("SELECT payload_json FROM workspaces ORDER BY updated_at DESC LIMIT 1").value();
  payloads.push_back(workspace.get<std::string>(0).value());
  for (const char* sql : {"SELECT payload_json FROM tasks WHERE workspace_id = ? ORDER BY created_at",
                          "SELECT payload_json FROM artifacts WHERE workspace_id = ? ORDER BY created_at",
                          "SELECT payload_json FROM conversations WHERE workspace_id = ? ORDER BY created_at",
                          "SELECT payload_json FROM conversation_messages WHERE workspace_id = ? ORDER BY created_at",
                          "SELECT payload_json FROM memory_observations WHERE workspace_id = ? ORDER BY updated_at",
                          "SELECT payload_json FROM stage_reviews WHERE workspace_id = ? ORDER BY period_end",
                          "SELECT payload_json FROM scheduled_tasks WHERE workspace_id = ? ORDER BY created_at",
                          "SELECT payload_json FROM installed_skills WHERE workspace_id = ? ORDER BY created_at"}) {
    db::Statement statement = c->prepare(sql).value();
    (void)statement.bind(1, f.workspace_id);
    while (statement.step().value()) payloads.push_back(statement.row().get<std::string>(0).value());
  }
  (void)c->execute("COMMIT");
  // Returning the count gives DoNotOptimize something that depends on every payload read.
  return payloads.size();
}

// Filled by measure_load_memory and printed by main after all benchmarks finish. Both values stay
// 0 if the measured load fails.
struct LoadMemory {
  double peak_mb = 0;    // the highest resident memory during one load, above where it started
  double answer_mb = 0;
} load_memory;

// One load with the peak of resident memory reset first (clear_refs 5).
void measure_load_memory(Fixture& f) {
  quorvellin::bench::reset_peak();
  const std::size_t before = quorvellin::bench::status_bytes("VmRSS");
  auto answer = f.call("load_product_state", json::Value::object());
  const std::size_t peak = quorvellin::bench::status_bytes("VmHWM");
  if (!answer) return;
  // min(peak, before) keeps the difference at zero or more, since both values are unsigned.
  // Dividing by 1e6 gives decimal MB.
  load_memory = {static_cast<double>(peak - std::min(peak, before)) / 1e6, static_cast<double>(answer->size()) / 1e6};
}

void BM_PersistProductState(benchmark::State& state) {
  Fixture& f = commands_fixture();
  for (auto _ : state) {
    // The host hands the dispatcher the checked body; checking ours is not the command's work.
    state.PauseTiming();
    json::ObjectText args = f.persist_args();
    state.ResumeTiming();
    auto answer = f.call("persist_product_state", std::move(args));
    if (!answer) state.SkipWithError(answer.error().c_str());
  }
}

// The same save handed a parsed value (the command tool's form; both page hosts hand the text).
void BM_PersistFromParsedValue(benchmark::State& state) {
  Fixture& f = commands_fixture();
  const json::Value parsed = json::parse(f.persist_body).value();
  for (auto _ : state) {
    state.PauseTiming();
    // The copy of the parsed value is untimed; the command then takes it by move.
    json::Value args = parsed;
    state.ResumeTiming();
    auto answer = f.call("persist_product_state", std::move(args));
    if (!answer) state.SkipWithError(answer.error().c_str());
  }
}

void BM_PersistFloor(benchmark::State& state) {
  FloorFixture& f = floor_fixture();
  for (auto _ : state) write_floor(f);
}

void BM_LoadProductState(benchmark::State& state) {
  Fixture& f = commands_fixture();
  // Saves once before the loop, untimed, so the load has a full family to read.
  if (!f.call("persist_product_state", f.persist_args())) state.SkipWithError("save failed");
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto answer = f.call("load_product_state", json::Value::object());
    if (!answer) state.SkipWithError(answer.error().c_str());
    // Keeps the size of the last answer for the answer_MB counter.
    bytes = answer->size();
  }
  state.counters["answer_MB"] = static_cast<double>(bytes) / 1e6;
  // Runs one extra load after the timed loop, so clearing the peak and reading memory figures
  // never falls inside the timing.
  measure_load_memory(f);
  state.counters["peak_MB"] = load_memory.peak_mb;
}

void BM_LoadFloor(benchmark::State& state) {
  FloorFixture& f = floor_fixture();
  // Fills the floor database once, before timing, so read_floor has rows to fetch.
  write_floor(f);
  for (auto _ : state) benchmark::DoNotOptimize(read_floor(f));
}

// Three iterations per repetition, five repetitions, and only the aggregates are reported.
BENCHMARK(BM_PersistProductState)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PersistFromParsedValue)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_PersistFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LoadProductState)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(BM_LoadFloor)->Unit(benchmark::kMillisecond)->Iterations(3)->Repetitions(5)->ReportAggregatesOnly(true);

}  // namespace

int main(int argc, char** argv) {
  auto& reporter = quorvellin::bench::run_all(argc, argv);
  quorvellin::bench::print_ratio("persist_product_state / floor (goal <= 1.5)", reporter.millis("BM_PersistProductState"),
                                 reporter.millis("BM_PersistFloor"));
  quorvellin::bench::print_ratio("persist_product_state from a parsed value / floor (goal <= 1.5)",
                                 reporter.millis("BM_PersistFromParsedValue"), reporter.millis("BM_PersistFloor"));
  quorvellin::bench::print_ratio("load_product_state / floor (goal <= 2)", reporter.millis("BM_LoadProductState"),
                                 reporter.millis("BM_LoadFloor"));
  std::printf("load_product_state peak memory / answer (goal <= 2.5): %.1f MB / %.1f MB = ratio %.3f\n",
              load_memory.peak_mb, load_memory.answer_mb,
              load_memory.answer_mb > 0 ? load_memory.peak_mb / load_memory.answer_mb : 0.0);
  return 0;
}
