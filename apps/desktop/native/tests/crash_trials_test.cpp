// Every writer killed as a crash would: a headless host runs one writer, a
// SIGKILL lands at a random moment, a new host starts on the same data and the
// writer's invariants must hold. QUORVELLIN_CRASH_TRIALS sets the trials per
// writer (10 by default, 100 in scripts/crash-trials); QUORVELLIN_CRASH_SEED
// replays the kill moments of a failed run (the seed is in every failure).
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <random>
#include <set>
#include <thread>

#include "core/helpers.hpp"
#include "core/record.hpp"
#include "snapshot/records.hpp"
#include "support/runs_host.hpp"

namespace fs = std::filesystem;

namespace quorvellin::testing {
namespace {

using Clock = std::chrono::steady_clock;

// An unset variable, a non-number such as "abc" (atoi gives 0) or a value of zero or below all
// fall back to 10 trials per writer.
int trial_count() {
  const char* text = std::getenv("QUORVELLIN_CRASH_TRIALS");
  const int count = text != nullptr ? std::atoi(text) : 0;
  return count > 0 ? count : 10;
}

// Without the variable the seed comes from std::random_device. With it, text that strtoul cannot
// parse yields 0, and 0 is then used as the seed.
unsigned seed() {
  const char* text = std::getenv("QUORVELLIN_CRASH_SEED");
  return text != nullptr ? static_cast<unsigned>(std::strtoul(text, nullptr, 10)) : std::random_device{}();
}

// Turns a count of seconds into a zero-padded timestamp, so text order matches numeric order until
// the day field wraps at 28 days. For example, stamp(3661) gives hour, minute and second each 01
// on the first day.
std::string stamp(int i) {
  char text[40];
  std::snprintf(text, sizeof text, "2026-01-%02dT%02d:%02d:%02d.000Z", 1 + i / 86400 % 28, i / 3600 % 24,
                i / 60 % 60, i % 60);
  return text;
}

// A family large enough that a save takes a while; every text carries the
// generation, so two generations differ in every row.
std::string family_text(int generation) {
  using namespace snapshot;
  constexpr int kStudents = 3, kTasks = 150, kArtifacts = 150, kMessages = 1500;
  const std::string mark = "第" + std::to_string(generation) + "版";
  ProductSnapshot s;
  s.workspace = {"ws-large", "大家庭" + mark, {}, "s-0", stamp(0)};
  // Rows are spread round-robin over the three students: task 4 goes to s-1, and message 5 goes to
  // s-2.
  const auto student = [](int i) { return "s-" + std::to_string(i % kStudents); };
  for (int i = 0; i < kStudents; ++i) {
    s.workspace.students.push_back({student(i), "学生" + std::to_string(i), "高二"});
    s.conversations.push_back({"conversation-" + student(i), "ws-large", student(i), "primary", "持续对话" + mark,
                               stamp(i), stamp(i), std::nullopt, std::nullopt, std::nullopt, {}});
  }
  for (int i = 0; i < kTasks; ++i) {
    // The last timestamp is offset by the generation, so even the timestamps of two generations
    // differ.
    s.tasks.push_back({"task-" + std::to_string(i), "ws-large", student(i), "任务" + mark, "completed", "skill.math",
                       std::nullopt, "完成" + mark, stamp(i), std::nullopt, stamp(i), stamp(i + generation)});
  }
  // The body grows by whole marked lines until it reaches at least 20,000 bytes. Each artifact
  // then appends its own index, so no two contents are equal.
  std::string body;
  while (body.size() < 20'000) body += mark + "二次函数的图像与性质，\"引号\"\n";
  for (int i = 0; i < kArtifacts; ++i) {
    ArtifactRecord a{"artifact-" + std::to_string(i), "ws-large", student(i), "task-" + std::to_string(i),
                     "讲义" + mark, "accepted", 1, stamp(i), std::nullopt};
    a.content = json::Value{{"body", body + std::to_string(i)}, {"format", "markdown"}};
    s.artifacts.push_back(std::move(a));
  }
  for (int i = 0; i < kMessages; ++i) {
    s.messages.push_back({"message-" + std::to_string(i), "conversation-" + student(i), "ws-large", student(i),
                          i % 2 ? "assistant" : "user", "message", mark + "顶点怎么求？" + std::to_string(i), {},
                          std::nullopt, std::nullopt, std::nullopt, std::nullopt, stamp(i)});
  }
  // The test compares loaded state against this exact text, so the serialization must be
  // deterministic for a given generation.
  return json::to_text(s);
}

// Members initialize in declaration order, so seed_value is read before random is seeded from it.
// The same seed therefore replays the same sequence of pauses, although the writer's own speed
// still varies.
class CrashTrials : public RunsHost {
 protected:
  const int trials = trial_count();
  const unsigned seed_value = seed();
  std::mt19937 random{seed_value};

  void SetUp() override {
    RunsHost::SetUp();
    // The seed goes both into the test report and onto stderr, so any failed run can be replayed
    // with QUORVELLIN_CRASH_SEED.
    RecordProperty("seed", std::to_string(seed_value));
    std::fprintf(stderr, "crash trials: %d per writer, QUORVELLIN_CRASH_SEED=%u\n", trials, seed_value);
  }

  // Posts `body` as the arguments text; "" when the host went away.
  std::string post(const std::string& command, const std::string& body) const {
    // A fresh client is made per call; port and token are those of the currently running host, so
    // calls made after start_host reach the new process.
    httplib::Client client("127.0.0.1", port);
    // The long read timeout keeps a slow but live save from being mistaken for a dead host.
    client.set_read_timeout(120, 0);
    auto response = client.Post("/__command/" + command, {{"Authorization", "Bearer " + token}}, body,
                                "application/json");
    // When SIGKILL drops the connection there is no response, and the empty string ends each
    // writer's loop.
    return response ? response->body : std::string();
  }

  // Runs `writer` on a thread, kills the host after a random pause of up to
  // `window`, and waits for the writer to notice.
  void kill_during(std::chrono::microseconds window, const std::function<void()>& writer) {
    // The writer starts before the pause is drawn. The pause is uniform over 0 to window
    // microseconds inclusive, and the thread is joined only after the host has been reaped, once
    // its pending request has failed.
    std::thread thread(writer);
    std::uniform_int_distribution<std::int64_t> pause(0, window.count());
    std::this_thread::sleep_for(std::chrono::microseconds(pause(random)));
    host->signal(SIGKILL);
    host->wait();
    thread.join();
  }

  // SQLite's integrity_check returns the single row "ok" only when it finds no problems in the
  // database file.
  std::string integrity() const { return value<std::string>("PRAGMA integrity_check"); }
  std::string at(int trial) const { return "trial " + std::to_string(trial) + " seed " + std::to_string(seed_value); }
};

TEST_F(CrashTrials, ASaveOfTheProductStateIsWhollyOldOrWhollyNew) {
  // texts[g] holds generation g, so the vector's size is always the next generation number.
  std::vector<std::string> texts = {family_text(0)};
  const auto persist = [&](int generation) {
    return post("persist_product_state",
                R"({"persistedAt":"2026-03-01T00:00:00.000Z","snapshot":)" + texts[generation] + "}");
  };
  // One uninterrupted save is timed; a kill window of 5/4 of it lets kills land throughout a save
  // and sometimes just after it.
  const auto started = Clock::now();
  ASSERT_EQ(persist(0), R"({"ok":null})");
  const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  // The loaded state is the saved text itself, so it can be compared as text.
  ASSERT_EQ(post("load_product_state", "{}"), R"({"ok":)" + texts[0] + "}");

  // current is the generation the store last proved to hold; newer counts trials whose interrupted
  // save landed anyway.
  int current = 0, newer = 0;
  for (int trial = 0; trial < trials; ++trial) {
    const int next = static_cast<int>(texts.size());
    texts.push_back(family_text(next));
    // The persist reply is ignored; what landed is judged only after the restart.
    kill_during(duration * 5 / 4, [&] { persist(next); });
    start_host();
    ASSERT_EQ(integrity(), "ok") << at(trial);
    const std::string loaded = post("load_product_state", "{}");
    // Because the loaded state is compared byte for byte, any mix of the two generations fails the
    // assertion.
    const bool is_new = loaded == R"({"ok":)" + texts[next] + "}";
    ASSERT_TRUE(is_new || loaded == R"({"ok":)" + texts[current] + "}")
        << at(trial) << ": neither generation " << current << " nor " << next << ", " << loaded.size() << " bytes";
    // When the old text survives, current stays unchanged, so the next trial still accepts that
    // older generation.
    if (is_new) {
      current = next;
      ++newer;
    }
  }
  RecordProperty("saves_that_landed", newer);
}

TEST_F(CrashTrials, AReviewAndItsLogAreBothThereOrBothAbsent) {
  add_workspace("w1");
  add_student("w1", "s1", "小明");
  // Builds the item as it must look after `review` reviews. For example, review 3 has dueAt
  // stamp(180), reviewCount 3 and phase "review", and lastReviewedAt is set only once review is
  // above 0.
  const auto item = [](int review) {
    json schedule = {{"schemaVersion", 1}, {"dueAt", stamp(review * 60)}, {"stabilityDays", 0}, {"difficulty", 5},
                     {"elapsedDays", 0},   {"scheduledDays", review},     {"learningStep", 0},
                     {"reviewCount", review}, {"lapseCount", 0},          {"phase", review ? "review" : "new"}};
    json record = {{"id", "item-a"}, {"workspaceId", "w1"}, {"studentId", "s1"}, {"term", "apple"},
                   {"normalizedTerm", "apple"}, {"meaning", "苹果"}, {"status", "active"},
                   {"createdAt", stamp(0)}, {"updatedAt", stamp(review * 60 + 1)}};
    if (review > 0) schedule["lastReviewedAt"] = stamp(review * 60 + 1);
    record["schedule"] = schedule;
    return record;
  };
  // Review n sends log "review-n" with previousDueAt stamp((n-1)*60), together with the item whose
  // dueAt is stamp(n*60), in one command.
  const auto review = [&](int n) {
    const json log = {{"id", "review-" + std::to_string(n)}, {"vocabularyItemId", "item-a"},
                      {"workspaceId", "w1"}, {"studentId", "s1"}, {"rating", "recalled"},
                      {"practiceMode", "meaning"}, {"previousDueAt", stamp((n - 1) * 60)},
                      {"nextDueAt", stamp(n * 60)}, {"scheduledDays", n}, {"reviewedAt", stamp(n * 60 + 1)}};
    return post("record_vocabulary_review", json{{"request", {{"item", item(n)}, {"reviewLog", log}}}}.dump());
  };
  // Only the `{"ok":` prefix is checked, because the reply's value is not of interest here.
  ASSERT_EQ(post("save_vocabulary_item", json{{"item", item(0)}}.dump()).substr(0, 6), R"({"ok":)");

  // done carries the stored review count across trials, so each trial continues numbering where
  // the store left off.
  int done = 0;
  for (int trial = 0; trial < trials; ++trial) {
    std::atomic<int> answered = done;
    kill_during(std::chrono::milliseconds(300), [&] {
      // The loop stops at the first reply other than `{"ok":true}`, which includes the empty reply
      // of a killed host.
      for (int n = done + 1; review(n) == R"({"ok":true})"; ++n) answered = n;
    });
    start_host();
    ASSERT_EQ(integrity(), "ok") << at(trial);
    const int logged = static_cast<int>(value<std::int64_t>("SELECT COUNT(*) FROM vocabulary_review_logs"));
    // Every answered review stays; at most the one in flight joins them.
    ASSERT_TRUE(logged == answered || logged == answered + 1) << at(trial) << ": " << logged << " vs " << answered;
    // substr from 8 skips the seven characters of "review-", so "review-12" gives 12. The maximum
    // equals the count only if the logs run 1..logged with no gap.
    ASSERT_EQ(value<std::int64_t>("SELECT COALESCE(MAX(CAST(substr(id, 8) AS INTEGER)), 0) FROM vocabulary_review_logs"), logged)
        << at(trial);
    const json stored = json::parse(value<std::string>("SELECT payload_json FROM vocabulary_items"));
    // The item's dueAt must be the one its newest log scheduled, so an item and log written apart
    // would show here.
    ASSERT_EQ(stored["schedule"]["dueAt"], stamp(logged * 60)) << at(trial) << ": item and log disagree";
    ASSERT_EQ(value<std::string>("SELECT due_at FROM vocabulary_items"), stamp(logged * 60)) << at(trial);
    // Continuing from logged also covers the in-flight review that landed without an answer.
    done = logged;
  }
  RecordProperty("reviews", done);
}

TEST_F(CrashTrials, RunsLeftOpenByAKillAreMarkedAsRecoveryDoes) {
  add_workspace("w1");
  add_student("w1", "s1", "小明");
  // Each trial's ops in order: start 1, start 2, finish 1, start 3, finish 2, …
  // so one or two runs are open at any moment; every third is a consultation
  // and every other one carries a resume payload.
  struct Op {
    bool start;
    int run;
  };
  // The result is 1 + 2*399 = 799 ops; run 399 is started but never finished.
  std::vector<Op> ops = {{true, 0}};
  for (int run = 1; run < 400; ++run) ops.insert(ops.end(), {{true, run}, {false, run - 1}});
  for (int trial = 0; trial < trials; ++trial) {
    // The trial number keeps each trial's rows distinct from earlier trials' rows; trial 4, run 5
    // gives "consult-4-5" because 5 % 3 == 2.
    const auto id = [&](int run) {
      return (run % 3 == 2 ? "consult-" : "run-") + std::to_string(trial) + "-" + std::to_string(run);
    };
    const auto apply = [&](const Op& op) {
      json request = {{"runId", id(op.run)}};
      if (op.start) {
        request.update({{"workspaceId", "w1"}, {"studentId", "s1"}, {"skillId", "open-analysis"},
                        {"providerId", "p"}, {"modelId", "m"}, {"attempt", 1}, {"startedAt", stamp(op.run)}});
        if (op.run % 2 == 1) request["resumePayloadJson"] = R"({"messages":[]})";
      } else {
        request.update({{"status", "completed"}, {"finishedAt", stamp(op.run + 1)}});
      }
      return post(op.start ? "start_model_run" : "finish_model_run", json{{"request", request}}.dump());
    };
    std::atomic<std::size_t> answered = 0;
    kill_during(std::chrono::milliseconds(200), [&] {
      // answered counts only ops whose `{"ok":null}` reply arrived before the kill.
      for (std::size_t i = 0; i < ops.size() && apply(ops[i]) == R"({"ok":null})"; ++i) answered = i + 1;
    });
    start_host();
    ASSERT_EQ(integrity(), "ok") << at(trial);

    // What landed is a prefix of the ops, no shorter than what was answered.
    using Mark = std::pair<std::string, std::string>;  // status and error code
    const auto status = [&](int run) -> std::optional<Mark> {
      const auto found = row("SELECT status, COALESCE(error_code, '') FROM model_runs WHERE id = ?", id(run));
      if (!found) return std::nullopt;
      return Mark{*found->get<std::string>(0), *found->get<std::string>(1)};
    };
    // landed is the longest prefix of ops whose effect is visible: a start needs the row to exist,
    // and a finish needs it to be completed.
    std::size_t landed = 0;
    while (landed < ops.size()) {
      const auto now = status(ops[landed].run);
      const bool applied = ops[landed].start ? now.has_value() : now && now->first == "completed";
      if (!applied) break;
      ++landed;
    }
    ASSERT_TRUE(landed == answered || landed == answered + 1) << at(trial) << ": " << landed << " vs " << answered;
    // Counting over all trials' rows, none may stay running after a restart.
    ASSERT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM model_runs WHERE status = 'running'"), 0) << at(trial);

    std::set<int> started, finished;
    for (std::size_t i = 0; i < landed; ++i) (ops[i].start ? started : finished).insert(ops[i].run);
    std::vector<int> recoverable;
    // Never-started runs have no row and finished runs are completed. Open consultations (run % 3
    // == 2, e.g. run 5) are cancelled, and other open runs are interrupted. Only odd ones among
    // those, which carry a payload, are recoverable; run 4 is interrupted but not recoverable.
    for (int run = 0; run < 400; ++run) {
      const auto now = status(run);
      if (!started.contains(run)) {
        ASSERT_FALSE(now) << at(trial) << " " << id(run);
      } else if (finished.contains(run)) {
        ASSERT_EQ(now->first, "completed") << at(trial) << " " << id(run);
      } else if (run % 3 == 2) {
        ASSERT_EQ(*now, Mark("cancelled", "specialist_interrupted")) << at(trial);
      } else {
        ASSERT_EQ(*now, Mark("interrupted", "process_interrupted")) << at(trial);
        if (run % 2 == 1) recoverable.push_back(run);
      }
    }
    // The summary offers the interrupted runs with a payload and closes the rest.
    const json summary = ok("recovery_summary", json::object());
    // The summary counts only the recoverable runs, yet the check at the end shows that none stay
    // interrupted after it and the dismissals.
    ASSERT_EQ(summary["interruptedRuns"], recoverable.size()) << at(trial) << summary;
    for (int run : recoverable) {
      ASSERT_TRUE(ok("dismiss_recoverable_model_run", {{"runId", id(run)}, {"workspaceId", "w1"}, {"studentId", "s1"}})
                      .is_null());
    }
    ASSERT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM model_runs WHERE status = 'interrupted'"), 0) << at(trial);
  }
}

TEST_F(CrashTrials, TheLocationFileIsOldOrNew) {
  const fs::path roots[2] = {home / "甲" / "澄栎学习空间", home / "乙" / "澄栎学习空间"};
  // Each call rewrites the location file with the chosen root and the one student.
  const auto configure = [&](int which) {
    return post("configure_workspace_location",
                json{{"request", {{"rootPath", roots[which].string()},
                                  {"students", {{{"id", "s1"}, {"displayName", "小明"}}}}}}}
                    .dump());
  };
  ASSERT_EQ(configure(0).substr(0, 6), R"({"ok":)");
  const fs::path file = profile / "workspace-location.json";
  for (int trial = 0; trial < trials; ++trial) {
    // The writer alternates between the roots, starting with roots[1], until a reply lacks the ok
    // prefix.
    kill_during(std::chrono::milliseconds(30), [&] {
      for (int i = 1; configure(i % 2).starts_with(R"({"ok":)"); ++i) {
      }
    });
    // Exceptions are off, so a truncated or mixed file shows up as a discarded value rather than a
    // throw.
    const auto stored = nlohmann::json::parse(read_file(file), nullptr, false);
    ASSERT_FALSE(stored.is_discarded()) << at(trial) << ": " << read_file(file);
    const std::string root_path = stored.value("rootPath", "");
    ASSERT_TRUE(root_path == roots[0].string() || root_path == roots[1].string()) << at(trial) << root_path;
    // The restarted host must report the same root that the file on disk holds.
    start_host();
    const json status = ok("workspace_location_status", json::object());
    ASSERT_EQ(status["rootPath"], root_path) << at(trial);
  }
}

class SyncTrials : public CrashTrials {
 protected:
  static constexpr int kArtifacts = 150;
  std::vector<std::string> ids;

  // A header line followed by 20,000 + i copies of one letter. For example, generation 2, i 5
  // gives "generation 2 of 5\n" then 20,005 'c's. The header keeps generations apart after the
  // letters wrap at 26.
  static std::string body(int generation, int i) {
    return "generation " + std::to_string(generation) + " of " + std::to_string(i) + "\n" +
           std::string(20'000 + i, static_cast<char>('a' + generation % 26));
  }
  // Accepted rows written directly: these trials are about the files.
  void set_generation(int generation) {
    // All 150 rows change in one transaction, so the database moves to the new generation as a
    // whole; the upsert replaces only payload_json.
    auto tx = pool->begin();
    ASSERT_TRUE(tx) << tx.error();
    for (int i = 0; i < kArtifacts; ++i) {
      const json artifact = {{"id", ids[i]}, {"workspaceId", "w1"}, {"studentId", "s1"},
                             {"taskId", "task-" + std::to_string(i)}, {"title", "成果" + std::to_string(i)},
                             {"status", "accepted"}, {"version", 1}, {"createdAt", "x"},
                             {"content", {{"body", body(generation, i)}, {"format", "markdown"}}}};
      auto done = (*tx)->execute(
          "INSERT INTO artifacts (id, workspace_id, student_id, task_id, status, version, created_at, updated_at, "
          "payload_json) VALUES (?, 'w1', 's1', ?, 'accepted', 1, 'x', 'x', ?) "
          "ON CONFLICT(id) DO UPDATE SET payload_json = excluded.payload_json",
          ids[i], "task-" + std::to_string(i), artifact.dump());
      ASSERT_TRUE(done) << done.error();
    }
    auto committed = tx->commit();
    ASSERT_TRUE(committed) << committed.error();
  }
  // This path is where the sync is expected to mirror artifact i: student folder, fixed
  // subfolders, then the title and id.
  fs::path file_of(int i) const {
    return root / "小明" / "90_生成产物" / "开放分析" / ("成果" + std::to_string(i) + "--" + ids[i] + ".md");
  }
  fs::path manifest_path() const { return root / "小明" / ".quorvellin" / "managed-artifacts.json"; }
  std::string sync() const {
    return post("synchronize_workspace_artifacts", R"({"request":{"workspaceId":"w1","studentId":"s1"}})");
  }
  // ASSERT here returns only from this helper, which is why callers check HasFatalFailure.
  void expect_all(int generation) const {
    for (int i = 0; i < kArtifacts; ++i) ASSERT_TRUE(read_file(file_of(i)) == body(generation, i)) << i;
    const json manifest = json::parse(read_file(manifest_path()));
    ASSERT_EQ(manifest["artifacts"].size(), static_cast<std::size_t>(kArtifacts));
    for (int i = 0; i < kArtifacts; ++i) {
      ASSERT_EQ(manifest["artifacts"][ids[i]]["sha256"], sha256_hex(body(generation, i))) << i;
    }
  }
};

TEST_F(SyncTrials, EveryMirroredFileIsWholeAndTheNextSyncRepairs) {
  add_workspace("w1");
  add_student("w1", "s1", "小明");
  configure_root("w1", "s1", "小明");
  for (int i = 0; i < kArtifacts; ++i) {
    add_task(task_record("w1", "s1", "task-" + std::to_string(i)));
    // The ids run from crash-1000 to crash-1149, in the same order as the tasks.
    ids.push_back("crash-" + std::to_string(1000 + i));
  }
  set_generation(0);
  const auto started = Clock::now();
  const std::string first = sync();
  ASSERT_TRUE(first.starts_with(R"({"ok":)")) << first;
  const auto duration = std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - started);
  expect_all(0);

  int interrupted = 0;
  for (int trial = 0; trial < trials; ++trial) {
    // The database jumps to generation trial+1 while the files still hold generation trial, as
    // proven by the previous expect_all.
    set_generation(trial + 1);
    kill_during(duration * 5 / 4, [&] { sync(); });
    int newer = 0;
    for (int i = 0; i < kArtifacts; ++i) {
      const std::string bytes = read_file(file_of(i));
      // Every file must be whole: one generation or the other, never truncated or mixed.
      ASSERT_TRUE(bytes == body(trial, i) || bytes == body(trial + 1, i))
          << at(trial) << " file " << i << " holds " << bytes.size() << " bytes";
      newer += bytes == body(trial + 1, i) ? 1 : 0;
    }
    // A trial counts as interrupted only if the kill left some files old and some new.
    if (newer > 0 && newer < kArtifacts) ++interrupted;
    const std::string manifest = read_file(manifest_path());
    ASSERT_TRUE(json::accept(manifest)) << at(trial) << ": " << manifest.substr(0, 200);

    start_host();
    // The repair sync must rewrite exactly the files still old: 40 new files mean 110 written.
    const json repaired = json::parse(sync())["ok"];
    EXPECT_EQ(repaired["scanned"], kArtifacts);
    EXPECT_EQ(repaired["written"], kArtifacts - newer) << at(trial);
    expect_all(trial + 1);
    if (HasFatalFailure()) return;
  }
  // Not a condition (timing decides), but the kills are meant to land midway.
  RecordProperty("interrupted_midway", interrupted);
}

}  // namespace
}  // namespace quorvellin::testing
