// The model-run ledger, run recovery and the audit trail through one running
// headless host; restarting the host stands for a stop of the application.
#include <string>
#include <vector>

#include "core/helpers.hpp"
#include "support/runs_host.hpp"

namespace quorvellin::testing {
namespace {

// Seeds w1 with s1 and w2 with s2, so a run can name a student that exists only in the other
// workspace.
class Ledger : public RunsHost {
 protected:
  void SetUp() override {
    RunsHost::SetUp();
    if (HasFatalFailure()) return;
    add_workspace("w1");
    add_workspace("w2");
    add_student("w1", "s1", "小明");
    add_student("w2", "s2", "小红");
  }

  // Builds a start for s1 in w1 with a fixed startedAt. The attempt defaults to 1, and no resume
  // payload is sent.
  static json start(const std::string& run, std::int64_t attempt = 1) {
    return json{{"runId", run},         {"workspaceId", "w1"}, {"studentId", "s1"},
                {"skillId", "open-analysis"}, {"providerId", "p"}, {"modelId", "m"},
                {"attempt", attempt},   {"startedAt", "2025-03-01T00:00:00.000Z"}};
  }
  // Finish requests carry only the run id, status and finishedAt, so usage members are added case
  // by case.
  static json finish(const std::string& run, const std::string& status = "completed") {
    return json{{"runId", run}, {"status", status}, {"finishedAt", "2025-03-01T00:01:00.000Z"}};
  }
  std::string status_of(const std::string& run) const {
    return value<std::string>("SELECT status FROM model_runs WHERE id = ?", run);
  }
};

TEST_F(Ledger, StartRefusalsComeInTheirOrder) {
  // One byte over the 1,048,576-byte payload limit exercised below.
  const std::string big(1'048'577, ' ');
  struct Case {
    json request;
    std::string text;
  };
  auto with = [](json request, const std::string& key, json value) {
    request[key] = std::move(value);
    return request;
  };
  // Checks fire in this order: identifiers and attempt, payload size, payload syntax, payload
  // shape, and the scope last. With an empty skill id and an oversized payload, the request
  // refusal wins. With a foreign student and an oversized payload, the size refusal wins. Trailing
  // content and an empty payload both count as invalid JSON.
  const std::vector<Case> cases = {
      {with(start("r"), "runId", " \t\u3000"), "model run start request is invalid"},
      {with(start("r"), "attempt", 0), "model run start request is invalid"},
      {with(with(start("r"), "skillId", ""), "resumePayloadJson", big), "model run start request is invalid"},
      {with(with(start("r"), "studentId", "s2"), "resumePayloadJson", big), "model run resume payload is too large"},
      {with(start("r"), "resumePayloadJson", ""), "model run resume payload is invalid JSON"},
      {with(start("r"), "resumePayloadJson", "{\"a\":1"), "model run resume payload is invalid JSON"},
      {with(start("r"), "resumePayloadJson", "{} {}"), "model run resume payload is invalid JSON"},
      {with(start("r"), "resumePayloadJson", "[1]"), "model run resume payload must be a JSON object"},
      {with(start("r"), "resumePayloadJson", "null"), "model run resume payload must be a JSON object"},
      {with(start("r"), "studentId", "s2"), "model run scope does not exist"},
      {with(start("r"), "attempt", 1.5),
       "invalid args `request` for command `start_model_run`: invalid type: floating point `1.5`, expected i64"},
  };
  // Output is cut to 200 characters because some requests carry a megabyte-sized payload.
  for (const Case& c : cases) EXPECT_EQ(error("start_model_run", c.request), c.text) << c.request.dump().substr(0, 200);
  // No refused start left a row.
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM model_runs"), 0);

  // A payload of exactly the limit that is an object is stored as sent, spaces included.
  const std::string largest = " {\"k\":\"" + std::string(1'048'576 - 10, 'x') + "\"} ";
  ASSERT_EQ(largest.size(), 1'048'576u);
  EXPECT_TRUE(ok("start_model_run", with(start("big"), "resumePayloadJson", largest)).is_null());
  // The stored text keeps both outer spaces, so it is stored as received rather than
  // re-serialized.
  EXPECT_EQ(value<std::string>("SELECT resume_payload_json FROM model_runs WHERE id = 'big'"), largest);
}

TEST_F(Ledger, RunsStartFinishAndResumeWithTheNextAttempt) {
  // A first start may carry an attempt above 1; 3 is stored as given.
  json first = start("run-1", 3);
  first["resumePayloadJson"] = "{\"step\":1}";
  ASSERT_TRUE(ok("start_model_run", first).is_null());
  EXPECT_EQ(value<std::int64_t>("SELECT attempt FROM model_runs WHERE id = 'run-1'"), 3);
  EXPECT_EQ(status_of("run-1"), "running");
  // A running run cannot be started again, whatever the attempt.
  for (int attempt : {3, 4}) {
    // While the run is running, neither the same attempt nor the next one restarts it.
    EXPECT_EQ(error("start_model_run", start("run-1", attempt)), "model run cannot start or resume with this attempt");
  }

  json failed = finish("run-1", "failed");
  failed["errorCode"] = "provider_error";
  failed["outputText"] = "partial";
  failed["inputTokens"] = 10;
  failed["outputTokens"] = 5;
  failed["costStatus"] = "calculated";
  failed["costCny"] = 0;
  ASSERT_TRUE(ok("finish_model_run", failed).is_null());
  // A second finish is refused once the run is terminal.
  EXPECT_EQ(error("finish_model_run", failed), "model run is missing or already terminal");
  EXPECT_EQ(status_of("run-1"), "failed");
  // A calculated cost of 0 is stored rather than refused.
  EXPECT_EQ(value<double>("SELECT cost_cny FROM model_runs WHERE id = 'run-1'"), 0.0);

  // Only the stored attempt + 1 in the same scope and skill reopens it.
  json other_skill = start("run-1", 4);
  other_skill["skillId"] = "immediate-learning";
  json other_scope = start("run-1", 4);
  other_scope["workspaceId"] = "w2";
  other_scope["studentId"] = "s2";
  // These are refused: the stored attempt again, a skipped attempt, and attempt 4 under another
  // skill or another scope.
  for (const json& refused : {start("run-1", 3), start("run-1", 5), other_skill, other_scope}) {
    EXPECT_EQ(error("start_model_run", refused), "model run cannot start or resume with this attempt") << refused;
  }
  json resume = start("run-1", 4);
  resume["providerId"] = "p2";
  resume["startedAt"] = "2025-03-02T00:00:00.000Z";
  ASSERT_TRUE(ok("start_model_run", resume).is_null());
  // The resumed row keeps the first started_at and takes the new startedAt as updated_at, along
  // with the new provider. The error, output and usage columns are cleared.
  const auto resumed = row(
      "SELECT status, attempt, started_at, updated_at, provider_id, error_code, output_text, input_tokens, "
      "cost_cny, cost_status, resume_payload_json FROM model_runs WHERE id = 'run-1'");
  ASSERT_TRUE(resumed);
  EXPECT_EQ(*resumed->get<std::string>(0), "running");
  EXPECT_EQ(*resumed->get<std::int64_t>(1), 4);
  EXPECT_EQ(*resumed->get<std::string>(2), "2025-03-01T00:00:00.000Z");
  EXPECT_EQ(*resumed->get<std::string>(3), "2025-03-02T00:00:00.000Z");
  EXPECT_EQ(*resumed->get<std::string>(4), "p2");
  for (int column : {5, 6, 7, 8, 9}) EXPECT_TRUE(resumed->is_null(column)) << column;
  EXPECT_EQ(*resumed->get<std::string>(10), "{\"step\":1}");  // kept without a new payload

  // A cost without usage members is stored with no cost status.
  json costed = finish("run-1");
  // Only costCny is sent. The together rule covers the two token counts and costStatus, so a lone
  // cost passes.
  costed["costCny"] = 0.0123;
  ASSERT_TRUE(ok("finish_model_run", costed).is_null());
  EXPECT_EQ(value<double>("SELECT cost_cny FROM model_runs WHERE id = 'run-1'"), 0.0123);
  EXPECT_TRUE(row("SELECT cost_status FROM model_runs WHERE id = 'run-1'")->is_null(0));
  EXPECT_EQ(status_of("run-1"), "completed");
  // Unlike the failed run above, a completed run is not reopened even with the stored attempt + 1.
  EXPECT_EQ(error("start_model_run", start("run-1", 5)), "model run cannot start or resume with this attempt");
}

TEST_F(Ledger, FinishRefusalsComeInTheirOrder) {
  ASSERT_TRUE(ok("start_model_run", start("run-2")).is_null());
  // Each case starts from a completed finish of run-2 and overrides the listed members.
  auto with = [](std::initializer_list<std::pair<const std::string, json>> members) {
    json request = finish("run-2");
    for (const auto& [key, member] : members) request[key] = member;
    return request;
  };
  struct Case {
    json request;
    std::string text;
  };
  // Checks fire in this order: request fields, resume payload, terminal status, usage
  // completeness, usage values, cost rules, and the run lookup last. Cases with status running
  // show the first two checks firing before the status check. Negative tokens paired with a bogus
  // cost status show value checks firing before the cost status name is checked.
  const std::vector<Case> cases = {
      {with({{"finishedAt", " "}, {"status", "running"}}), "model run finish request is invalid"},
      {with({{"resumePayloadJson", "[]"}, {"status", "running"}}), "model run resume payload must be a JSON object"},
      {with({{"status", "running"}}), "model run terminal status is invalid"},
      {with({{"status", "interrupted"}}), "model run terminal status is invalid"},
      {with({{"inputTokens", 1}, {"outputTokens", 1}}), "model run usage fields must be supplied together"},
      {with({{"costStatus", "calculated"}, {"costCny", 1}}), "model run usage fields must be supplied together"},
      {with({{"inputTokens", -1}, {"outputTokens", 1}, {"costStatus", "bogus"}}), "model run usage values are invalid"},
      {with({{"costCny", -0.5}}), "model run usage values are invalid"},
      {with({{"inputTokens", 1}, {"outputTokens", 1}, {"costStatus", "calculated"}}),
       "calculated model cost requires a value"},
      {with({{"inputTokens", 1}, {"outputTokens", 1}, {"costStatus", "pricing_unverified"}, {"costCny", 0}}),
       "unverified model pricing must not persist an estimated value"},
      {with({{"inputTokens", 1}, {"outputTokens", 1}, {"costStatus", "free"}}), "model run cost status is invalid"},
      {with({{"runId", "unknown"}}), "model run is missing or already terminal"},
  };
  for (const Case& c : cases) EXPECT_EQ(error("finish_model_run", c.request), c.text) << c.request;
  // Every refusal left run-2 running.
  EXPECT_EQ(status_of("run-2"), "running");

  // pricing_unverified passes with no cost. An empty errorCode is kept as an empty string, not
  // NULL, and finish replaces the resume payload.
  json priced = with({{"inputTokens", 7}, {"outputTokens", 9}, {"costStatus", "pricing_unverified"},
                      {"resumePayloadJson", "{\"done\":true}"}, {"errorCode", ""}});
  ASSERT_TRUE(ok("finish_model_run", priced).is_null());
  const auto stored = row(
      "SELECT input_tokens, output_tokens, cost_cny, cost_status, resume_payload_json, error_code, updated_at "
      "FROM model_runs WHERE id = 'run-2'");
  EXPECT_EQ(*stored->get<std::int64_t>(0), 7);
  EXPECT_EQ(*stored->get<std::int64_t>(1), 9);
  EXPECT_TRUE(stored->is_null(2));
  EXPECT_EQ(*stored->get<std::string>(3), "pricing_unverified");
  EXPECT_EQ(*stored->get<std::string>(4), "{\"done\":true}");
  EXPECT_EQ(*stored->get<std::string>(5), "");
  // updated_at takes the request's finishedAt.
  EXPECT_EQ(*stored->get<std::string>(6), "2025-03-01T00:01:00.000Z");
}

TEST_F(Ledger, RunsLeftRunningAreOfferedAfterARestart) {
  // Builds four runs: one with a payload in w1, one with a payload in w2, one without a payload,
  // and CONSULT-x.
  json with_payload = start("run-a");
  with_payload["resumePayloadJson"] = "{\"messages\":[]}";
  json other_student = start("run-b");
  other_student["workspaceId"] = "w2";
  other_student["studentId"] = "s2";
  other_student["resumePayloadJson"] = "{\"b\":1}";
  for (const json& request : {with_payload, other_student, start("run-no-payload"), start("CONSULT-x")}) {
    ASSERT_TRUE(ok("start_model_run", request).is_null());
  }
  // Before a restart, running runs are not counted as interrupted.
  EXPECT_EQ(ok("recovery_summary", json::object()), json::parse(R"({"interruptedRuns":0,"recoverableRuns":[]})"));

  restart_host();
  // After the restart, CONSULT-x is cancelled with its own error code and is never listed. Only
  // the two runs with payloads are listed.
  EXPECT_EQ(status_of("CONSULT-x"), "cancelled");
  EXPECT_EQ(value<std::string>("SELECT error_code FROM model_runs WHERE id = 'CONSULT-x'"), "specialist_interrupted");
  // run-a's stamp after the restart, expected in the summary and on run-no-payload.
  const std::string interrupted_at = value<std::string>("SELECT updated_at FROM model_runs WHERE id = 'run-a'");

  const json summary = call("recovery_summary", json::object())["ok"];
  ASSERT_EQ(summary["interruptedRuns"], 2) << summary;
  ASSERT_EQ(summary["recoverableRuns"].size(), 2u);
  const json expected_a = {{"runId", "run-a"},         {"workspaceId", "w1"}, {"studentId", "s1"},
                           {"skillId", "open-analysis"}, {"providerId", "p"}, {"modelId", "m"},
                           {"attempt", 1},             {"updatedAt", interrupted_at},
                           {"resumePayloadJson", "{\"messages\":[]}"}};
  // The order of the two runs is not fixed, so either position may hold run-a.
  EXPECT_TRUE(summary["recoverableRuns"][0] == expected_a || summary["recoverableRuns"][1] == expected_a) << summary;
  // Members come in the records' order; the payload travels as a string.
  const std::string text = raw_call("recovery_summary", json::object());
  // The raw response text shows the member order and the payload as an escaped string.
  EXPECT_TRUE(text.starts_with(R"({"ok":{"interruptedRuns":2,"recoverableRuns":[{"runId":)")) << text;
  EXPECT_NE(text.find(R"({"runId":"run-a","workspaceId":"w1","studentId":"s1","skillId":"open-analysis",)"
                      R"("providerId":"p","modelId":"m","attempt":1,"updatedAt":")" +
                      interrupted_at + R"(","resumePayloadJson":"{\"messages\":[]}"})"),
            std::string::npos)
      << text;
  // The run without a payload is closed for good, its time stamp untouched.
  EXPECT_EQ(status_of("run-no-payload"), "cancelled");
  EXPECT_EQ(value<std::string>("SELECT error_code FROM model_runs WHERE id = 'run-no-payload'"),
            "recovery_unavailable");
  EXPECT_EQ(value<std::string>("SELECT updated_at FROM model_runs WHERE id = 'run-no-payload'"), interrupted_at);
  // A second summary matches the first, so reading it changes nothing.
  EXPECT_EQ(call("recovery_summary", json::object())["ok"], summary);

