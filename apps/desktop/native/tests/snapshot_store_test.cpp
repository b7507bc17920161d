// Loading and persisting through the real commands and a migrated database.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "core/object_text.hpp"
#include "core/record.hpp"
#include "db/database.hpp"
#include "db/pool.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"
#include "snapshot/records.hpp"
#include "snapshot/store.hpp"
#include "support/snapshot_family.hpp"

namespace quorvellin::snapshot {
void register_snapshot_commands(shell::CommandTable& table);
}

namespace {

namespace fs = std::filesystem;
using namespace quorvellin;
using quorvellin::testing::family_snapshot;
using quorvellin::testing::family_snapshot_text;
using Json = nlohmann::json;

// Every case runs with the arguments as a parsed value (the page bridge) and as
// the body text (the headless host; its members in byte order, not the order
// the records declare them, and opaque keys the same).
enum class ArgsForm { Value, Text };

// Fixture giving each test a fresh temporary directory with a migrated database, wired into an
// AppContext, and a command table holding only the snapshot commands. Every test runs once per
// ArgsForm, so each expectation must hold for both argument forms.
class SnapshotStore : public ::testing::TestWithParam<ArgsForm> {
 protected:
  // Random per-test directory holding the database; TearDown deletes it, so nothing carries over
  // between tests or between the two parameter runs.
  fs::path dir;
  // Context handed to every command handler; handlers reach storage only through its database
  // pool, which SetUp fills.
  shell::AppContext app;
  shell::CommandTable table;

  // Steps run in order: make the directory, open and migrate the database in it, point the context
  // at both, then register the commands. The ASSERT stops SetUp before the context is wired if
  // migration fails.
  void SetUp() override {
    std::random_device random;
    // Two random draws joined make it unlikely that concurrently running test processes pick the
    // same directory.
    dir = fs::temp_directory_path() / ("quorvellin-snapshot-" + std::to_string(random()) + std::to_string(random()));
    fs::create_directories(dir);
    auto opened = db::open_and_migrate_database(dir);
    ASSERT_TRUE(opened) << opened.error();
    app.data_dir = dir;
    // The test's own helpers below query this same pool, so they see exactly what the handlers
    // committed.
    app.database = opened->pool;
    snapshot::register_snapshot_commands(table);
  }
  void TearDown() override {
    // The pool is dropped before the directory is removed, so its hold on the database files ends
    // first.
    app.database.reset();
    // The error_code overload keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    fs::remove_all(dir, ignored);
  }

