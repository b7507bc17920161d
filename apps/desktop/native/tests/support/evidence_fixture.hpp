/*
 * Runs evidence command tests against a real dispatcher. SetUp builds an AppContext in validation
 * mode with a migrated database in a scratch folder, writes a workspace-location file pointing at
 * a fresh root, and seeds two workspaces and three students. Tests go through call, ok or error,
 * which dispatch a command by name with the request wrapped as {"request": ...} and block until
 * its callback answers. Other helpers give the expected student and inbox paths, count
 * evidence_imports rows and read back the dialog log that SetUp's environment variable points to.
 */
#pragma once
// The evidence commands through the shell's dispatcher and full command
// table, with a migrated database, a configured workspace root and the
// validation doubles of the file dialogs.
#include <gtest/gtest.h>

#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "db/database.hpp"
#include "db/pool.hpp"
#include "shell/app_context.hpp"
#include "app/command_registry.hpp"
#include "shell/dispatcher.hpp"
#include "support/db_test_support.hpp"
#include "support/document_fixtures.hpp"

namespace quorvellin::testing {

// The shortest contents that pass as these images.
inline const std::string kPng = std::string("\x89PNG\r\n\x1A\n", 8) + "rest-of-png";
// Starts with the JPEG start-of-image marker followed by an APP0 marker; the rest is filler.
inline const std::string kJpeg = "\xFF\xD8\xFF\xE0 jpeg";

// Built only by call: either ok with the parsed answer, or not ok with the dispatcher's error text
// and a null value.
struct Answer {
  bool ok = false;
  nlohmann::json value;  // the answer when ok
  std::string error;     // the failure text otherwise
};

class EvidenceFixture : public ::testing::Test {
 protected:
  // The two file-dialog variables are cleared so no value carries over from the surrounding
  // environment or an earlier test.
  void SetUp() override {
    for (const char* name : {"QUORVELLIN_TEST_FILE_DIALOG", "QUORVELLIN_TEST_FILES_DIALOG"}) ::unsetenv(name);
    ::setenv("QUORVELLIN_TEST_DIALOG_LOG", (scratch_ / "dialogs.log").c_str(), 1);
    root_ = scratch_ / "ws";
    std::filesystem::create_directories(root_);
    app_->data_dir = scratch_ / "data";
    app_->validation_mode = true;
    std::filesystem::create_directories(app_->data_dir);
    app_->database = must(db::open_and_migrate_database(app_->data_dir)).pool;
    dispatcher_ = std::make_unique<shell::Dispatcher>(app_, app::build_command_table(), 4);
    configure_root(root_);
    // Both workspaces name s1 as their current student. s1 and s2 belong to w1 and s3 to w2; the
    // defaults of student_folder, inbox and row_count all refer to s1, 张三.
    for (const char* workspace : {"w1", "w2"}) {
      must(pool().execute("INSERT INTO workspaces (id, name, current_student_id, created_at, updated_at, payload_json) "
                          "VALUES (?, 'W', 's1', 't', 't', '{}')",
                          workspace));
    }
    add_student("s1", "w1", "张三");
    add_student("s2", "w1", "李四");
    add_student("s3", "w2", "王五");
  }
  // The dispatcher is dropped first, while QUORVELLIN_TEST_DIALOG_LOG is still set.
  void TearDown() override {
    dispatcher_.reset();
    ::unsetenv("QUORVELLIN_TEST_DIALOG_LOG");
  }

  db::Pool& pool() { return *app_->database; }
  void add_student(const char* id, const char* workspace, const char* name) {
    must(pool().execute("INSERT INTO students (id, workspace_id, display_name, grade, created_at, updated_at, "
                        "payload_json) VALUES (?, ?, ?, '高一', 't', 't', '{}')",
                        id, workspace, name));
  }
  void configure_root(const std::filesystem::path& root) {
    write_bytes(app_->data_dir / "workspace-location.json",
                nlohmann::json{{"rootPath", root.string()}, {"configuredAt", "1"}}.dump());
  }
  // Removes the file that configure_root writes.
  void forget_root() { std::filesystem::remove(app_->data_dir / "workspace-location.json"); }
  std::filesystem::path student_folder(const std::string& name = "张三") const { return root_ / name; }
  std::filesystem::path inbox(const std::string& label = "导入资料", const std::string& name = "张三") const {
    return root_ / name / "00_收件箱" / label;
  }

  // The callback may run on another thread. Capturing the promise by reference holds up because
  // future.get() keeps this frame alive until the callback has set it. A successful answer is
  // parsed as JSON, and parsing throws if the text is not JSON.
  Answer call(std::string name, const nlohmann::json& request) {
    std::promise<Result<std::string>> promise;
    auto future = promise.get_future();
    dispatcher_->dispatch(std::move(name), nlohmann::json{{"request", request}},
                          [&](Result<std::string> answer) { promise.set_value(std::move(answer)); });
    const auto answer = future.get();
    if (!answer) return {false, nullptr, answer.error()};
    {
      // Keeps the raw answer text, with member order as sent, under text_mutex_.
      const std::lock_guard lock(text_mutex_);
      last_text_ = *answer;
    }
    return {true, nlohmann::json::parse(*answer), {}};
  }
  // The answer of a call expected to succeed.
  nlohmann::json ok(std::string name, const nlohmann::json& request) {
    const Answer answer = call(std::move(name), request);
    // EXPECT rather than ASSERT, so the test goes on; a failed call answers a null value.
    EXPECT_TRUE(answer.ok) << answer.error;
    return answer.value;
  }
  // The failure text of a call expected to fail.
  std::string error(std::string name, const nlohmann::json& request) {
    const Answer answer = call(std::move(name), request);
    EXPECT_FALSE(answer.ok) << answer.value.dump();
    return answer.error;
  }

  // Counts evidence_imports rows for one student, s1 by default.
  std::int64_t row_count(const std::string& student = "s1") {
    return *must(pool().fetch_one("SELECT COUNT(*) FROM evidence_imports WHERE student_id = ?", student))
                .get<std::int64_t>(0);
  }
  std::string dialog_log() { return read_bytes(scratch_ / "dialogs.log"); }

  ScratchDir scratch_;
  std::filesystem::path root_;
  std::shared_ptr<shell::AppContext> app_ = std::make_shared<shell::AppContext>();
  std::unique_ptr<shell::Dispatcher> dispatcher_;
  std::mutex text_mutex_;
  std::string last_text_;  // the text of the last successful answer
};

}  // namespace quorvellin::testing
