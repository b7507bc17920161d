// The vocabulary commands through the shell's dispatcher and its full
// command table, against a real, migrated database.
#include <gtest/gtest.h>

#include <future>
#include <memory>
#include <string>

#include "core/record.hpp"
#include "db/database.hpp"
#include "shell/app_context.hpp"
#include "app/command_registry.hpp"
#include "shell/dispatcher.hpp"
#include "support/db_test_support.hpp"
#include "vocabulary/records.hpp"

namespace quorvellin::vocabulary {
namespace {

using quorvellin::testing::must;
using quorvellin::testing::TempDir;

// Builds an item in workspace-1 with a new-phase schedule due at `due`, and its normalizedTerm is
// the term itself. createdAt and updatedAt are the same fixed instant for every item. Equal due
// times therefore tie on creation unless a test overrides createdAt. The 5.5 difficulty is what
// the first test looks for in the saved text.
json::Value item_json(std::string id, std::string term, std::string due,
                      std::string student = "student-1", std::string status = "active") {
  return {
      {"id", id},
      {"workspaceId", "workspace-1"},
      {"studentId", student},
      {"term", term},
      {"normalizedTerm", term},
      {"meaning", "释义"},
      {"status", status},
      {"schedule",
       {{"schemaVersion", 1},
        {"dueAt", due},
        {"stabilityDays", 0},
        {"difficulty", 5.5},
        {"elapsedDays", 0},
        {"scheduledDays", 0},
        {"learningStep", 0},
        {"reviewCount", 0},
        {"lapseCount", 0},
        {"phase", "new"}}},
      {"createdAt", "2024-04-01T00:00:00.000Z"},
      {"updatedAt", "2024-04-01T00:00:00.000Z"},
  };
}

// A review of `item` moving its due time from `previous` to `next`.
json::Value review_request(json::Value item, std::string log_id, std::string previous,
                           std::string next, std::string rating = "recalled",
                           std::string mode = "meaning") {
  // One instant serves as lastReviewedAt, updatedAt and reviewedAt. The refusal cases show that a
  // review whose times disagree with the item is turned down.
  const std::string at = "2024-05-01T08:00:00.000Z";
  item["schedule"]["dueAt"] = next;
  // The item's scheduledDays must equal the log's; the case that changes only the log's value to 4
  // is refused.
  item["schedule"]["scheduledDays"] = 3;
  item["schedule"]["reviewCount"] = 1;
  item["schedule"]["phase"] = "review";
  item["schedule"]["lastReviewedAt"] = at;
  item["updatedAt"] = at;
  // The log copies id, workspace and student from the item so they agree by default. previousDueAt
  // must equal the due time the database holds now, or the review is refused as out of date.
  json::Value log = {{"id", log_id},
                     {"vocabularyItemId", item["id"]},
                     {"workspaceId", item["workspaceId"]},
                     {"studentId", item["studentId"]},
                     {"rating", rating},
                     {"practiceMode", mode},
                     {"previousDueAt", previous},
                     {"nextDueAt", next},
                     {"scheduledDays", 3},
                     {"reviewedAt", at}};
  // This is the object form of the request; ReviewRefusalsChangeNothing shows the two-element
  // array form is accepted as well.
  return {{"item", item}, {"reviewLog", log}};
}

// Each test gets a fresh temporary directory, a migrated database and a dispatcher over the full
// command table. The seed rows give two workspaces: student-1 and student-2 sit in workspace-1,
// while student-3 sits in workspace-2. That makes student-3 the student outside the workspace in
// the scope checks below.
class VocabularyCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pool goes into the shared context before the dispatcher is built, so commands find the
    // database through app_.
    app_->database = must(db::open_and_migrate_database(dir_.path())).pool;
    dispatcher_ = std::make_unique<shell::Dispatcher>(app_, app::build_command_table(), 4);
    for (const char* workspace : {"workspace-1", "workspace-2"}) {
      must(
          db().execute("INSERT INTO workspaces (id, name, current_student_id, created_at, "
                       "updated_at, payload_json) "
                       "VALUES (?, 'w', 'student-1', 't', 't', '{}')",
                       workspace));
    }
    add_student("student-1", "workspace-1");
    add_student("student-2", "workspace-1");
    add_student("student-3", "workspace-2");
  }

  // The dispatcher is released here, before the fixture's members are destroyed.
  void TearDown() override { dispatcher_.reset(); }

  db::Pool& db() { return *app_->database; }