  // Runs a command by name the way the shell would. An unknown name fails with "no command". In
  // the Value form the parsed JSON goes straight to the handler; in the Text form it is dumped and
  // read back as object text first.
  Result<std::string> call(std::string_view name, const Json& args) {
    const auto* entry = table.find(name);
    if (!entry) return fail("no command");
    if (GetParam() == ArgsForm::Value) return entry->handler(shell::CommandArgs(name, args), app);
    // QV_TRY returns the read failure as the call's own error; every caller here passes an object,
    // so the handler is reached.
    const auto text = QV_TRY(json::ObjectText::read(json::dump(args), "not an object"));
    return entry->handler(shell::CommandArgs(name, text), app);
  }
  // Wraps a snapshot in the two arguments persist_product_state takes. The default persistedAt
  // suits tests that do not look at save times.
  Result<std::string> persist(const Json& snapshot, const std::string& at = "2026-03-01T00:00:00.000Z") {
    return call("persist_product_state", Json{{"snapshot", snapshot}, {"persistedAt", at}});
  }
  // Turns a failed load into a string too, so EXPECT_EQ can compare loaded text and load errors
  // alike.
  std::string load() {
    auto answer = call("load_product_state", Json::object());
    return answer ? *answer : "failed: " + answer.error();
  }
  // "<saved>" stands for success, so a table of expected outcomes can mix refusals and successes
  // as plain strings.
  std::string persist_error(const Json& snapshot) {
    auto answer = persist(snapshot);
    return answer ? "<saved>" : answer.error();
  }
  // Reads the first column of one row as text, with SQL NULL shown as "NULL"; a failed fetch gives
  // "failed: " and its error.
  std::string column(std::string_view sql, std::string_view id) {
    auto row = app.database->fetch_one(sql, id);
    if (!row) return "failed: " + row.error();
    return row->get<std::optional<std::string>>(0)->value_or("NULL");
  }
  // Reads a single integer, meant for count(*) queries that always return one row.
  std::int64_t count(std::string_view sql) { return app.database->fetch_one(sql)->get<std::int64_t>(0).value(); }
};

// Two workspaces of one student each, with a record of every context kind.
Json small_workspace(const std::string& ws, const std::string& student) {
  // The message refers to this conversation, keeping it within the student's scope.
  const std::string conversation = "conversation-" + student;
  return Json{
      {"workspace",
       {{"id", ws}, {"name", ws}, {"students", {{{"id", student}, {"displayName", student}, {"grade", "高二"}}}},
        {"currentStudentId", student}, {"createdAt", "2026-01-01T00:00:00.000Z"}}},
      {"tasks", Json::array()},
      {"artifacts", Json::array()},
      {"conversations",
       {{{"id", conversation}, {"workspaceId", ws}, {"studentId", student}, {"kind", "primary"}, {"title", "t"},
         {"createdAt", "c"}, {"updatedAt", "u"}}}},
      {"messages",
       {{{"id", "message-" + ws}, {"conversationId", conversation}, {"workspaceId", ws}, {"studentId", student},
         {"role", "user"}, {"kind", "message"}, {"content", "hi"}, {"createdAt", "c"}}}},
      {"memoryObservations",
       {{{"id", "obs-" + ws}, {"workspaceId", ws}, {"studentId", student}, {"statement", "s"},
         {"sourceIds", {"e"}}, {"status", "active"}, {"verificationStatus", "pending"}, {"observedAt", "o"},
         {"createdAt", "c"}, {"updatedAt", "u"}}}},
      {"stageReviews",
       {{{"id", "review-" + ws}, {"workspaceId", ws}, {"studentId", student}, {"title", "t"}, {"summary", "s"},
         {"sourceIds", {"e"}}, {"periodStart", "a"}, {"periodEnd", "b"}, {"createdAt", "c"}}}},
      {"scheduledTasks",
       {{{"id", "schedule-" + ws}, {"workspaceId", ws}, {"studentId", student}, {"instruction", "i"},
         {"schedule", Json::object()}, {"status", "active"}, {"createdAt", "c"}, {"updatedAt", "u"}}}},
      {"installedSkills",
       {{{"id", "skill-" + ws}, {"workspaceId", ws}, {"source", "official"}, {"displayName", "d"},
         {"description", "d"}, {"version", "1"}, {"status", "enabled"}, {"instructions", "i"},
         {"createdAt", "c"}, {"updatedAt", "u"}}}},
  };
}

// Checks that a save followed by a load gives back the canonical written form whatever order or
// extra members the snapshot arrived with, and which columns a second save moves.
TEST_P(SnapshotStore, FamilyRoundTripsMemberForMember) {
  // The fixture is already in the written form.
  ASSERT_EQ(json::to_text(json::from_text<snapshot::ProductSnapshot>(family_snapshot_text()).value()),
            family_snapshot_text());
  // An empty database loads as the text "null".
  EXPECT_EQ(load(), "null");

  // Sent with its lists in another order, members shuffled by the parse, and
  // with members the records do not declare.
  Json sent = family_snapshot();
  // Reversing every context list and still loading the canonical text shows the load orders rows
  // itself rather than by the order they were sent.
  for (const char* list : {"tasks", "artifacts", "conversations", "messages", "memoryObservations", "stageReviews",
                           "scheduledTasks", "installedSkills"}) {
    std::reverse(sent[list].begin(), sent[list].end());
  }
  // Undeclared members are dropped on save; the load below and the stored payload at the end both
  // lack them.
  sent["workspace"]["students"][0]["avatar"] = "x";
  sent["messages"][0]["note"] = "dropped";
  sent["tasks"][0]["goal"] = nullptr;  // task-b1: null reads as absent
  ASSERT_TRUE(persist(sent, "2026-03-01T00:00:00.000Z"));
  // Equal to the fixture's text although lists were reversed and extra members sent.
  EXPECT_EQ(load(), family_snapshot_text());

  // Creation times come from the snapshot's records, not from persistedAt.
  EXPECT_EQ(column("SELECT created_at FROM students WHERE id = ?", "s-b"), "2026-01-01T08:00:00.000Z");
  // Absent optional members are stored as SQL NULL in their columns.
  EXPECT_EQ(column("SELECT skill_id FROM tasks WHERE id = ?", "task-b1"), "NULL");
  EXPECT_EQ(column("SELECT student_id FROM installed_skills WHERE id = ?", "skill-1"), "NULL");
  EXPECT_EQ(column("SELECT last_message_at FROM conversations WHERE id = ?", "conversation-s-b"), "NULL");
  // The stored payload is the record in its declared member order, without the "avatar" member
  // added above.
  EXPECT_EQ(column("SELECT payload_json FROM students WHERE id = ?", "s-a"),
            R"({"id":"s-a","displayName":"林小雨","grade":"高一"})");

  // Saved again later, with a changed workspace creation time: only the save
  // times move, and first-written creation times stay.
  Json again = family_snapshot();
  // Only the workspace's createdAt changes; the column checks below show the stored created_at
  // keeps its first value.
  again["workspace"]["createdAt"] = "2030-01-01T00:00:00.000Z";
  ASSERT_TRUE(persist(again, "2026-03-02T00:00:00.000Z"));
  // Workspaces, students and artifacts take updated_at from persistedAt, so it moves to the second
  // save's time; tasks keep the updated_at their record carries, and creation columns keep the
  // first save's values.
  const struct {
    const char* sql;
    const char* id;
    const char* expected;
  } columns[] = {
      {"SELECT updated_at FROM workspaces WHERE id = ?", "ws-family", "2026-03-02T00:00:00.000Z"},
      {"SELECT created_at FROM workspaces WHERE id = ?", "ws-family", "2026-01-01T08:00:00.000Z"},
      {"SELECT updated_at FROM students WHERE id = ?", "s-a", "2026-03-02T00:00:00.000Z"},
      {"SELECT created_at FROM students WHERE id = ?", "s-a", "2026-01-01T08:00:00.000Z"},
      {"SELECT updated_at FROM artifacts WHERE id = ?", "art-a1", "2026-03-02T00:00:00.000Z"},
      {"SELECT updated_at FROM tasks WHERE id = ?", "task-a1", "2026-01-02T09:00:00.000Z"},
      {"SELECT created_at FROM tasks WHERE id = ?", "task-a1", "2026-01-02T08:00:00.000Z"},
  };
  // Streaming the SQL names the failing row in the report.
  for (const auto& c : columns) EXPECT_EQ(column(c.sql, c.id), c.expected) << c.sql;
  // The column kept the old createdAt, yet the load shows the new one, so loading reads the
  // payload rather than the column.
  Json expected = family_snapshot();
  expected["workspace"]["createdAt"] = "2030-01-01T00:00:00.000Z";
  // Passing through the record type gives the canonical text to compare with.
  EXPECT_EQ(load(), json::to_text(json::from_value<snapshot::ProductSnapshot>(expected).value()));
}

// Each case breaks one or more scope rules on a fresh family snapshot; the save must report the
// first rule broken, in rule order, and store nothing.
TEST_P(SnapshotStore, ScopeRulesRefuseInOrderAndWriteNothing) {
  ASSERT_TRUE(persist(family_snapshot()));
  // Taken after a good save so every refused save below can be checked against it.
  const std::string before = load();

  using Mutation = std::function<void(Json&)>;
  const struct {
    const char* what;
    Mutation change;
    std::string_view error;
  } cases[] = {
      {"no conversations", [](Json& s) { s["conversations"] = Json::array(); }, snapshot::kPrimaryConversationText},
      {"context lists absent", [](Json& s) { s.erase("conversations"); }, snapshot::kPrimaryConversationText},
      {"two primaries", [](Json& s) {
         // Duplicating conversation 1 under a new id gives that student a second conversation of
         // the same kind, which the primary rule refuses.
         Json second = s["conversations"][1];
         second["id"] = "conversation-2";
         s["conversations"].push_back(second);
       }, snapshot::kPrimaryConversationText},
      {"primary of another workspace",
       [](Json& s) { s["conversations"][1]["workspaceId"] = "ws-other"; }, snapshot::kPrimaryConversationText},
      // The first rule wins even when a conversation is out of scope as well.
      {"missing primary and stray conversation", [](Json& s) {
         // This leaves one listed student without its conversation and adds a conversation of an
         // unlisted student; the primary rule is checked first, so its text is expected.
         s["conversations"][1]["studentId"] = "s-stranger";
       }, snapshot::kPrimaryConversationText},
      {"secondary conversation", [](Json& s) {
         // Every listed student still has its primary here, so only the scope rule for
         // conversation kinds trips.
         Json second = s["conversations"][0];
         second["id"] = "conversation-x";
         second["kind"] = "secondary";
         s["conversations"].push_back(second);
       }, snapshot::kConversationScopeText},
      {"conversation of an unlisted student", [](Json& s) {
         // A conversation of a student not in the workspace trips the conversation scope rule, not
         // the primary one.
         Json stray = s["conversations"][0];
         stray["id"] = "conversation-x";
         stray["studentId"] = "s-stranger";
         s["conversations"].push_back(stray);
       }, snapshot::kConversationScopeText},
      {"message of another student's conversation",
       [](Json& s) { s["messages"][1]["conversationId"] = "conversation-s-a"; }, snapshot::kMessageScopeText},
      {"message citing a task outside the snapshot",
       [](Json& s) { s["messages"][0]["taskId"] = "task-stored-elsewhere"; }, snapshot::kMessageScopeText},
      {"message citing another student's task",
       [](Json& s) { s["messages"][1]["taskId"] = "task-a1"; }, snapshot::kMessageScopeText},
      {"message of another workspace",
       [](Json& s) { s["messages"][0]["workspaceId"] = "ws-other"; }, snapshot::kMessageScopeText},
      // Earliest rule wins: messages (3) before installed skills (7).
      {"message and skill out of scope", [](Json& s) {
         // Both lists are out of scope; the message rule comes first.
         s["installedSkills"][0]["workspaceId"] = "ws-other";
         s["messages"][0]["studentId"] = "s-stranger";
       }, snapshot::kMessageScopeText},
      {"observation without sources",
       [](Json& s) { s["memoryObservations"][1]["sourceIds"] = Json::array(); }, snapshot::kObservationScopeText},
      {"observation of an unlisted student",
       [](Json& s) { s["memoryObservations"][0]["studentId"] = "s-stranger"; }, snapshot::kObservationScopeText},
      {"review without sources",
       [](Json& s) { s["stageReviews"][0]["sourceIds"] = Json::array(); }, snapshot::kStageReviewScopeText},
      {"review citing another student's artifact",
       [](Json& s) { s["stageReviews"][1]["artifactId"] = "art-a1"; }, snapshot::kStageReviewScopeText},
      {"review citing an artifact outside the snapshot",
       [](Json& s) { s["stageReviews"][0]["artifactId"] = "art-x"; }, snapshot::kStageReviewScopeText},
      {"scheduled task of an unlisted student",
       [](Json& s) { s["scheduledTasks"][0]["studentId"] = "s-stranger"; }, snapshot::kScheduledTaskScopeText},
      {"scheduled task of another workspace",
       [](Json& s) { s["scheduledTasks"][1]["workspaceId"] = "ws-other"; }, snapshot::kScheduledTaskScopeText},
      {"skill of an unlisted student",
       [](Json& s) { s["installedSkills"][1]["studentId"] = "s-stranger"; }, snapshot::kInstalledSkillScopeText},
      {"skill of another workspace",
       [](Json& s) { s["installedSkills"][0]["workspaceId"] = "ws-other"; }, snapshot::kInstalledSkillScopeText},
  };
  // Each case starts from an unchanged snapshot, so one case's change never masks another's.
  for (const auto& c : cases) {
    Json s = family_snapshot();
    c.change(s);
    EXPECT_EQ(persist_error(s), c.error) << c.what;
  }
  // No refused save changed what loads.
  EXPECT_EQ(load(), before);

  // A workspace without students needs no conversation; a workspace-wide skill passes.
  Json empty = family_snapshot();
  // With no students, no conversation is required and the student-bound lists must be empty.
  empty["workspace"]["students"] = Json::array();
  for (const char* list : {"conversations", "messages", "memoryObservations", "stageReviews", "scheduledTasks"}) {
    empty[list] = Json::array();
  }
  // Removing installed skill 1 leaves only the skill whose student column was stored as NULL
  // above.
  empty["installedSkills"].erase(1);
  EXPECT_EQ(persist_error(empty), "<saved>");
  Json stray = empty;
  // A conversation with no listed student is out of scope even when no primary is required.
  stray["conversations"] = Json::array({family_snapshot()["conversations"][0]});
  EXPECT_EQ(persist_error(stray), snapshot::kConversationScopeText);
}

// Argument parse failures come back naming the command and the argument, with the reader's own
// message; no save happens.
TEST_P(SnapshotStore, ArgumentFailuresNameTheArgument) {
  Json no_tasks = family_snapshot();
  no_tasks.erase("tasks");
  Json null_list = family_snapshot();
  null_list["messages"] = nullptr;
  Json no_sources = family_snapshot();
  no_sources["memoryObservations"][0].erase("sourceIds");
  const struct {
    Json args;
    std::string error;
  } cases[] = {
      {Json{{"snapshot", no_tasks}, {"persistedAt", "t"}},
       "invalid args `snapshot` for command `persist_product_state`: missing field `tasks`"},
      {Json{{"snapshot", null_list}, {"persistedAt", "t"}},
       "invalid args `snapshot` for command `persist_product_state`: invalid type: null, expected a sequence"},
      {Json{{"snapshot", no_sources}, {"persistedAt", "t"}},
       "invalid args `snapshot` for command `persist_product_state`: missing field `sourceIds`"},
      {Json{{"snapshot", "x"}, {"persistedAt", 5}},
       "invalid args `snapshot` for command `persist_product_state`: invalid type: string \"x\", expected struct "
       "ProductSnapshot"},
      {Json{{"snapshot", family_snapshot()}, {"persistedAt", 5}},
       "invalid args `persistedAt` for command `persist_product_state`: invalid type: integer `5`, expected a "
       "string"},
      {Json{{"snapshot", family_snapshot()}},
       "invalid args `persistedAt` for command `persist_product_state`: command persist_product_state missing "
       "required key persistedAt"},
  };
  // ASSERT_FALSE stops at the first case that was wrongly accepted, since its error cannot be
  // read.
  for (const auto& c : cases) {
    auto answer = call("persist_product_state", c.args);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error(), c.error);
  }
  // None of the malformed calls stored anything.
  EXPECT_EQ(load(), "null");
  // Members of the load's argument object are ignored; an empty persistedAt is stored as it is.
  EXPECT_EQ(*call("load_product_state", Json{{"anything", 1}}), "null");
  ASSERT_TRUE(persist(family_snapshot(), ""));
  // persistedAt is not checked as a time; the empty string lands in updated_at unchanged.
  EXPECT_EQ(column("SELECT updated_at FROM workspaces WHERE id = ?", "ws-family"), "");
}