  const json dismiss = {{"runId", "run-b"}, {"workspaceId", "w2"}, {"studentId", "s2"}};
  // A blank run id fails validation before any lookup.
  EXPECT_EQ(error("dismiss_recoverable_model_run", {{"runId", " "}, {"workspaceId", "w2"}, {"studentId", "s2"}}),
            "recoverable model run dismissal is invalid");
  // Refused: run-b under the wrong workspace, and CONSULT-x, which was cancelled rather than left
  // recoverable.
  for (const json& refused : {json{{"runId", "run-b"}, {"workspaceId", "w1"}, {"studentId", "s2"}},
                              json{{"runId", "CONSULT-x"}, {"workspaceId", "w1"}, {"studentId", "s1"}}}) {
    EXPECT_EQ(error("dismiss_recoverable_model_run", refused),
              "recoverable model run is missing or outside the active scope");
  }
  // Dismissal marks run-b recovery_declined, keeps its payload and drops it from the count. A
  // second dismissal finds nothing to dismiss.
  ASSERT_TRUE(ok("dismiss_recoverable_model_run", dismiss).is_null());
  EXPECT_EQ(error("dismiss_recoverable_model_run", dismiss),
            "recoverable model run is missing or outside the active scope");
  EXPECT_EQ(value<std::string>("SELECT error_code FROM model_runs WHERE id = 'run-b'"), "recovery_declined");
  EXPECT_EQ(value<std::string>("SELECT resume_payload_json FROM model_runs WHERE id = 'run-b'"), "{\"b\":1}");
  EXPECT_EQ(ok("recovery_summary", json::object())["interruptedRuns"], 1);

