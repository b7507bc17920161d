/*
 * Gives each test a running quorvellin --headless process. SetUp makes a temporary home and a
 * validation profile folder, starts the host with the profile as its data folder, takes the port
 * and token from its first printed line, and only then opens its own database pool on the same
 * profile. Commands go over HTTP as POST /__command/<name> with the token as a bearer credential,
 * and raw_call, ok_text, call, ok and error build on one another. sql, exec, row and value seed
 * and read the host's tables directly. restart_host kills the host and starts a new one on the
 * same data while the pool stays open.
 */
#pragma once
// A headless host with its own home, validation profile and workspace root,
// for the model-run and artifact tests: one process keeps running between
// calls (so runs stay open), and the test reads and seeds the host's database
// through its own connection.
#include <gtest/gtest.h>
#include <httplib.h>
#include <signal.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "db/database.hpp"
#include "db/pool.hpp"
#include "support/child_process.hpp"

namespace quorvellin::testing {

class RunsHost : public ::testing::Test {
 protected:
  using json = nlohmann::json;
  std::filesystem::path home;
  std::filesystem::path profile;
  std::filesystem::path root;  // the workspace root
  std::unique_ptr<Child> host;
  std::shared_ptr<db::Pool> pool;
  // port and token come from the host's first output line and change on every start.
  int port = 0;
  std::string token;

  void SetUp() override {
    const auto temp = std::filesystem::temp_directory_path();
    std::string home_pattern = (temp / "runs-home-XXXXXX").string();
    // mkdtemp fills in the XXXXXX in place; canonical then gives the absolute path with symlinks
    // resolved.
    ASSERT_NE(::mkdtemp(home_pattern.data()), nullptr);
    home = std::filesystem::canonical(home_pattern);
    std::string profile_pattern = (temp / "QuorvellinProfile-XXXXXX").string();
    ASSERT_NE(::mkdtemp(profile_pattern.data()), nullptr);
    profile = std::filesystem::canonical(profile_pattern);
    // root is only a path at this point and is not created here.
    root = home / "学习空间";
    start_host();
    // Opened after start_host, so the test's connection comes up only once the host has printed
    // its address.
    auto opened = db::open_database_pool(profile);
    ASSERT_TRUE(opened) << opened.error();
    pool = *opened;
  }

  void TearDown() override {
    // The host is ended before the pool closes and before both folders are removed; removal errors
    // are ignored.
    host.reset();
    pool.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    std::filesystem::remove_all(profile, ignored);
  }