// Constraint failures raised by the database abort the save and undo everything it had written,
// and the database's error text is passed through as the command's error.
TEST_P(SnapshotStore, DatabaseRefusalsRollBackTheWholeSave) {
  ASSERT_TRUE(persist(family_snapshot()));
  const std::string before = load();
  using Mutation = std::function<void(Json&)>;
  const struct {
    const char* what;
    Mutation change;
    std::string error;
  } cases[] = {
      {"grade outside the set", [](Json& s) { s["workspace"]["students"][1]["grade"] = "初三"; },
       "error returned from database: (code: 275) CHECK constraint failed: grade IN ('高中', '高一', '高二', '高三')"},
      {"artifact version 0", [](Json& s) { s["artifacts"][1]["version"] = 0; },
       "error returned from database: (code: 275) CHECK constraint failed: version > 0"},
      {"message role", [](Json& s) { s["messages"][1]["role"] = "bot"; },
       "error returned from database: (code: 275) CHECK constraint failed: role IN ('user', 'assistant', 'system')"},
      {"scheduled task status", [](Json& s) { s["scheduledTasks"][1]["status"] = "done"; },
       "error returned from database: (code: 275) CHECK constraint failed: status IN ('active', 'paused', "
       "'completed', 'cancelled')"},
      {"duplicate context id", [](Json& s) { s["stageReviews"][1]["id"] = "review-1"; },
       "error returned from database: (code: 1555) UNIQUE constraint failed: stage_reviews.id"},
      {"task of a student never saved", [](Json& s) {
         // A new task pointing at a student not in the snapshot breaks the foreign key to
         // students.
         Json task = s["tasks"][0];
         task["id"] = "task-orphan";
         task["studentId"] = "s-nobody";
         s["tasks"].push_back(task);
       }, "error returned from database: (code: 787) FOREIGN KEY constraint failed"},
      {"artifact of a task never saved", [](Json& s) {
         // A copy of artifact 1 pointing at a task id that was never saved breaks the foreign key
         // to tasks.
         Json artifact = s["artifacts"][1];
         artifact["id"] = "art-orphan";
         artifact["taskId"] = "task-nowhere";
         s["artifacts"].push_back(artifact);
       },
       "error returned from database: (code: 787) FOREIGN KEY constraint failed"},
  };
  for (const auto& c : cases) {
    Json s = family_snapshot();
    c.change(s);
    s["workspace"]["name"] = "changed";  // written first, so a rollback must undo it
    EXPECT_EQ(persist_error(s), c.error) << c.what;
    // Matching the earlier load shows the renamed workspace was rolled back too.
    EXPECT_EQ(load(), before) << c.what;
  }
  // Two tasks with one id: both upserted, the later one's values stay.
  Json twice = family_snapshot();
  // Tasks with a repeated id are both written as upserts, unlike stage reviews, whose repeated id
  // fails as unique above.
  Json later = twice["tasks"][1];
  later["title"] = "later";
  twice["tasks"].push_back(later);
  ASSERT_TRUE(persist(twice));
  // The later copy's title is the one that loads.
  EXPECT_NE(load().find(R"("title":"later")"), std::string::npos);
}