  // Resuming with the listed attempt + 1 takes the run off the list; a
  // dismissed run can still be reopened.
  ASSERT_TRUE(ok("start_model_run", start("run-a", 2)).is_null());
  json reopen = other_student;
  reopen["attempt"] = 2;
  reopen.erase("resumePayloadJson");
  // Attempt 2 with no payload reopens run-b despite its recovery_declined code.
  ASSERT_TRUE(ok("start_model_run", reopen).is_null());
  // Both listed runs are running again, so nothing is listed.
  EXPECT_EQ(ok("recovery_summary", json::object()), json::parse(R"({"interruptedRuns":0,"recoverableRuns":[]})"));
}

TEST_F(Ledger, ToolDenialsAreRecordedOncePerCall) {
  const json denial = {{"workspaceId", "w1"}, {"studentId", "s1"}, {"runId", "run-1"},
                       {"toolCallId", "call-1"}, {"toolName", "memory.update"}, {"risk", "write"},
                       {"reason", "scope_denied"}, {"occurredAt", "2025-03-01T00:00:00.000Z"}};
  ASSERT_TRUE(ok("record_tool_denial", denial).is_null());
  json repeat = denial;
  repeat["reason"] = "unknown_tool";
  repeat["occurredAt"] = "yesterday";
  // A second denial for the same scope, run and call is accepted but writes nothing, whatever its
  // reason or time.
  ASSERT_TRUE(ok("record_tool_denial", repeat).is_null());
  json other_scope = denial;
  other_scope["workspaceId"] = "w2";
  other_scope["studentId"] = "s2";
  ASSERT_TRUE(ok("record_tool_denial", other_scope).is_null());  // same run and call: nothing written

  // The id is "audit-denied-" (13 characters) plus the first 24 hex digits of the SHA-256 of
  // workspace, student, run and call joined by newlines, so 13 + 24 = 37 characters.
  const std::string id = "audit-denied-" + sha256_hex("w1\ns1\nrun-1\ncall-1").substr(0, 24);
  EXPECT_EQ(id.size(), 37u);
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM tool_audit_events"), 1);
  const auto stored = row(
      "SELECT id, run_id, tool_call_id, tool_name, risk, outcome, created_at, details_json FROM tool_audit_events");
  EXPECT_EQ(*stored->get<std::string>(0), id);
  EXPECT_EQ(*stored->get<std::string>(3), "memory.update");
  EXPECT_EQ(*stored->get<std::string>(4), "write");
  EXPECT_EQ(*stored->get<std::string>(5), "denied");
  EXPECT_EQ(*stored->get<std::string>(6), "2025-03-01T00:00:00.000Z");
  // Only the first reason is kept in details_json.
  EXPECT_EQ(*stored->get<std::string>(7), "{\"reason\":\"scope_denied\"}");

  // Each case uses call-2, so it cannot collide with the recorded call-1.
  auto with = [&](const std::string& key, json member) {
    json request = denial;
    request["toolCallId"] = "call-2";
    request[key] = std::move(member);
    return request;
  };
  // Refused: ids with a space or colon, an empty id, a 129-character run id, the non-ASCII tool
  // name, an upper-case risk, a reason with a trailing space, and an empty or 65-character
  // timestamp. The scope lookup comes last.
  const std::vector<std::pair<json, std::string>> cases = {
      {with("workspaceId", "w 1"), "invalid workspace id"},
      {with("studentId", ""), "invalid student id"},
      {with("runId", std::string(129, 'r')), "invalid run id"},
      {with("toolCallId", "call:1"), "invalid tool call id"},
      {with("toolName", "工具"), "invalid tool name"},
      {with("risk", "READ"), "invalid denied tool risk"},
      {with("reason", "scope_denied "), "invalid tool denial reason"},
      {with("occurredAt", std::string(65, 't')), "invalid denial timestamp"},
      {with("occurredAt", ""), "invalid denial timestamp"},
      {with("studentId", "s2"), "tool denial audit scope does not exist"},
  };
  for (const auto& [request, text] : cases) EXPECT_EQ(error("record_tool_denial", request), text) << request;
  // A 128-character call id and a 64-character timestamp both pass.
  EXPECT_TRUE(ok("record_tool_denial", with("toolCallId", std::string(128, 'c'))).is_null());
  EXPECT_TRUE(ok("record_tool_denial", with("occurredAt", std::string(64, 't'))).is_null());
  // The two accepted calls add their rows to the first one.
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM tool_audit_events"), 3);
}

