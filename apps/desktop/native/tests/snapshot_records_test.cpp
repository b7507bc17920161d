// Shapes of the snapshot's records: what each reader accepts, the failure it
// reports, and the text written back.
#include <gtest/gtest.h>

#include <string>

#include "core/record.hpp"
#include "snapshot/records.hpp"

namespace {

using namespace quorvellin;
using namespace quorvellin::snapshot;

// The text must parse; every input in these tests is valid JSON.
json::Value value(std::string_view text) { return json::parse(text).value(); }

// Reads an already parsed value and answers "<read>" on success, so success and failure compare as
// one text.
template <class T>
std::string error_of_value(std::string_view text) {
  auto result = json::from_value<T>(value(text));
  return result ? std::string("<read>") : result.error();
}

// Reads from raw text; failures found this way carry a line and column.
template <class T>
std::string error_of_text(std::string_view text) {
  auto result = json::from_text<T>(text);
  return result ? std::string("<read>") : result.error();
}

// Reads through the record and writes it back as text. The read must succeed, so only valid inputs
// go through this.
template <class T>
std::string rewrite(std::string_view text) {
  return json::to_text(json::from_value<T>(value(text)).value());
}

// A valid workspace with one student, used as the base of several cases.
constexpr std::string_view kWorkspace =
    R"({"id":"ws-1","name":"家","students":[{"id":"s-1","displayName":"小明","grade":"高一"}],"currentStudentId":"s-1","createdAt":"2026-01-01T00:00:00.000Z"})";

TEST(SnapshotRecords, SnapshotFailuresNameTheRightMember) {
  const std::string ws(kWorkspace);
  struct Case {
    std::string input;
    std::string error;
  };
  // The array forms check their length. Four workspace elements are too few for its five, and six
  // are too many. A snapshot array of two is refused, with its full nine named. When tasks and
  // artifacts are both strings, the text names the artifacts value.
  const Case cases[] = {
      {"5", "invalid type: integer `5`, expected struct ProductSnapshot"},
      {"{}", "missing field `workspace`"},
      {R"({"workspace":)" + ws + "}", "missing field `tasks`"},
      {R"({"workspace":)" + ws + R"(,"tasks":[]})", "missing field `artifacts`"},
      {R"({"workspace":)" + ws + R"(,"tasks":"x","artifacts":"y"})",
       "invalid type: string \"y\", expected a sequence"},
      {R"({"workspace":)" + ws + R"(,"tasks":[],"artifacts":[],"conversations":null})",
       "invalid type: null, expected a sequence"},
      {R"({"workspace":null,"tasks":[],"artifacts":[]})", "invalid type: null, expected struct WorkspaceRecord"},
      {R"({"workspace":["a","b",[],"d"],"tasks":[],"artifacts":[]})",
       "invalid length 4, expected struct WorkspaceRecord with 5 elements"},
      {R"({"workspace":["a","b",[],"d","e","f"],"tasks":[],"artifacts":[]})",
       "invalid length 6, expected fewer elements in array"},
      {R"({"workspace":{"id":"w","name":"n","students":[1],"currentStudentId":"s","createdAt":"t"},"tasks":[],"artifacts":[]})",
       "invalid type: integer `1`, expected struct StudentRecord"},
      {R"({"workspace":{"id":"w","name":"n","students":[["a","b"]],"currentStudentId":"s","createdAt":"t"},"tasks":[],"artifacts":[]})",
       "invalid length 2, expected struct StudentRecord with 3 elements"},
      {R"({"workspace":{"id":"w","name":"n","students":[],"currentStudentId":null,"createdAt":"t"},"tasks":[],"artifacts":[]})",
       "invalid type: null, expected a string"},
      {R"({"workspace":)" + ws + R"(,"tasks":["t"],"artifacts":[]})",
       "invalid type: string \"t\", expected struct TaskRecord"},
      {"[" + ws + ",[]]", "invalid length 2, expected struct ProductSnapshot with 9 elements"},
      {"[" + ws + ",[],[],[],[],[],[],[],[],[]]", "invalid length 10, expected fewer elements in array"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(error_of_value<ProductSnapshot>(c.input), c.error) << c.input;
  }
}

// Undeclared members are dropped at every level and members come out in declared order. The six
// context lists absent from the input are written as empty arrays.
TEST(SnapshotRecords, SnapshotWritesAllNineMembersAndDropsUndeclaredOnes) {
  const std::string input = R"({"extra":1,"artifacts":[],"tasks":[],"workspace":{"createdAt":"c","currentStudentId":"s","students":[{"grade":"高三","displayName":"A","id":"s","x":1}],"name":"n","id":"w","y":2}})";
  EXPECT_EQ(rewrite<ProductSnapshot>(input),
            R"({"workspace":{"id":"w","name":"n","students":[{"id":"s","displayName":"A","grade":"高三"}],"currentStudentId":"s","createdAt":"c"},"tasks":[],"artifacts":[],"conversations":[],"messages":[],"memoryObservations":[],"stageReviews":[],"scheduledTasks":[],"installedSkills":[]})");
  // The array form of three elements reads with six empty context lists.
  EXPECT_EQ(rewrite<ProductSnapshot>("[" + std::string(kWorkspace) + ",[],[]]"),
            rewrite<ProductSnapshot>(R"({"workspace":)" + std::string(kWorkspace) + R"(,"tasks":[],"artifacts":[]})"));
}

// The text reader refuses a repeated key and reports where.
TEST(SnapshotRecords, StoredWorkspaceTextFailuresCarryTheirPosition) {
  EXPECT_EQ(error_of_text<WorkspaceRecord>(R"({"id":"w","name":"a","name":"b"})"),
            "duplicate field `name` at line 1 column 27");
  // The column counts the space and the x after the workspace text, hence size plus 2.
  EXPECT_EQ(error_of_text<WorkspaceRecord>(std::string(kWorkspace) + " x"), "trailing characters at line 1 column " +
                                                                                std::to_string(kWorkspace.size() + 2));
  EXPECT_EQ(error_of_text<WorkspaceRecord>("null"), "invalid type: null, expected struct WorkspaceRecord at line 1 column 4");
  // Trailing whitespace is accepted.
  EXPECT_EQ(error_of_text<WorkspaceRecord>(std::string(kWorkspace) + "\n  "), "<read>");
}

TEST(SnapshotRecords, TaskAndArtifactShapes) {
  // status "odd" is read and written unchanged, so its value is not checked against a fixed set.
  const std::string task_head = R"("id":"t","workspaceId":"w","studentId":"s","title":"T","status":"odd")";
  // Optional members between status and createdAt; goal re-ordered by name; null goal absent.
  EXPECT_EQ(rewrite<TaskRecord>("{" + task_head +
                                R"(,"updatedAt":"u","createdAt":"c","goal":{"summary":"s","deliverables":[2,1],"completionCriteria":"k","sourceSummary":"x","requiresConfirmation":false},"skillId":"k1"})"),
            R"({"id":"t","workspaceId":"w","studentId":"s","title":"T","status":"odd","skillId":"k1","goal":{"completionCriteria":"k","deliverables":[2,1],"requiresConfirmation":false,"sourceSummary":"x","summary":"s"},"createdAt":"c","updatedAt":"u"})");
  // A null goal and a null skillId are left out when written.
  EXPECT_EQ(rewrite<TaskRecord>("{" + task_head + R"(,"goal":null,"skillId":null,"createdAt":"c","updatedAt":"u"})"),
            "{" + task_head + R"(,"createdAt":"c","updatedAt":"u"})");

  struct Case {
    std::string input;
    std::string error;
  };
  // Eight task elements are refused with a length of 10, while eleven and thirteen are refused as
  // too few and too many. The snapshot's other records follow the same pattern.
  const Case task_cases[] = {
      {R"({"id":"t","workspaceId":"w","studentId":"s","status":"x","updatedAt":"u"})", "missing field `title`"},
      {R"({"id":"t","workspaceId":1,"studentId":"s","title":"T","status":2})",
       "invalid type: integer `2`, expected a string"},
      {R"(["t","w","s","T","x","k",null,null])", "invalid length 10, expected struct TaskRecord with 12 elements"},
      {R"(["t","w","s","T","x",null,null,null,null,null,"c"])",
       "invalid length 11, expected struct TaskRecord with 12 elements"},
      {R"(["t","w","s","T","x",null,null,null,null,null,"c","u","z"])",
       "invalid length 13, expected fewer elements in array"},
  };
  for (const auto& c : task_cases) EXPECT_EQ(error_of_value<TaskRecord>(c.input), c.error) << c.input;
  // The text reader stops after the twelfth element and reports the rest as trailing characters.
  EXPECT_EQ(error_of_text<TaskRecord>(R"(["t","w","s","T","x",null,null,null,null,null,"c","u","z"])"),
            "trailing characters at line 1 column 55");

  // version must be an i64: a fraction, a string or 2^63 are refused. Zero and a negative number
  // are read. Seven array elements are too few, but eight are read.
  const std::string artifact_head = R"("id":"a","workspaceId":"w","studentId":"s","taskId":"t","title":"A","status":"proposed")";
  const Case artifact_cases[] = {
      {"{" + artifact_head + R"(,"version":2.5,"createdAt":"c"})", "invalid type: floating point `2.5`, expected i64"},
      {"{" + artifact_head + R"(,"version":"2","createdAt":"c"})", "invalid type: string \"2\", expected i64"},
      {"{" + artifact_head + R"(,"version":9223372036854775808,"createdAt":"c"})",
       "invalid value: integer `9223372036854775808`, expected i64"},
      {R"(["a","w","s","t","A","p",1])", "invalid length 7, expected struct ArtifactRecord with 9 elements"},
      {"{" + artifact_head + R"(,"version":0,"createdAt":"c"})", "<read>"},
      {R"(["a","w","s","t","A","p",-3,"c"])", "<read>"},
  };
  for (const auto& c : artifact_cases) EXPECT_EQ(error_of_value<ArtifactRecord>(c.input), c.error) << c.input;
  // The largest i64 value is written back unchanged.
  EXPECT_EQ(rewrite<ArtifactRecord>("{" + artifact_head + R"(,"version":9223372036854775807,"createdAt":"c"})"),
            "{" + artifact_head + R"(,"version":9223372036854775807,"createdAt":"c"})");
}

TEST(SnapshotRecords, ArtifactTaskSnapshotWritesArtifactFirst) {
  const std::string task = R"({"id":"t","workspaceId":"w","studentId":"s","title":"T","status":"completed","createdAt":"c","updatedAt":"u"})";
  const std::string artifact =
      R"({"id":"a","workspaceId":"w","studentId":"s","taskId":"t","title":"A","status":"accepted","version":1,"createdAt":"c"})";
  // The task is given first in the input.
  const auto read = json::from_text<ArtifactTaskSnapshot>(R"({"task":)" + task + R"(,"artifact":)" + artifact + "}");
  ASSERT_TRUE(read) << read.error();
  // Written back, the artifact comes before the task.
  EXPECT_EQ(json::to_text(*read), R"({"artifact":)" + artifact + R"(,"task":)" + task + "}");
  // A task missing updatedAt is reported at the position where the task object ends.
  EXPECT_EQ(error_of_text<ArtifactTaskSnapshot>(R"({"artifact":)" + artifact +
                                                R"(,"task":{"id":"t","workspaceId":"w","studentId":"s","title":"T","status":"x","createdAt":"c"}})"),
            "missing field `updatedAt` at line 1 column 222");
}

TEST(SnapshotRecords, ContextRecordShapes) {
  struct Case {
    std::string input;
    std::string error;
  };
  // Conversation: seven required members; the array form reads from 7 elements.
  EXPECT_EQ(rewrite<ConversationRecord>(R"(["c","w","s","primary","持续对话","t1","t2"])"),
            R"({"id":"c","workspaceId":"w","studentId":"s","kind":"primary","title":"持续对话","createdAt":"t1","updatedAt":"t2","branches":[]})");
  // A null lastMessageAt is left out, and each branch's keys come out sorted by name.
  EXPECT_EQ(rewrite<ConversationRecord>(
                R"({"id":"c","workspaceId":"w","studentId":"s","kind":"primary","title":"T","createdAt":"1","updatedAt":"2","lastMessageAt":null,"branches":[{"id":"b","parentBranchId":"p","forkedAtMessageId":"m","label":"L","createdAt":"t"}]})"),
            R"({"id":"c","workspaceId":"w","studentId":"s","kind":"primary","title":"T","createdAt":"1","updatedAt":"2","branches":[{"createdAt":"t","forkedAtMessageId":"m","id":"b","label":"L","parentBranchId":"p"}]})");
  EXPECT_EQ(error_of_value<ConversationRecord>(R"(["c","w","s","primary","T","1"])"),
            "invalid length 6, expected struct ConversationRecord with 11 elements");

  const Case message_cases[] = {
      {R"(["m","c","w","s","user","message","hi",[],null,null,null,null])",
       "invalid length 12, expected struct ConversationMessageRecord with 13 elements"},
      {R"({"id":"m","conversationId":"c","workspaceId":"w","studentId":"s","role":"user","kind":"message","createdAt":"t"})",
       "missing field `content`"},
      {R"({"id":5,"workspaceId":true})", "invalid type: integer `5`, expected a string"},
      {R"({"sourceIds":null})", "invalid type: null, expected a sequence"},
  };
  for (const auto& c : message_cases) EXPECT_EQ(error_of_value<ConversationMessageRecord>(c.input), c.error) << c.input;
  // The text reader reports the first bad value as it appears in the text, with the column just
  // after it.
  EXPECT_EQ(error_of_text<ConversationMessageRecord>(R"({"workspaceId":5,"id":5})"),
            "invalid type: integer `5`, expected a string at line 1 column 16");
  // The unknown note member is dropped and the absent sourceIds are written as an empty list. The
  // control character in the content is written back as the same escape.
  EXPECT_EQ(rewrite<ConversationMessageRecord>(
                R"({"createdAt":"t","note":"x","agentDelivery":"later","content":"a\nb\u001f","kind":"message","role":"user","studentId":"s","workspaceId":"w","conversationId":"c","id":"m"})"),
            R"({"id":"m","conversationId":"c","workspaceId":"w","studentId":"s","role":"user","kind":"message","content":"a\nb\u001f","sourceIds":[],"agentDelivery":"later","createdAt":"t"})");

  EXPECT_EQ(error_of_value<MemoryObservationRecord>(R"(["o","w","s","st",[],"active","pending","t",null])"),
            "invalid length 9, expected struct MemoryObservationRecord with 11 elements");
  EXPECT_EQ(error_of_value<MemoryObservationRecord>(
                R"({"id":"o","workspaceId":"w","studentId":"s","statement":"x","status":"active","verificationStatus":"pending","observedAt":"t","createdAt":"t","updatedAt":"t"})"),
            "missing field `sourceIds`");
  EXPECT_EQ(error_of_value<StageReviewRecord>(R"(["r","w","s","T","S",["e"],"a","b"])"),
            "invalid length 9, expected struct StageReviewRecord with 10 elements");
  EXPECT_EQ(error_of_value<ScheduledTaskRecord>(R"(["x","w","s","i",null,"active"])"),
            "invalid length 9, expected struct ScheduledTaskRecord with 11 elements");
  EXPECT_EQ(error_of_value<ScheduledTaskRecord>(
                R"({"id":"x","workspaceId":"w","studentId":"s","instruction":"i","status":"active","createdAt":"c","updatedAt":"u"})"),
            "missing field `schedule`");
  EXPECT_EQ(error_of_value<InstalledSkillRecord>(R"(["k","w",null,"official"])"),
            "invalid length 4, expected struct InstalledSkillRecord with 13 elements");
  EXPECT_EQ(error_of_text<InstalledSkillRecord>(R"({"id":"k","workspaceId":"w","source":"official","displayName":"d","description":"d","version":"1","status":"enabled"})"),
            "missing field `instructions` at line 1 column 117");
  // Empty text fails at the end of input, at column 0.
  EXPECT_EQ(error_of_text<InstalledSkillRecord>(""), "EOF while parsing a value at line 1 column 0");
}

TEST(SnapshotRecords, FrontEndMembersSurviveOnlyWhereCarried) {
  // A schedule's members come back by name; null schedule stays null; the
  // review schedule's own members ride along after the declared ones.
  EXPECT_EQ(rewrite<ScheduledTaskRecord>(
                R"({"openingQuestion":"还记得吗？","sourceTaskId":"task-1","origin":"model_review","id":"x","workspaceId":"w","studentId":"s","instruction":"i","schedule":{"timezone":"Asia/Shanghai","kind":"once","expression":"2026"},"status":"active","dueAt":null,"createdAt":"c","updatedAt":"u"})"),
            R"({"id":"x","workspaceId":"w","studentId":"s","instruction":"i","schedule":{"expression":"2026","kind":"once","timezone":"Asia/Shanghai"},"status":"active","createdAt":"c","updatedAt":"u","origin":"model_review","sourceTaskId":"task-1","openingQuestion":"还记得吗？"})");
  // In array form a null schedule is written as null, while the other nulls among the eleven
  // elements are left out.
  EXPECT_EQ(rewrite<ScheduledTaskRecord>(R"(["x","w","s","i",null,"active",null,null,null,"c","u"])"),
            R"({"id":"x","workspaceId":"w","studentId":"s","instruction":"i","schedule":null,"status":"active","createdAt":"c","updatedAt":"u"})");
  // The front-end members cannot be given in array form; a twelfth element is refused.
  EXPECT_EQ(error_of_value<ScheduledTaskRecord>(R"(["x","w","s","i",null,"active",null,null,null,"c","u","model_review"])"),
            "invalid length 12, expected fewer elements in array");

  const std::string review = R"({"id":"r","workspaceId":"w","studentId":"s","title":"T","summary":"S","sourceIds":["e"],"periodStart":"a","periodEnd":"b","createdAt":"c")";
  // Signal keys are written sorted by name, and a null artifactId is left out.
  EXPECT_EQ(rewrite<StageReviewRecord>(review + R"(,"signals":[{"statement":"x","dimension":"学习方法"}],"artifactId":null})"),
            review + R"(,"signals":[{"dimension":"学习方法","statement":"x"}]})");
  // A review without signals is written back unchanged.
  EXPECT_EQ(rewrite<StageReviewRecord>(review + "}"), review + "}");

  // Installed skills: studentId and sourceUrl absent when null, riskFindings always written.
  EXPECT_EQ(rewrite<InstalledSkillRecord>(
                R"({"id":"k","workspaceId":"w","studentId":null,"source":"official","displayName":"d","description":"e","version":"v","status":"enabled","instructions":"i","sourceUrl":null,"note":"n","createdAt":"c","updatedAt":"u"})"),
            R"({"id":"k","workspaceId":"w","source":"official","displayName":"d","description":"e","version":"v","status":"enabled","instructions":"i","riskFindings":[],"createdAt":"c","updatedAt":"u"})");
}

}  // namespace