// A save may not claim a student, task or artifact whose id already belongs to another workspace;
// the refusal leaves both workspaces as they were.
TEST_P(SnapshotStore, RowsOfAnotherWorkspaceAreNeverTakenOver) {
  ASSERT_TRUE(persist(family_snapshot(), "2026-03-01T00:00:00.000Z"));
  Json other = small_workspace("ws-other", "s-other");
  // Saved with the later persistedAt, so load returns ws-other.
  ASSERT_TRUE(persist(other, "2026-03-02T00:00:00.000Z"));
  const std::string before = load();

  const struct {
    const char* what;
    std::function<void(Json&)> change;
    std::string_view error;
  } cases[] = {
      {"student", [](Json& s) {
         // Reusing the family's student id, with a primary conversation added so the scope rules
         // pass and the ownership check is the one reached.
         s["workspace"]["students"].push_back({{"id", "s-a"}, {"displayName", "x"}, {"grade", "高一"}});
         Json conversation = s["conversations"][0];
         conversation["id"] = "conversation-x";
         conversation["studentId"] = "s-a";
         s["conversations"].push_back(conversation);
       }, snapshot::kStudentOwnedElsewhereText},
      {"task", [](Json& s) {
         // The task keeps the family's id while claiming ws-other.
         Json task = family_snapshot()["tasks"][1];
         task["workspaceId"] = "ws-other";
         task["studentId"] = "s-other";
         s["tasks"].push_back(task);
       }, snapshot::kTaskOwnedElsewhereText},
      {"artifact", [](Json& s) {
         // A fresh task of ws-other is added first so that only the artifact, which keeps the
         // family's id, is owned elsewhere.
         s["tasks"].push_back({{"id", "task-o"}, {"workspaceId", "ws-other"}, {"studentId", "s-other"},
                               {"title", "t"}, {"status", "draft"}, {"createdAt", "c"}, {"updatedAt", "u"}});
         Json artifact = family_snapshot()["artifacts"][1];
         artifact["workspaceId"] = "ws-other";
         artifact["studentId"] = "s-other";
         artifact["taskId"] = "task-o";
         s["artifacts"].push_back(artifact);
       }, snapshot::kArtifactOwnedElsewhereText},
  };
  for (const auto& c : cases) {
    // Each case starts from the unmodified ws-other snapshot.
    Json s = other;
    c.change(s);
    EXPECT_EQ(persist_error(s), c.error) << c.what;
    EXPECT_EQ(load(), before) << c.what;
  }
  // The refused claim left the student with its first workspace.
  EXPECT_EQ(column("SELECT workspace_id FROM students WHERE id = ?", "s-a"), "ws-family");
}

