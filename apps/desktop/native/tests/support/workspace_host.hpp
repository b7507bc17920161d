/*
 * Gives each test a fresh TempDir holding a data folder and a workspace root, an AppContext wired
 * to a migrated database in that data folder, and a Dispatcher over the command table. SetUp must
 * run before any call, because the database and the dispatcher are made there. call turns the
 * dispatcher's asynchronous callback into a blocking Answer, and count and text read single values
 * from the database.
 */
#pragma once
// A dispatcher over the full command table with a migrated database, an
// application data directory and a configured learning workspace root, for
// the tests of areas that work inside the workspace.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <memory>
#include <string>

#include "core/record.hpp"
#include "db/database.hpp"
#include "shell/app_context.hpp"
#include "app/command_registry.hpp"
#include "shell/dispatcher.hpp"
#include "support/child_process.hpp"
#include "support/db_test_support.hpp"

namespace quorvellin::testing {

// A command's answer: its JSON text, or its failure text.
struct Answer {
  bool ok = false;
  std::string text;
  json::Value value() const { return json::Value::parse(text); }
};

// Lets gtest print an Answer in failure messages, as in ASSERT_TRUE(first.ok) << first.
inline std::ostream& operator<<(std::ostream& out, const Answer& answer) {
  return out << (answer.ok ? "ok: " : "error: ") << answer.text;
}

class WorkspaceHost : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(data_dir());
    std::filesystem::create_directories(root());
    app_->data_dir = data_dir();
    app_->validation_mode = true;
    app_->database = must(db::open_and_migrate_database(data_dir())).pool;
    // The root is configured before the dispatcher exists, so the first command already finds a
    // workspace.
    configure_root(root().string());
    dispatcher_ = std::make_unique<shell::Dispatcher>(app_, app::build_command_table(), 4);
  }
  // Resetting here drops the dispatcher while the AppContext and the TempDir holding its database
  // still exist.
  void TearDown() override { dispatcher_.reset(); }

  std::filesystem::path data_dir() const { return dir_.path() / "data"; }
  std::filesystem::path root() const { return dir_.path() / "root"; }
  db::Pool& db() { return *app_->database; }

  void configure_root(const std::string& root_text) {
    // Tests rewrite this file to point the workspace at another folder, and forget_root deletes it
    // to leave none configured.
    std::ofstream(data_dir() / "workspace-location.json")
        << json::Value{{"rootPath", root_text}, {"configuredAt", "1"}}.dump();
  }
  void forget_root() { std::filesystem::remove(data_dir() / "workspace-location.json"); }

  Answer call(std::string name, const json::Value& args) {
    std::promise<Result<std::string>> promise;
    auto future = promise.get_future();
    // The callback captures the promise by reference, which holds because call waits on
    // future.get() until set_value has run.
    dispatcher_->dispatch(std::move(name), args, [&](Result<std::string> answer) { promise.set_value(answer); });
    const auto answer = future.get();
    return answer ? Answer{true, *answer} : Answer{false, answer.error()};
  }

  // Both helpers read column 0 of the first row and report, through must, a missing row or a
  // mismatched type.
  std::int64_t count(const std::string& sql) { return must(must(db().fetch_one(sql)).get<std::int64_t>(0)); }
  std::string text(const std::string& sql) { return must(must(db().fetch_one(sql)).get<std::string>(0)); }

  TempDir dir_;
  std::shared_ptr<shell::AppContext> app_ = std::make_shared<shell::AppContext>();
  std::unique_ptr<shell::Dispatcher> dispatcher_;
};

}  // namespace quorvellin::testing
