/*
 * Holds one fixed family snapshot as JSON text and serves it either as that text or parsed. The
 * text is assembled once, on the first call, and every later call returns the same string. Each
 * record list holds two entries that differ in which optional members they carry, so a save and
 * load round trip is checked with each member both present and absent.
 */
#pragma once
// A family with two students and every kind of record, written in the exact
// form a load answers (members in declaration order, lists in load order), so
// a saved and loaded snapshot can be compared with it as text.
#include <string>

#include <nlohmann/json.hpp>

namespace quorvellin::testing {

// A function-local static is initialized once, even when first calls arrive at the same time, so
// every caller gets the same string and no global initialization order is involved.
inline const std::string& family_snapshot_text() {
  // The first piece is a std::string so that + can join the raw-string pieces. Raw strings keep
  // backslashes and quotes as written, so the artifact body holds JSON escapes for a newline, a
  // quote and a backslash, and the text comparison catches a load that writes them another way.
  // Records follow declaration order, while nested objects such as goal, branches, signals and
  // schedule list their members alphabetically. The null schedule and the empty arrays cover null
  // and empty values.
  static const std::string text = std::string(R"({"workspace":{"id":"ws-family","name":"林家","students":[)") +
      R"({"id":"s-a","displayName":"林小雨","grade":"高一"},{"id":"s-b","displayName":"林小川","grade":"高三"}],)" +
      R"("currentStudentId":"s-a","createdAt":"2026-01-01T08:00:00.000Z"},)" +
      R"("tasks":[)" +
      R"({"id":"task-a1","workspaceId":"ws-family","studentId":"s-a","title":"二次函数复习","status":"completed","skillId":"skill.math","goal":{"completionCriteria":["会求顶点"],"deliverables":["讲义"],"requiresConfirmation":false,"sourceSummary":"课本","summary":"复习"},"outcomeSummary":"完成","completedAt":"2026-01-02T09:00:00.000Z","createdAt":"2026-01-02T08:00:00.000Z","updatedAt":"2026-01-02T09:00:00.000Z"},)" +
      R"({"id":"task-b1","workspaceId":"ws-family","studentId":"s-b","title":"作文","status":"draft","createdAt":"2026-01-03T08:00:00.000Z","updatedAt":"2026-01-03T08:00:00.000Z"}],)" +
      R"("artifacts":[)" +
      R"({"id":"art-a1","workspaceId":"ws-family","studentId":"s-a","taskId":"task-a1","title":"讲义","status":"accepted","version":2,"createdAt":"2026-01-02T08:30:00.000Z","content":{"body":"第一行\n\"引号\"\\","format":"markdown","sourceIds":["evidence-1"]}},)" +
      R"({"id":"art-b1","workspaceId":"ws-family","studentId":"s-b","taskId":"task-b1","title":"提纲","status":"proposed","version":1,"createdAt":"2026-01-03T08:30:00.000Z"}],)" +
      R"("conversations":[)" +
      R"({"id":"conversation-s-a","workspaceId":"ws-family","studentId":"s-a","kind":"primary","title":"持续对话","createdAt":"2026-01-01T08:00:00.000Z","updatedAt":"2026-01-02T08:01:00.000Z","lastMessageAt":"2026-01-02T08:01:00.000Z","scrollAnchorMessageId":"message-1","activeBranchId":"branch-1","branches":[{"createdAt":"2026-01-02T08:02:00.000Z","forkedAtMessageId":"message-1","id":"branch-1","label":"另一种解法"}]},)" +
      R"({"id":"conversation-s-b","workspaceId":"ws-family","studentId":"s-b","kind":"primary","title":"持续对话","createdAt":"2026-01-01T08:00:01.000Z","updatedAt":"2026-01-01T08:00:01.000Z","branches":[]}],)" +
      R"("messages":[)" +
      R"({"id":"message-1","conversationId":"conversation-s-a","workspaceId":"ws-family","studentId":"s-a","role":"user","kind":"message","content":"顶点怎么求？","sourceIds":["evidence-1"],"taskId":"task-a1","agentDelivery":"steer","agentRunId":"run-1","agentBranchId":"branch-1","createdAt":"2026-01-02T08:01:00.000Z"},)" +
      R"({"id":"message-2","conversationId":"conversation-s-b","workspaceId":"ws-family","studentId":"s-b","role":"assistant","kind":"status","content":"好的","sourceIds":[],"createdAt":"2026-01-03T08:01:00.000Z"}],)" +
      R"("memoryObservations":[)" +
      R"({"id":"obs-1","workspaceId":"ws-family","studentId":"s-a","statement":"常忘记配方","sourceIds":["evidence-1"],"status":"active","verificationStatus":"pending","observedAt":"2026-01-02T08:00:00.000Z","expiresAt":"2026-06-01T00:00:00.000Z","createdAt":"2026-01-02T08:00:00.000Z","updatedAt":"2026-01-02T08:00:00.000Z"},)" +
      R"({"id":"obs-2","workspaceId":"ws-family","studentId":"s-b","statement":"喜欢先列提纲","sourceIds":["message-2","evidence-2"],"status":"excluded","verificationStatus":"disputed","observedAt":"2026-01-03T08:00:00.000Z","createdAt":"2026-01-03T08:00:00.000Z","updatedAt":"2026-01-03T08:00:00.000Z"}],)" +
      R"("stageReviews":[)" +
      R"({"id":"review-1","workspaceId":"ws-family","studentId":"s-a","title":"一月复盘","summary":"进步明显","sourceIds":["evidence-1"],"periodStart":"2026-01-01T00:00:00.000Z","periodEnd":"2026-01-31T00:00:00.000Z","artifactId":"art-a1","createdAt":"2026-01-31T00:00:00.000Z","signals":[{"confidence":0.75,"dimension":"理解与掌握","direction":"improving","sourceIds":["evidence-1"],"statement":"会配方了"}]},)" +
      R"({"id":"review-2","workspaceId":"ws-family","studentId":"s-b","title":"二月复盘","summary":"稳定","sourceIds":["evidence-2"],"periodStart":"2026-02-01T00:00:00.000Z","periodEnd":"2026-02-28T00:00:00.000Z","createdAt":"2026-02-28T00:00:00.000Z"}],)" +
      R"("scheduledTasks":[)" +
      R"({"id":"schedule-1","workspaceId":"ws-family","studentId":"s-a","instruction":"复习二次函数","schedule":{"expression":"2026-01-09T08:00:00.000Z","kind":"once","timezone":"Asia/Shanghai"},"status":"active","dueAt":"2026-01-09T08:00:00.000Z","lastEvaluatedAt":"2026-01-08T08:00:00.000Z","lastRunAt":"2026-01-07T08:00:00.000Z","createdAt":"2026-01-02T09:00:00.000Z","updatedAt":"2026-01-08T08:00:00.000Z","origin":"model_review","sourceTaskId":"task-a1","openingQuestion":"还记得顶点公式吗？"},)" +
      R"({"id":"schedule-2","workspaceId":"ws-family","studentId":"s-b","instruction":"每周练字","schedule":null,"status":"paused","createdAt":"2026-01-03T09:00:00.000Z","updatedAt":"2026-01-03T09:00:00.000Z"}],)" +
      R"("installedSkills":[)" +
      R"({"id":"skill-1","workspaceId":"ws-family","source":"official","displayName":"错题整理","description":"整理错题","version":"1.0.0","status":"enabled","instructions":"按知识点归类","riskFindings":[],"createdAt":"2026-01-01T09:00:00.000Z","updatedAt":"2026-01-01T09:00:00.000Z"},)" +
      R"({"id":"skill-2","workspaceId":"ws-family","studentId":"s-b","source":"third_party","displayName":"作文批改","description":"批改作文","version":"0.3","status":"quarantined","instructions":"逐段点评","sourceUrl":"https://example.org/skill.md","riskFindings":["network: fetches pages at line 3"],"createdAt":"2026-01-03T09:00:00.000Z","updatedAt":"2026-01-03T09:00:00.000Z"}]})";
  // Returned by const reference, so callers read the one stored copy.
  return text;
}

// Parsed with plain nlohmann::json, whose objects keep their members sorted, so this form suits
// comparison by value where member order doesn't count.
inline nlohmann::json family_snapshot() { return nlohmann::json::parse(family_snapshot_text()); }

}  // namespace quorvellin::testing