// Omitting a context list from a save empties that list's table for the saved workspace only,
// leaving other lists and other workspaces untouched.
TEST_P(SnapshotStore, OmittedListsEmptyOnlyTheirOwnTableOfThisWorkspace) {
  ASSERT_TRUE(persist(small_workspace("ws-1", "s-1"), "2026-03-01T00:00:00.000Z"));
  ASSERT_TRUE(persist(small_workspace("ws-2", "s-2"), "2026-03-02T00:00:00.000Z"));
  // Parallel to lists: the table at index j holds the list at the same index.
  const char* tables[] = {"conversation_messages", "memory_observations", "stage_reviews", "scheduled_tasks",
                          "installed_skills"};
  const char* lists[] = {"messages", "memoryObservations", "stageReviews", "scheduledTasks", "installedSkills"};
  for (std::size_t i = 0; i < std::size(lists); ++i) {
    Json s = small_workspace("ws-2", "s-2");
    // Omissions build up: with i = 2 the messages, observation and review lists are left out, so
    // those three tables hold no ws-2 rows while scheduled_tasks and installed_skills still hold
    // one.
    for (std::size_t j = 0; j <= i; ++j) s.erase(lists[j]);
    ASSERT_TRUE(persist(s, "2026-03-03T00:00:00.000Z"));
    for (std::size_t j = 0; j < std::size(tables); ++j) {
      const std::string sql = std::string("SELECT count(*) FROM ") + tables[j] + " WHERE workspace_id = 'ws-2'";
      EXPECT_EQ(count(sql), j <= i ? 0 : 1) << lists[i] << " " << tables[j];
      // The same tables keep ws-1's single row throughout.
      EXPECT_EQ(count(std::string("SELECT count(*) FROM ") + tables[j] + " WHERE workspace_id = 'ws-1'"), 1);
    }
  }
  // After the last round every list was omitted; the conversation list was always sent, so its row
  // stays, and omitted lists load as empty arrays.
  const Json loaded = Json::parse(load());
  EXPECT_EQ(loaded["workspace"]["id"], "ws-2");
  EXPECT_EQ(loaded["conversations"].size(), 1u);
  EXPECT_EQ(loaded["messages"], Json::array());
}