  void add_student(const char* id, const char* workspace) {
    must(
        db().execute("INSERT INTO students (id, workspace_id, display_name, grade, created_at, "
                     "updated_at, payload_json) "
                     "VALUES (?, ?, 's', '高一', 't', 't', '{}')",
                     id, workspace));
  }

  // Answers the command's JSON text, or "error: " + its failure text.
  std::string call(std::string name, const json::Value& args) {
    // dispatch answers through a callback. The promise turns that into a blocking call, and the
    // callback refers to this local promise. call must therefore wait on the future before it
    // returns.
    std::promise<Result<std::string>> promise;
    auto future = promise.get_future();
    dispatcher_->dispatch(std::move(name), args,
                          [&](Result<std::string> answer) { promise.set_value(answer); });
    const auto answer = future.get();
    // Failures become text starting with "error: ". The tests spot them with rfind("error", 0),
    // which only matches at position 0.
    return answer ? *answer : "error: " + answer.error();
  }
  std::string save(const json::Value& item) {
    return call("save_vocabulary_item", {{"item", item}});
  }
  std::string list(std::string workspace = "workspace-1", std::string student = "student-1") {
    return call("list_vocabulary_items",
                {{"request", {{"workspaceId", workspace}, {"studentId", student}}}});
  }
  std::string review(const json::Value& request) {
    return call("record_vocabulary_review", {{"request", request}});
  }

  // The ids of a list answer, in order.
  std::vector<std::string> listed_ids(std::string student = "student-1") {
    std::vector<std::string> ids;
    for (const auto& item : json::Value::parse(list("workspace-1", student)))
      ids.push_back(item["id"]);
    return ids;
  }
  std::int64_t count(const char* sql) {
    // Both the row fetch and the column read are unwrapped by must; only column 0 of the first row
    // is read.
    return must(must(db().fetch_one(sql)).get<std::int64_t>(0));
  }
  std::string text(const char* sql, const std::string& id) {
    return must(must(db().fetch_one(sql, id)).get<std::string>(0));
  }

  // dir_ is declared first, so it is destroyed last, after app_ and dispatcher_ have released the
  // database.
  TempDir dir_;
  // The context is shared with the dispatcher, which takes app_ in its constructor.
  std::shared_ptr<shell::AppContext> app_ = std::make_shared<shell::AppContext>();
  std::unique_ptr<shell::Dispatcher> dispatcher_;
};

// The examples field and the null lemma are both missing from the answer. Fields the record does
// not keep, or that are null, are left out of the saved and answered payload.
TEST_F(VocabularyCommands, SaveAnswersTheItemAsReadAndListOrdersByStatusDueAndCreation) {
  auto a = item_json("item-a", "apple", "2024-05-01T00:00:00.000Z");
  a["examples"] = {"an apple a day"};
  a["lemma"] = nullptr;
  const std::string saved = save(a);
  EXPECT_EQ(saved.find("examples"), std::string::npos);
  EXPECT_EQ(saved.find("lemma"), std::string::npos);
  // The quoted `"difficulty":5.5` starts one character before the first bare `difficulty`. So the
  // first time the key appears, it carries 5.5 unchanged.
  EXPECT_EQ(saved.find(R"("difficulty":5.5)"), saved.find("difficulty") - 1);

  EXPECT_EQ(list(), "[" + saved + "]");  // the stored payload is the answered item
  EXPECT_EQ(list("workspace-1", "student-2"), "[]");

  // EXPECT_NE against 0 means the answer does not begin with "error".
  EXPECT_NE(save(item_json("item-b", "banana", "2024-04-01T00:00:00.000Z")).rfind("error", 0), 0u);
  EXPECT_NE(save(item_json("item-c", "cherry", "2024-01-01T00:00:00.000Z", "student-1", "archived"))
                .rfind("error", 0),
            0u);
  // Equal due times fall back to the created_at column; due times compare as text.
  auto d = item_json("item-d", "date", "2024-05-01T08:00:00+08:00");
  // Trace of the order: active items come before the archived item-c, even though item-c is due
  // earliest. item-f and item-b share a due text, and f's earlier createdAt puts it first. Then
  // come a (T00...Z), e (T01...Z) and d (T08...+08:00). As an instant d equals a, but as text it
  // sorts last.
  auto e = item_json("item-e", "elder", "2024-05-01T01:00:00Z");
  auto f = item_json("item-f", "fig", "2024-04-01T00:00:00.000Z");
  f["createdAt"] = "2024-03-01T00:00:00.000Z";
  for (const auto& item : {d, e, f}) ASSERT_EQ(save(item).rfind("error", 0), std::string::npos);
  EXPECT_EQ(listed_ids(),
            (std::vector<std::string>{"item-f", "item-b", "item-a", "item-e", "item-d", "item-c"}));
}

