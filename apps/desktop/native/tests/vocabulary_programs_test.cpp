// The vocabulary commands as the front end reaches them: the command tool and
// the headless host, each on a validation data directory.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <regex>

#include "core/record.hpp"
#include "db/database.hpp"
#include "support/child_process.hpp"

namespace fs = std::filesystem;
using namespace quorvellin;
using namespace quorvellin::testing;

namespace {

// Same shape as the dispatcher test's item, with a fixed student and an integer difficulty.
json::Value item_json(const std::string& id, const std::string& term, const std::string& due) {
  return {{"id", id},
          {"workspaceId", "workspace-1"},
          {"studentId", "student-1"},
          {"term", term},
          {"normalizedTerm", term},
          {"meaning", "释义"},
          {"status", "active"},
          {"schedule",
           {{"schemaVersion", 1},
            {"dueAt", due},
            {"stabilityDays", 0},
            {"difficulty", 5},
            {"elapsedDays", 0},
            {"scheduledDays", 0},
            {"learningStep", 0},
            {"reviewCount", 0},
            {"lapseCount", 0},
            {"phase", "new"}}},
          {"createdAt", "2024-04-01T00:00:00.000Z"},
          {"updatedAt", "2024-04-01T00:00:00.000Z"}};
}

// All paths live under one temporary root. HOME and TMPDIR point the child processes at it, and
// the data directory sits inside the temporary directory.
class VocabularyPrograms : public ::testing::Test {
 protected:
  TempDir root;
  fs::path home = root.path() / "home";
  fs::path temp = root.path() / "tmp";
  fs::path data = temp / "QuorvellinProfile-vocabulary";

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(data);
    // The replace option sets the data directory's permissions to exactly owner read, write and
    // execute.
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
    // The first call creates and migrates the database; the scope rows are
    // what the product state's save would have stored.
    ASSERT_EQ(cmd({"platform_status"}).exit_code, 0);
    // The pool opens the directory the tool has just migrated; value() unwraps the result.
    auto pool = db::open_database_pool(data).value();
    ASSERT_TRUE(pool->execute(
        "INSERT INTO workspaces (id, name, current_student_id, created_at, updated_at, "
        "payload_json) VALUES ('workspace-1', 'w', 'student-1', 't', 't', '{}')"));
    ASSERT_TRUE(pool->execute(
        "INSERT INTO students (id, workspace_id, display_name, grade, created_at, updated_at, "
        "payload_json) VALUES ('student-1', 'workspace-1', 's', '高一', 't', 't', '{}')"));
  }
  // Every child gets the same home, TMPDIR and data directory, so the tool and the host share one
  // database.
  ChildEnv env() const {
    return {home,
            {{"TMPDIR", temp.string()}, {"QUORVELLIN_VALIDATION_APP_DATA_DIR", data.string()}}};
  }
  // The tool's argument list is the command name followed by its JSON args; input becomes the
  // child's standard input.
  ChildResult cmd(const std::vector<std::string>& args, const std::string& input = "") const {
    std::vector<std::string> argv{binary("quorvellin-cmd")};
    argv.insert(argv.end(), args.begin(), args.end());
    return run_child(argv, env(), input);
  }
};

TEST_F(VocabularyPrograms, CommandToolSavesAndLists) {
  const auto saved = cmd(
      {"save_vocabulary_item",
       json::dump(json::Value{{"item", item_json("item-a", "apple", "2024-05-01T00:00:00Z")}})});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  // 54 is the length of the expected prefix. It checks that the answer starts with id, workspaceId
  // and studentId, in that order.
  EXPECT_EQ(saved.out.substr(0, 54), R"({"id":"item-a","workspaceId":"workspace-1","studentId")");

  const auto listed =
      cmd({"list_vocabulary_items", "-"}, R"({"request":["workspace-1","student-1"]})");
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  // The save's output ends in a newline, so that newline is cut before the item is wrapped in
  // brackets; the tool ends its own line again.
  EXPECT_EQ(listed.out, "[" + saved.out.substr(0, saved.out.size() - 1) + "]\n");

  const auto duplicate = cmd(
      {"save_vocabulary_item",
       json::dump(json::Value{{"item", item_json("item-b", "apple", "2024-05-01T00:00:00Z")}})});
  // Failures exit with code 1 and print only the message on standard error.
  EXPECT_EQ(duplicate.exit_code, 1);
  EXPECT_EQ(duplicate.err, "这个单词已经在当前生词本中\n");
  const auto foreign = cmd(
      {"list_vocabulary_items", R"({"request":{"workspaceId":"workspace-1","studentId":"x"}})"});
  EXPECT_EQ(foreign.exit_code, 1);
  EXPECT_EQ(foreign.err, "当前学生的词汇空间不存在\n");
}