// Load picks the workspace with the newest persistedAt, not the one saved most recently: ws-1 wins
// with the later time, then the family wins once resaved later still.
TEST_P(SnapshotStore, NewestWorkspaceLoadsWithOnlyItsOwnRows) {
  ASSERT_TRUE(persist(small_workspace("ws-1", "s-1"), "2026-03-05T00:00:00.000Z"));
  ASSERT_TRUE(persist(family_snapshot(), "2026-03-04T00:00:00.000Z"));
  EXPECT_EQ(Json::parse(load())["workspace"]["id"], "ws-1");
  ASSERT_TRUE(persist(family_snapshot(), "2026-03-06T00:00:00.000Z"));
  EXPECT_EQ(load(), family_snapshot_text());
}

// Payloads written straight into payload_json are read on load as their record types; accepted
// variants come back in canonical form, and bad ones fail the load with the reader's message and
// position.
TEST_P(SnapshotStore, StoredPayloadsAreReadAsTheirRecords) {
  ASSERT_TRUE(persist(family_snapshot()));
  // Writes a raw payload, bypassing every save check. ASSERT_TRUE inside the lambda returns only
  // from the lambda; the failure is still recorded.
  const auto set_payload = [&](std::string_view table, std::string_view id, std::string_view payload) {
    ASSERT_TRUE(app.database->execute(std::string("UPDATE ") + std::string(table) +
                                          " SET payload_json = ? WHERE id = ?",
                                      payload, id));
  };
  // The form migration 7 back-fills, in array form, and with an undeclared
  // member and a null optional: all read and come back in the written form.
  set_payload("conversations", "conversation-s-b",
              R"({"id":"conversation-s-b","workspaceId":"ws-family","studentId":"s-b","kind":"primary","title":"持续对话","createdAt":"2026-01-01T08:00:01.000Z","updatedAt":"2026-01-01T08:00:01.000Z"})");
  // The array form lists members by position in declared order; surrounding white space, a
  // trailing newline included, is accepted.
  set_payload("conversation_messages", "message-2",
              R"(  ["message-2","conversation-s-b","ws-family","s-b","assistant","status","好的",[],null,null,null,null,"2026-01-03T08:01:00.000Z"]
  )");
  // An undeclared nested member is skipped, and a null optional reads as absent.
  set_payload("installed_skills", "skill-1",
              R"({"note":{"deep":[1,2]},"id":"skill-1","workspaceId":"ws-family","studentId":null,"source":"official","displayName":"错题整理","description":"整理错题","version":"1.0.0","status":"enabled","instructions":"按知识点归类","createdAt":"2026-01-01T09:00:00.000Z","updatedAt":"2026-01-01T09:00:00.000Z"})");
  // Opaque members stored with their keys in another order come back sorted.
  set_payload("artifacts", "art-a1",
              R"({"id":"art-a1","workspaceId":"ws-family","studentId":"s-a","taskId":"task-a1","title":"讲义","status":"accepted","version":2,"createdAt":"2026-01-02T08:30:00.000Z","content":{"sourceIds":["evidence-1"],"format":"markdown","body":"第一行\n\"引号\"\\"}})");
  // Every variant loads as the fixture's canonical text.
  EXPECT_EQ(load(), family_snapshot_text());

  // Payloads in the written form that go wrong late: the load still gives
  // the reader's text for them.
  const auto edited = [&](std::string_view table, std::string_view id, std::string_view from, std::string_view to) {
    std::string text = column(std::string("SELECT payload_json FROM ") + std::string(table) + " WHERE id = ?", id);
    const auto at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    return at == std::string::npos ? text : text.replace(at, from.size(), to);
  };
  // Each edit leaves a payload that starts out well formed and fails deep inside it; the columns
  // follow from the stored single-line written form.
  const struct {
    std::string_view table, id, from, to, error;
  } late[] = {
      {"conversation_messages", "message-1", "顶点怎么求？", "\xff", "invalid unicode code point at line 1 column 141"},
      {"artifacts", "art-a1", "第一行", "\\q", "invalid escape at line 1 column 234"},
      {"tasks", "task-a1", R"("updatedAt":"2026-01-02T09:00:00.000Z")", R"("updatedAt":5)",
       "invalid type: integer `5`, expected a string at line 1 column 398"},
      {"memory_observations", "obs-2", R"("sourceIds":["message-2","evidence-2"])", R"("sourceIds":["message-2",7])",
       "invalid type: integer `7`, expected a string at line 1 column 117"},
  };
  // The original payload is restored after each case so the next one starts from a loadable
  // database.
  for (const auto& c : late) {
    const std::string original =
        column(std::string("SELECT payload_json FROM ") + std::string(c.table) + " WHERE id = ?", c.id);
    set_payload(c.table, c.id, edited(c.table, c.id, c.from, c.to));
    EXPECT_EQ(load(), "failed: " + std::string(c.error)) << c.table;
    set_payload(c.table, c.id, original);
  }

  const struct {
    std::string_view table, id, payload, error;
  } corrupt[] = {
      {"conversation_messages", "message-1", R"({"id":"m","id":"x"})", "duplicate field `id` at line 1 column 14"},
      {"memory_observations", "obs-1", "null", "invalid type: null, expected struct MemoryObservationRecord at line 1 column 4"},
      {"tasks", "task-a1", R"({"id":"t")", "EOF while parsing an object at line 1 column 9"},
      {"workspaces", "ws-family", "{\n\"id\":\"w\",\n\"name\":1}", "invalid type: integer `1`, expected a string at line 3 column 8"},
      {"artifacts", "art-a1", R"({"id":"a","workspaceId":"w","studentId":"s","taskId":"t","title":"x","status":"s","version":1})",
       "missing field `createdAt` at line 1 column 94"},
  };
  for (const auto& c : corrupt) {
    std::string original = column(std::string("SELECT payload_json FROM ") + std::string(c.table) + " WHERE id = ?", c.id);
    set_payload(c.table, c.id, c.payload);
    EXPECT_EQ(load(), "failed: " + std::string(c.error)) << c.table;
    set_payload(c.table, c.id, original);
  }
  // Anything but white space after a stored record fails the load.
  const std::string message = column("SELECT payload_json FROM conversation_messages WHERE id = ?", "message-1");
  // The written form sits on one line, so the space is column size + 1 and x is column size + 2.
  set_payload("conversation_messages", "message-1", message + " x");
  EXPECT_EQ(load(), "failed: trailing characters at line 1 column " + std::to_string(message.size() + 2));
  set_payload("conversation_messages", "message-1", message);

  // A conversation row whose payload lost a required member fails the load; a
  // later save replaces it and the load succeeds again.
  set_payload("conversations", "conversation-s-a", R"({"id":"conversation-s-a"})");
  EXPECT_EQ(load(), "failed: missing field `workspaceId` at line 1 column 25");
  // A fresh save rewrites the broken payload.
  ASSERT_TRUE(persist(family_snapshot()));
  EXPECT_EQ(load(), family_snapshot_text());
}