// A second save of item-a changes term, status, due time and createdAt. There is still one row
// afterwards. Its created_at column keeps the first value, while normalized_term, status and
// due_at take the new ones.
TEST_F(VocabularyCommands, ResaveReplacesTheItemButKeepsScopeAndCreationColumns) {
  ASSERT_EQ(save(item_json("item-a", "apple", "2024-05-01T00:00:00.000Z")).rfind("error", 0),
            std::string::npos);
  auto changed = item_json("item-a", "Apples", "2024-06-01T00:00:00.000Z", "student-1", "archived");
  changed["normalizedTerm"] = "apples";
  changed["createdAt"] = "2030-01-01T00:00:00Z";
  const std::string answer = save(changed);
  ASSERT_EQ(answer.rfind("error", 0), std::string::npos) << answer;
  EXPECT_EQ(list(), "[" + answer + "]");
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary_items"), 1);
  EXPECT_EQ(text("SELECT created_at FROM vocabulary_items WHERE id = ?", "item-a"),
            "2024-04-01T00:00:00.000Z");
  EXPECT_EQ(text("SELECT normalized_term FROM vocabulary_items WHERE id = ?", "item-a"), "apples");
  EXPECT_EQ(text("SELECT status || ' ' || due_at FROM vocabulary_items WHERE id = ?", "item-a"),
            "archived 2024-06-01T00:00:00.000Z");
}

// The first save leaves item-a with student-1. A duplicate term is refused only within one
// student, since student-2 may save "apple" too. By the end two rows exist: item-a and student-2's
// item-x.
TEST_F(VocabularyCommands, SaveRefusals) {
  ASSERT_EQ(save(item_json("item-a", "apple", "2024-05-01T00:00:00.000Z")).rfind("error", 0),
            std::string::npos);
  // The identifier stays with its first student, even for a term new to both.
  EXPECT_EQ(save(item_json("item-a", "kiwi", "2024-05-01T00:00:00.000Z", "student-2")),
            "error: vocabulary item scope cannot be changed");
  EXPECT_EQ(save(item_json("item-x", "apple", "2024-05-01T00:00:00.000Z")),
            "error: 这个单词已经在当前生词本中");
  EXPECT_EQ(
      save(item_json("item-x", "apple", "2024-05-01T00:00:00.000Z", "student-2")).rfind("error", 0),
      std::string::npos);
  // Students outside the workspace or not stored at all.
  EXPECT_EQ(save(item_json("item-y", "pear", "2024-05-01T00:00:00.000Z", "student-3")),
            "error: 当前学生的词汇空间不存在");
  // A student that is not stored at all gets the same message as one stored in another workspace.
  EXPECT_EQ(save(item_json("item-y", "pear", "2024-05-01T00:00:00.000Z", "student-9")),
            "error: 当前学生的词汇空间不存在");
  // Validation before anything else, and never a NULL or empty identifier stored.
  auto bad = item_json("", "3D", "2024-05-01T00:00:00.000Z", "student-9");
  EXPECT_EQ(save(bad), "error: invalid vocabulary item id");
  bad["id"] = nullptr;
  EXPECT_EQ(save(bad),
            "error: invalid args `item` for command `save_vocabulary_item`: invalid type: null, "
            "expected a string");
  auto no_term = item_json("item-z", "pear", "2024-05-01T00:00:00.000Z");
  no_term.erase("term");
  EXPECT_EQ(save(no_term),
            "error: invalid args `item` for command `save_vocabulary_item`: missing field `term`");
  // With no item key at all, decoding fails before the command runs.
  EXPECT_EQ(call("save_vocabulary_item", json::Value::object()),
            "error: invalid args `item` for command `save_vocabulary_item`: command "
            "save_vocabulary_item missing "
            "required key item");
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary_items WHERE id IS NULL OR id = ''"), 0);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary_items"), 2);
}