TEST_F(Ledger, AgentEventsAreRecordedOncePerEventId) {
  // Builds a valid event with an empty detail list and no related id.
  auto event = [](const std::string& id, const std::string& type, const std::string& outcome) {
    return json{{"eventId", id},   {"workspaceId", "w1"}, {"studentId", "s1"}, {"runId", "run-1"},
                {"eventType", type}, {"outcome", outcome}, {"detailIds", json::array()},
                {"occurredAt", "2025-03-01T00:00:00.000Z"}};
  };
  json specialist = event("event-1", "specialist_failed", "failed");
  specialist["relatedId"] = "expert.math";
  specialist["detailIds"] = {"consult-1"};
  json packs = event("event-2", "action_packs_bound", "recorded");
  packs["detailIds"] = json::array();
  // Eight detail ids, the most accepted; nine are refused below.
  for (int i = 0; i < 8; ++i) packs["detailIds"].push_back("pack-" + std::to_string(i));
  json branch = event("event-3", "branch_activated", "recorded");
  // An explicit null related id is accepted and stored as null, as an absent one is.
  branch["relatedId"] = nullptr;
  // Type and outcome are checked separately, not as a pair.
  const json mismatched = event("event-4", "approval_requested", "failed");
  json ignored = event("event-5", "weixin_message_ignored", "recorded");
  ignored["runId"] = "run-1";
  ignored["relatedId"] = "weixin-sender-0123456789abcdef";
  for (const json& request : {specialist, packs, branch, mismatched, ignored}) {
    ASSERT_TRUE(ok("record_agent_audit_event", request).is_null()) << request;
  }
  // Same event id under another run: accepted, nothing written, and the stored run_id stays run-1.
  json again = specialist;
  again["runId"] = "run-2";
  ASSERT_TRUE(ok("record_agent_audit_event", again).is_null());
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM tool_audit_events"), 5);

  struct Expected {
    std::string id, tool, risk, outcome, details;
  };
  // Risk follows the event type alone. details_json holds detailIds, eventType and relatedId in
  // alphabetical key order, with relatedId null when none was sent.
  const std::vector<Expected> expected = {
      {"agent-audit-event-1", "agent.specialist_failed", "external", "failed",
       R"({"detailIds":["consult-1"],"eventType":"specialist_failed","relatedId":"expert.math"})"},
      {"agent-audit-event-2", "agent.action_packs_bound", "read", "recorded",
       R"({"detailIds":["pack-0","pack-1","pack-2","pack-3","pack-4","pack-5","pack-6","pack-7"],"eventType":"action_packs_bound","relatedId":null})"},
      {"agent-audit-event-3", "agent.branch_activated", "write", "recorded",
       R"({"detailIds":[],"eventType":"branch_activated","relatedId":null})"},
      {"agent-audit-event-4", "agent.approval_requested", "write", "failed",
       R"({"detailIds":[],"eventType":"approval_requested","relatedId":null})"},
      {"agent-audit-event-5", "agent.weixin_message_ignored", "external", "recorded",
       R"({"detailIds":[],"eventType":"weixin_message_ignored","relatedId":"weixin-sender-0123456789abcdef"})"},
  };
  for (const Expected& e : expected) {
    const auto stored = row(
        "SELECT tool_call_id, tool_name, risk, outcome, details_json, run_id FROM tool_audit_events WHERE id = ?", e.id);
    ASSERT_TRUE(stored) << e.id;
    // "agent-audit-" is 12 characters, so the stored tool call id is the event id itself.
    EXPECT_EQ(*stored->get<std::string>(0), e.id.substr(12));
    EXPECT_EQ(*stored->get<std::string>(1), e.tool);
    EXPECT_EQ(*stored->get<std::string>(2), e.risk);
    EXPECT_EQ(*stored->get<std::string>(3), e.outcome);
    EXPECT_EQ(*stored->get<std::string>(4), e.details);
    EXPECT_EQ(*stored->get<std::string>(5), "run-1");
  }

  auto with = [&](const std::string& key, json member) {
    json request = event("event-9", "branch_activated", "recorded");
    request[key] = std::move(member);
    return request;
  };
  // Nine detail ids, one over the limit.
  json nine = packs;
  nine["eventId"] = "event-9";
  nine["detailIds"].push_back("pack-8");
  // Cases follow check order, with the scope lookup last. An empty related id is refused rather
  // than taken as absent.
  const std::vector<std::pair<json, std::string>> cases = {
      {with("eventId", "event 9"), "invalid event id"},
      {with("workspaceId", "w/1"), "invalid workspace id"},
      {with("studentId", ""), "invalid student id"},
      {with("runId", "run#"), "invalid run id"},
      {with("eventType", "approval"), "invalid agent audit event type"},
      {with("outcome", "Recorded"), "invalid agent audit outcome"},
      {with("occurredAt", std::string(65, 't')), "invalid agent audit timestamp"},
      {with("relatedId", ""), "invalid related id"},
      {nine, "too many agent audit detail ids"},
      {with("detailIds", json::array({"ok", "not ok"})), "invalid detail id"},
      {with("studentId", "s2"), "agent audit scope does not exist"},
  };
  for (const auto& [request, text] : cases) EXPECT_EQ(error("record_agent_audit_event", request), text) << request;
  // No refused event was written.
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM tool_audit_events"), 5);
}

}  // namespace
}  // namespace quorvellin::testing