  void start_host() {
    ChildEnv env{home, {{"QUORVELLIN_VALIDATION_APP_DATA_DIR", profile.string()}}};
    host = std::make_unique<Child>(std::vector<std::string>{binary("quorvellin"), "--headless"}, env);
    std::smatch match;
    const std::string line = host->first_line();
    ASSERT_TRUE(std::regex_match(line, match, std::regex(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))")))
        << line << host->read_stderr();
    port = std::stoi(match[1]);
    token = match[2];
  }

  // Ends the host as a crash would and starts a new one on the same data.
  void restart_host(int signal_number = SIGKILL) {
    // The new host gets a fresh port and token, and the pool opened in SetUp is kept.
    host->signal(signal_number);
    host->wait();
    start_host();
  }

  // The host's answer text: {"ok":VALUE} or {"error":TEXT}, as sent.
  std::string raw_call(const std::string& command, const json& args) const {
    httplib::Client client("127.0.0.1", port);
    client.set_read_timeout(120, 0);
    auto response = client.Post("/__command/" + command, {{"Authorization", "Bearer " + token}}, args.dump(),
                                "application/json");
    // A transport failure comes back as {"transport": ...}, which has neither ok nor error, so ok
    // and error flag it as a failed expectation.
    if (!response) return json{{"transport", httplib::to_string(response.error())}}.dump();
    return response->body;
  }
  // The answer text of a successful call with `request` (member order kept).
  std::string ok_text(const std::string& command, const json& request) const {
    const std::string answer = raw_call(command, json{{"request", request}});
    EXPECT_TRUE(answer.starts_with("{\"ok\":")) << command << " " << request.dump() << " → " << answer;
    // Cuts the six characters of {"ok": and the closing brace, so {"ok":[1,2]} gives [1,2]; any
    // other answer comes back whole.
    return answer.starts_with("{\"ok\":") ? answer.substr(6, answer.size() - 7) : answer;
  }
  json call(const std::string& command, const json& args) const { return json::parse(raw_call(command, args)); }
  json ok(const std::string& command, const json& request) const {
    const json answer = call(command, json{{"request", request}});
    EXPECT_TRUE(answer.contains("ok")) << command << " " << request.dump() << " → " << answer.dump();
    // A missing ok yields a null json after the failed expectation.
    return answer.contains("ok") ? answer["ok"] : json();
  }
  std::string error(const std::string& command, const json& request) const {
    const json answer = call(command, json{{"request", request}});
    EXPECT_TRUE(answer.contains("error")) << command << " " << request.dump() << " → " << answer.dump();
    return answer.contains("error") ? answer["error"].get<std::string>() : std::string();
  }

  // Seeding and reading the host's database.
  void sql(const std::string& statement) const {
    // An ASSERT inside a helper ends only the helper; the calling test carries on.
    auto done = pool->execute_script(statement);
    ASSERT_TRUE(done) << done.error();
  }
  template <class... A>
  void exec(std::string_view statement, const A&... values) const {
    auto done = pool->execute(statement, values...);
    ASSERT_TRUE(done) << done.error();
  }
  template <class... A>
  std::optional<db::Row> row(std::string_view query, const A&... values) const {
    auto found = pool->fetch_optional(query, values...);
    EXPECT_TRUE(found) << found.error();
    return found ? *found : std::nullopt;
  }
  template <class T, class... A>
  T value(std::string_view query, const A&... values) const {
    const auto found = row(query, values...);
    // A missing row or an unreadable cell records a test failure and returns T{}.
    if (!found) {
      ADD_FAILURE() << "no row for " << query;
      return T{};
    }
    // The template keyword is needed because get is a member template called on a dependent type.
    auto cell = found->template get<T>(0);
    EXPECT_TRUE(cell) << cell.error();
    return cell ? *cell : T{};
  }

  void add_workspace(const std::string& workspace) const {
    exec("INSERT INTO workspaces (id, name, current_student_id, created_at, updated_at, payload_json) "
         "VALUES (?, '家庭', '', 't', 't', '{}')",
         workspace);
  }
  void add_student(const std::string& workspace, const std::string& student, const std::string& name) const {
    exec("INSERT INTO students (id, workspace_id, display_name, grade, created_at, updated_at, payload_json) "
         "VALUES (?, ?, ?, '高一', 't', 't', '{}')",
         student, workspace, name);
  }
  // Builds a running task with fixed timestamps; add_task stores its fields in columns and the
  // whole object in payload_json.
  static json task_record(const std::string& workspace, const std::string& student, const std::string& task,
                          const std::string& skill = "open-analysis") {
    return json{{"id", task},          {"workspaceId", workspace}, {"studentId", student},
                {"title", "任务"},     {"status", "running"},      {"skillId", skill},
                {"createdAt", "2025-01-01T00:00:00.000Z"}, {"updatedAt", "2025-01-02T00:00:00.000Z"}};
  }
  // skillId may be absent, in which case it is stored as an empty string.
  void add_task(const json& task) const {
    exec("INSERT INTO tasks (id, workspace_id, student_id, status, skill_id, created_at, updated_at, payload_json) "
         "VALUES (?, ?, ?, ?, ?, ?, ?, ?)",
         task["id"].get<std::string>(), task["workspaceId"].get<std::string>(), task["studentId"].get<std::string>(),
         task["status"].get<std::string>(), task.value("skillId", std::string()),
         task["createdAt"].get<std::string>(), task["updatedAt"].get<std::string>(), task.dump());
  }

  // Remembers `root` as the workspace root through the workspace command.
  void configure_root(const std::string& workspace, const std::string& student, const std::string& name) const {
    // `workspace` appears only in the failure message; the command gets the fixture's root and a
    // single student.
    const json answer = call("configure_workspace_location",
                             json{{"request", {{"rootPath", root.string()},
                                               {"students", json::array({{{"id", student}, {"displayName", name}}})}}}});
    ASSERT_TRUE(answer.contains("ok")) << answer.dump() << workspace;
  }

  // Forwards to the namespace-level read_file.
  static std::string read_file(const std::filesystem::path& path) { return testing::read_file(path); }
  static void write_file(const std::filesystem::path& path, const std::string& bytes) {
    std::filesystem::create_directories(path.parent_path());
    // Parent folders are created before the file is opened.
    std::ofstream(path, std::ios::binary) << bytes;
  }
};

}  // namespace quorvellin::testing