TEST_F(VocabularyCommands, ListScopeChecksAndUnreadablePayloads) {
  // With both ids empty, only the workspace id is reported. An id containing a space counts as
  // invalid.
  EXPECT_EQ(list("", ""), "error: invalid workspace id");
  EXPECT_EQ(list("workspace-1", "bad id"), "error: invalid student id");
  EXPECT_EQ(list("workspace-1", "student-3"), "error: 当前学生的词汇空间不存在");
  EXPECT_EQ(list("workspace-9", "student-1"), "error: 当前学生的词汇空间不存在");
  EXPECT_EQ(call("list_vocabulary_items", {{"request", json::Value::object()}}),
            "error: invalid args `request` for command `list_vocabulary_items`: missing field "
            "`workspaceId`");
  // The request may also be a positional array of workspace and student. Nothing is saved yet, so
  // the list is empty.
  EXPECT_EQ(call("list_vocabulary_items", {{"request", {"workspace-1", "student-1"}}}), "[]");

  ASSERT_EQ(save(item_json("item-a", "apple", "2024-05-01T00:00:00.000Z")).rfind("error", 0),
            std::string::npos);
  must(db().execute("UPDATE vocabulary_items SET payload_json = ? WHERE id = 'item-a'",
                    R"({"id":"item-a",
"workspaceId":"workspace-1"})"));
  EXPECT_EQ(list(), "error: missing field `studentId` at line 2 column 28");
}

// Reviewing an archived item leaves its status archived. The answer "true" means the review was
// stored.
TEST_F(VocabularyCommands, ReviewAppendsItsLogAndUpdatesTheItemOnce) {
  const auto item =
      item_json("item-a", "apple", "2024-05-01T00:00:00.000Z", "student-1", "archived");
  ASSERT_EQ(save(item).rfind("error", 0), std::string::npos);
  const auto request =
      review_request(item, "review-1", "2024-05-01T00:00:00.000Z", "2024-05-04T00:00:00.000Z");
  EXPECT_EQ(review(request), "true");
  // The expected listing is the request item passed through VocabularyItemRecord. So the stored
  // payload is the record's text, not the raw request.
  const std::string reviewed =
      json::to_text(must(json::from_value<VocabularyItemRecord>(request["item"])));
  EXPECT_EQ(list(), "[" + reviewed + "]");
  EXPECT_EQ(
      text("SELECT status || ' ' || due_at || ' ' || updated_at FROM vocabulary_items WHERE id = ?",
           "item-a"),
      "archived 2024-05-04T00:00:00.000Z 2024-05-01T08:00:00.000Z");
  EXPECT_EQ(text("SELECT payload_json FROM vocabulary_review_logs WHERE id = ?", "review-1"),
            json::to_text(must(json::from_value<VocabularyReviewLogRecord>(request["reviewLog"]))));
  EXPECT_EQ(text("SELECT vocabulary_item_id || ' ' || rating || ' ' || practice_mode || ' ' || "
                 "reviewed_at || ' ' || "
                 "next_due_at || ' ' || scheduled_days FROM vocabulary_review_logs WHERE id = ?",
                 "review-1"),
            "item-a recalled meaning 2024-05-01T08:00:00.000Z 2024-05-04T00:00:00.000Z 3");

  // A replay answers false and changes nothing, whatever else it carries.
  auto replay = request;
  // The replay keeps log id review-1 but carries a new meaning and another student. It is answered
  // "false" and leaves both tables as they were.
  replay["item"]["meaning"] = "另一个释义";
  replay["item"]["studentId"] = replay["reviewLog"]["studentId"] = "student-2";
  EXPECT_EQ(review(replay), "false");
  EXPECT_EQ(list(), "[" + reviewed + "]");
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary_review_logs"), 1);

  // The next review must start from the new due time.
  const auto stale =
      review_request(item, "review-2", "2024-05-01T00:00:00.000Z", "2024-05-09T00:00:00.000Z");
  // This request comes from the old copy, whose previousDueAt is 05-01, while the stored due time
  // is now 05-04. It is refused as out of date.
  EXPECT_EQ(review(stale), "error: 这个单词已经在其他复习操作中更新，请刷新后继续");
  auto next = review_request(request["item"], "review-2", "2024-05-04T00:00:00.000Z",
                             "2024-05-09T00:00:00.000Z");
  // The three times must stay equal, so all of them move together to the second review's instant.
  next["item"]["updatedAt"] = next["item"]["schedule"]["lastReviewedAt"] =
      next["reviewLog"]["reviewedAt"] = "2024-05-04T09:00:00.000Z";
  EXPECT_EQ(review(next), "true");
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary_review_logs WHERE id IS NOT NULL AND id <> ''"),
            2);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary_items WHERE id IS NULL"), 0);
}