// Concurrent saves of one workspace are each applied whole: a load between them shows a single
// save's tags, and the end state is the save whose persistedAt the workspace row holds.
TEST_P(SnapshotStore, ConcurrentSavesEndInTheLastCommittedState) {
  // Each save tags every record it carries; a load must show one save whole.
  const auto tagged = [](int tag) {
    Json s = family_snapshot();
    const std::string suffix = "#" + std::to_string(tag);
    s["workspace"]["name"] = "save" + suffix;
    for (auto& m : s["messages"]) m["content"] = "m" + suffix;
    // Enough rows that a load spans the commit of a concurrent save.
    for (int i = 0; i < 300; ++i) {
      // Copied after the tagging loop, so each extra message carries the tag as well.
      Json extra = s["messages"][1];
      extra["id"] = "message-extra-" + std::to_string(i);
      s["messages"].push_back(extra);
    }
    for (auto& o : s["memoryObservations"]) o["statement"] = "o" + suffix;
    for (auto& t : s["tasks"]) t["title"] = "t" + suffix;
    return s;
  };
  // 8 threads of 5 rounds give 40 saves with tags 0 to 39, one tag per save.
  constexpr int kThreads = 8;
  constexpr int kRounds = 5;
  std::atomic<int> failures{0};
  // Threads spin until every one exists, so saves overlap as much as possible.
  std::atomic<bool> go{false};
  std::atomic<bool> loads_consistent{true};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      while (!go) std::this_thread::yield();
      for (int round = 0; round < kRounds; ++round) {
        const int tag = t * kRounds + round;
        char at[32];
        // The tag becomes the seconds field; at most 39, it always fits two digits.
        std::snprintf(at, sizeof at, "2026-03-01T00:00:%02d.000Z", tag);
        if (!persist(tagged(tag), at)) ++failures;
        // A load running between saves never mixes two of them.
        const Json loaded = Json::parse(load(), nullptr, false);
        if (loaded.is_discarded()) {
          loads_consistent = false;
          continue;
        }
        // Drops the "save" prefix, leaving "#N" to compare with the other tagged records.
        const std::string suffix = loaded["workspace"]["name"].get<std::string>().substr(4);
        if (loaded["tasks"][1]["title"] != "t" + suffix || loaded["messages"].back()["content"] != "m" + suffix ||
            loaded["memoryObservations"][1]["statement"] != "o" + suffix) {
          loads_consistent = false;
        }
      }
    });
  }
  go = true;
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_TRUE(loads_consistent);

  // The workspace row carries the persistedAt of the save that committed last;
  // everything loaded is that save's.
  const std::string last_at = column("SELECT updated_at FROM workspaces WHERE id = ?", "ws-family");
  // Characters 17 and 18 are the seconds field written above: a save tagged 37 leaves "37" there.
  const int last_tag = std::stoi(last_at.substr(17, 2));
  // Rebuilding that save and taking its canonical text shows nothing of any other save remains.
  EXPECT_EQ(load(), json::to_text(json::from_value<snapshot::ProductSnapshot>(tagged(last_tag)).value()));
}

// Names the two runs "Value" and "Text" in test output.
INSTANTIATE_TEST_SUITE_P(ArgsForms, SnapshotStore, ::testing::Values(ArgsForm::Value, ArgsForm::Text),
                         [](const auto& info) { return info.param == ArgsForm::Value ? "Value" : "Text"; });

}  // namespace