TEST_F(VocabularyPrograms, HeadlessHostRecordsAReviewOnce) {
  // The host's first line is a local address with a port and a 64-hex-digit token. Both are
  // captured and used for bearer authorisation.
  Child host({binary("quorvellin"), "--headless"}, env());
  std::smatch match;
  const std::string line = host.first_line();
  ASSERT_TRUE(std::regex_match(line, match,
                               std::regex(R"(http://127\.0\.0\.1:(\d+)/#token=([0-9a-f]{64}))")))
      << line << host.read_stderr();
  httplib::Client client("127.0.0.1", std::stoi(match[1]));
  const httplib::Headers auth{{"Authorization", "Bearer " + match[2].str()}};
  const auto post = [&](const std::string& name, const json::Value& args) {
    const auto res = client.Post("/__command/" + name, auth, json::dump(args), "application/json");
    // A missing response turns into "no answer", so the comparisons fail instead of dereferencing
    // null.
    return res ? res->body : std::string("no answer");
  };

  auto item = item_json("item-a", "apple", "2024-05-01T00:00:00.000Z");
  // The host wraps a success as {"ok": ...}; a saved item begins with `{"ok":{`.
  ASSERT_EQ(post("save_vocabulary_item", {{"item", item}}).rfind(R"({"ok":{)", 0), 0u);
  item["schedule"]["dueAt"] = "2024-05-04T00:00:00.000Z";
  item["schedule"]["scheduledDays"] = 3;
  item["schedule"]["lastReviewedAt"] = item["updatedAt"] = "2024-05-01T08:00:00.000Z";
  const json::Value log = {{"id", "review-1"},
                           {"vocabularyItemId", "item-a"},
                           {"workspaceId", "workspace-1"},
                           {"studentId", "student-1"},
                           {"rating", "mastered"},
                           {"practiceMode", "spelling"},
                           {"previousDueAt", "2024-05-01T00:00:00.000Z"},
                           {"nextDueAt", "2024-05-04T00:00:00.000Z"},
                           {"scheduledDays", 3},
                           {"reviewedAt", "2024-05-01T08:00:00.000Z"}};
  const json::Value request = {{"request", {{"item", item}, {"reviewLog", log}}}};
  EXPECT_EQ(post("record_vocabulary_review", request), R"({"ok":true})");
  // The same request again hits an existing log id, so it answers false.
  EXPECT_EQ(post("record_vocabulary_review", request), R"({"ok":false})");
  auto stale = request;
  // A new log id with the old previousDueAt meets the stored due time of 05-04 and is refused as
  // out of date.
  stale["request"]["reviewLog"]["id"] = "review-2";
  EXPECT_EQ(post("record_vocabulary_review", stale),
            R"({"error":"这个单词已经在其他复习操作中更新，请刷新后继续"})");
  const auto listed = json::parse(
      post("list_vocabulary_items",
           {{"request", {{"workspaceId", "workspace-1"}, {"studentId", "student-1"}}}}));
  ASSERT_TRUE(listed);
  // Only the first review moved the due time, to 05-04.
  EXPECT_EQ((*listed)["ok"][0]["schedule"]["dueAt"], "2024-05-04T00:00:00.000Z");
  EXPECT_EQ(
      post("record_vocabulary_review", {{"request", {{"item", item}}}}),
      R"({"error":"invalid args `request` for command `record_vocabulary_review`: missing field `reviewLog`"})");
}

}  // namespace