TEST_F(VocabularyCommands, ReviewRefusalsChangeNothing) {
  const auto item = item_json("item-a", "apple", "2024-05-01T00:00:00.000Z");
  ASSERT_EQ(save(item).rfind("error", 0), std::string::npos);
  ASSERT_EQ(save(item_json("item-b", "banana", "2024-05-01T00:00:00.000Z", "student-2"))
                .rfind("error", 0),
            std::string::npos);
  const std::string before = list();
  const auto good =
      review_request(item, "review-1", "2024-05-01T00:00:00.000Z", "2024-05-04T00:00:00.000Z");
  using Mutate = void (*)(json::Value&);
  // Each case mutates a fresh copy of the good request and expects that exact refusal. Where a
  // case breaks two rules, its message shows which check runs first.
  const std::vector<std::pair<Mutate, std::string>> cases = {
      {[](json::Value& r) { r["reviewLog"]["nextDueAt"] = "2024-05-05T00:00:00.000Z"; },
       "vocabulary review does not match the updated item"},
      {[](json::Value& r) { r["reviewLog"]["scheduledDays"] = 4; },
       "vocabulary review does not match the updated item"},
      {[](json::Value& r) { r["item"]["schedule"].erase("lastReviewedAt"); },
       "vocabulary review does not match the updated item"},
      {[](json::Value& r) {
         // Both times still name the updatedAt instant, but without milliseconds. They agree with
         // each other, yet the review is refused, so this check compares text rather than
         // instants.
         r["reviewLog"]["reviewedAt"] = r["item"]["schedule"]["lastReviewedAt"] =
             "2024-05-01T08:00:00Z";
       },
       "vocabulary review does not match the updated item"},
      {[](json::Value& r) { r["reviewLog"]["vocabularyItemId"] = "item-b"; },
       "vocabulary review does not match the updated item"},
      // Disagreement is told before the scope.
      {[](json::Value& r) { r["item"]["studentId"] = "student-3"; },
       "vocabulary review does not match the updated item"},
      {[](json::Value& r) { r["item"]["studentId"] = r["reviewLog"]["studentId"] = "student-3"; },
       "当前学生的词汇空间不存在"},
      {[](json::Value& r) { r["item"]["id"] = r["reviewLog"]["vocabularyItemId"] = "item-new"; },
       "待复习的单词不存在"},
      {[](json::Value& r) { r["item"]["id"] = r["reviewLog"]["vocabularyItemId"] = "item-b"; },
       "待复习的单词不存在"},
      {[](json::Value& r) { r["reviewLog"]["previousDueAt"] = "2024-04-30T00:00:00.000Z"; },
       "这个单词已经在其他复习操作中更新，请刷新后继续"},
      {[](json::Value& r) {
         // The bad term is reported instead of the bad rating, so the item is checked before the
         // log's result.
         r["item"]["term"] = "3D";
         r["reviewLog"]["rating"] = "great";
       },
       "invalid vocabulary term"},
      {[](json::Value& r) { r["reviewLog"]["rating"] = "great"; },
       "invalid vocabulary review result"},
      {[](json::Value& r) { r["reviewLog"]["practiceMode"] = "self-assessment"; },
       "invalid vocabulary review result"},
      {[](json::Value& r) { r["reviewLog"]["id"] = ""; }, "invalid vocabulary review id"},
      {[](json::Value& r) { r["reviewLog"]["scheduledDays"] = 3.0; },
       "invalid args `request` for command `record_vocabulary_review`: invalid type: floating "
       "point `3.0`, expected i64"},
      {[](json::Value& r) { r = {r["item"]}; },
       "invalid args `request` for command `record_vocabulary_review`: invalid length 1, expected "
       "struct "
       "VocabularyReviewMutationRequest with 2 elements"},
  };
  for (std::size_t n = 0; n < cases.size(); ++n) {
    auto request = good;
    cases[n].first(request);
    EXPECT_EQ(review(request), "error: " + cases[n].second) << "case " << n;
  }
  // None of the refusals stored anything: the listing is unchanged and the log table is empty.
  EXPECT_EQ(list(), before);
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary_review_logs"), 0);
  // The array form of the whole request is read like the object form.
  EXPECT_EQ(review({good["item"], good["reviewLog"]}), "true");
}

// The trigger aborts every log insert. The failure text reaches the answer, and the item keeps its
// old payload. The item update and the log insert therefore succeed or fail together.
TEST_F(VocabularyCommands, AReviewStoresItemAndLogTogetherOrNeither) {
  const auto item = item_json("item-a", "apple", "2024-05-01T00:00:00.000Z");
  ASSERT_EQ(save(item).rfind("error", 0), std::string::npos);
  const std::string before = list();
  must(
      db().execute_script("CREATE TRIGGER refuse_logs BEFORE INSERT ON vocabulary_review_logs "
                          "BEGIN SELECT RAISE(ABORT, 'no logs'); END;"));
  const std::string answer = review(
      review_request(item, "review-1", "2024-05-01T00:00:00.000Z", "2024-05-04T00:00:00.000Z"));
  EXPECT_NE(answer.find("no logs"), std::string::npos) << answer;
  EXPECT_EQ(list(), before);
}

TEST_F(VocabularyCommands, AReviewKeepsTheNormalisedTermColumnWithItsItem) {
  const auto item = item_json("item-a", "apple", "2024-05-01T00:00:00.000Z");
  ASSERT_EQ(save(item).rfind("error", 0), std::string::npos);
  ASSERT_EQ(save(item_json("item-b", "pear", "2024-05-01T00:00:00.000Z")).rfind("error", 0),
            std::string::npos);

  auto taken =
      review_request(item, "review-1", "2024-05-01T00:00:00.000Z", "2024-05-04T00:00:00.000Z");
  // Renaming item-a to the term item-b already holds is refused by the duplicate check during a
  // review as well.
  taken["item"]["term"] = taken["item"]["normalizedTerm"] = "pear";
  EXPECT_EQ(review(taken), "error: 这个单词已经在当前生词本中");

  auto renamed = taken;
  renamed["item"]["term"] = "Apples";
  renamed["item"]["normalizedTerm"] = "apples";
  // The review rewrites normalized_term, so "apple" can be saved again while "apples" now
  // collides.
  EXPECT_EQ(review(renamed), "true");
  EXPECT_EQ(text("SELECT normalized_term FROM vocabulary_items WHERE id = ?", "item-a"), "apples");
  // The old term is free again, the new one is taken.
  EXPECT_EQ(save(item_json("item-c", "apple", "2024-05-01T00:00:00.000Z")).rfind("error", 0),
            std::string::npos);
  EXPECT_EQ(save(item_json("item-d", "apples", "2024-05-01T00:00:00.000Z")),
            "error: 这个单词已经在当前生词本中");
}

// Both requests come from the same copy with previousDueAt 05-01. Both are dispatched before
// either answer is awaited. Exactly one may be stored, and the other must be refused.
TEST_F(VocabularyCommands, ConcurrentReviewsOfOneCopyNeverBothStore) {
  const auto item = item_json("item-a", "apple", "2024-05-01T00:00:00.000Z");
  ASSERT_EQ(save(item).rfind("error", 0), std::string::npos);
  const auto first =
      review_request(item, "review-1", "2024-05-01T00:00:00.000Z", "2024-05-04T00:00:00.000Z");
  const auto second =
      review_request(item, "review-2", "2024-05-01T00:00:00.000Z", "2024-05-09T00:00:00.000Z");
  std::promise<std::string> a, b;
  auto answer_a = a.get_future();
  auto answer_b = b.get_future();
  // The callback refers to the promise, which lives on this test's stack until both futures are
  // read.
  const auto reply_to = [](std::promise<std::string>& p) {
    return [&p](Result<std::string> r) { p.set_value(r ? *r : "error: " + r.error()); };
  };
  dispatcher_->dispatch("record_vocabulary_review", json::Value{{"request", first}}, reply_to(a));
  dispatcher_->dispatch("record_vocabulary_review", json::Value{{"request", second}}, reply_to(b));
  const std::string ra = answer_a.get();
  const std::string rb = answer_b.get();
  EXPECT_EQ((ra == "true") + (rb == "true"), 1) << ra << " / " << rb;
  EXPECT_EQ(count("SELECT COUNT(*) FROM vocabulary_review_logs"), 1);
  const std::string stored_log =
      text("SELECT id FROM vocabulary_review_logs WHERE 1 = 1 OR id = ?", "");
  const std::string stored_due = text("SELECT due_at FROM vocabulary_items WHERE id = ?", "item-a");
  // The stored due time must belong to the winning log: 05-04 for review-1, 05-09 for review-2.
  EXPECT_EQ(stored_due,
            stored_log == "review-1" ? "2024-05-04T00:00:00.000Z" : "2024-05-09T00:00:00.000Z");
}

}  // namespace
}  // namespace quorvellin::vocabulary
