// Artifact proposal, acceptance and revert through one running headless host,
// checked against the rows they leave in the host's database.
#include <string>
#include <vector>

#include "support/runs_host.hpp"

namespace quorvellin::testing {
namespace {

// Seeds workspace w1 with students s1 and s9, tasks t1 and t2 for s1 and t9 for s9. This gives
// each test a second task for separate version counting and a task owned by another student for
// scope refusals.
class Artifacts : public RunsHost {
 protected:
  void SetUp() override {
    RunsHost::SetUp();
    // A fatal failure in the base setup leaves no usable host, so the seeding calls are skipped
    // rather than run against it.
    if (HasFatalFailure()) return;
    add_workspace("w1");
    add_student("w1", "s1", "小明");
    add_student("w1", "s9", "小华");
    add_task(task_record("w1", "s1", "t1"));
    add_task(task_record("w1", "s1", "t2"));
    add_task(task_record("w1", "s9", "t9"));
  }

  // Builds valid content with a non-blank body, one source id and a provenance object; each
  // refusal case below breaks one of these members.
  static json content(const std::string& body = "答案") {
    return json{{"body", body},
                {"format", "markdown"},
                {"sourceIds", {"src-1"}},
                {"generatedBy", {{"skillId", "open-analysis"}, {"skillVersion", "1"}}}};
  }
  // Every record is scoped to w1 and s1 with status proposed, so only the task and the version
  // decide whether a proposal passes the version rule.
  static json artifact(const std::string& id, const std::string& task, std::int64_t version,
                       const json& body = content()) {
    return json{{"id", id},         {"workspaceId", "w1"}, {"studentId", "s1"}, {"taskId", task},
                {"title", "期中复盘"}, {"status", "proposed"}, {"version", version},
                {"createdAt", "2025-03-01T00:00:00.000Z"}, {"content", body}};
  }
  // The toolCallId also names the audit row as "audit-" plus the call id, which the assertions
  // below read back.
  static json proposal(const json& record, const std::string& call) {
    return json{{"workspaceId", "w1"}, {"studentId", "s1"}, {"runId", "run-1"}, {"toolCallId", call},
                {"occurredAt", "2025-03-01T00:00:01.000Z"}, {"artifact", record}};
  }
  // One suffix yields a matching set of ids: "1" gives run-1, call-1, mutation-1 and key-1. A
  // repeated suffix therefore repeats both the idempotency key and the audit id audit-call-1.
  static json mutation(const std::string& artifact_id, const std::string& suffix,
                       const std::string& at = "2025-03-02T00:00:00.000Z") {
    return json{{"workspaceId", "w1"}, {"studentId", "s1"}, {"artifactId", artifact_id},
                {"runId", "run-" + suffix}, {"toolCallId", "call-" + suffix}, {"mutationId", "mutation-" + suffix},
                {"idempotencyKey", "key-" + suffix}, {"occurredAt", at}};
  }
  std::int64_t audit_rows() const { return value<std::int64_t>("SELECT COUNT(*) FROM tool_audit_events"); }
  std::string artifact_status(const std::string& id) const {
    return value<std::string>("SELECT status FROM artifacts WHERE id = ?", id);
  }
  json artifact_payload(const std::string& id) const {
    return json::parse(value<std::string>("SELECT payload_json FROM artifacts WHERE id = ?", id));
  }
  json task_payload(const std::string& id) const {
    return json::parse(value<std::string>("SELECT payload_json FROM tasks WHERE id = ?", id));
  }
};

TEST_F(Artifacts, ProposalsAreVersionedPerTaskAndReplayedByContent) {
  const json first = artifact("a1", "t1", 1);
  EXPECT_EQ(ok_text("create_artifact_proposal", proposal(first, "call-1")),
            R"({"artifactId":"a1","idempotentReplay":false})");
  // The payload is the record's compact form: declared order, content keys sorted.
  EXPECT_EQ(value<std::string>("SELECT payload_json FROM artifacts WHERE id = 'a1'"),
            R"({"id":"a1","workspaceId":"w1","studentId":"s1","taskId":"t1","title":"期中复盘","status":"proposed",)"
            R"("version":1,"createdAt":"2025-03-01T00:00:00.000Z","content":{"body":"答案","format":"markdown",)"
            R"("generatedBy":{"skillId":"open-analysis","skillVersion":"1"},"sourceIds":["src-1"]}})");
  // Columns are then read by index in the SELECT order.
  const auto audit = row(
      "SELECT id, run_id, tool_name, risk, outcome, created_at, details_json FROM tool_audit_events");
  EXPECT_EQ(*audit->get<std::string>(0), "audit-call-1");
  EXPECT_EQ(*audit->get<std::string>(2), "artifact.propose");
  EXPECT_EQ(*audit->get<std::string>(3), "write");
  EXPECT_EQ(*audit->get<std::string>(4), "committed");
  EXPECT_EQ(*audit->get<std::string>(5), "2025-03-01T00:00:01.000Z");
  EXPECT_EQ(*audit->get<std::string>(6), R"({"artifactId":"a1","version":1})");
  // The stored updated_at is the request's occurredAt, not the record's createdAt.
  EXPECT_EQ(value<std::string>("SELECT updated_at FROM artifacts WHERE id = 'a1'"), "2025-03-01T00:00:01.000Z");

  // Replays: the same request, a new call, members reordered or undeclared.
  json reordered = json::parse(R"({"zzz":1,"content":null})");
  // The copy overwrites the null content with the real one. The result carries every member of
  // first plus two undeclared ones, and those are left out of the comparison.
  for (const auto& [key, member] : first.items()) reordered[key] = member;
  reordered["extra"] = "ignored";
  json new_call = proposal(first, "call-2");
  new_call["runId"] = "run-2";
  // A different run, call and time still count as a replay, because only the artifact record is
  // compared.
  new_call["occurredAt"] = "later";
  for (const json& request : {proposal(first, "call-1"), new_call, proposal(reordered, "call-3")}) {
    EXPECT_EQ(ok("create_artifact_proposal", request)["idempotentReplay"], true) << request;
  }
  // Replayed proposals add no audit row, even under a new call id; acceptance replays below do add
  // one.
  EXPECT_EQ(audit_rows(), 1);

  json retitled = first;
  retitled["title"] = "改";
  json other_body = first;
  other_body["content"]["generatedBy"]["skillVersion"] = "2";
  // A changed top-level member and a changed nested provenance member both count as different
  // content under the same id.
  for (const json& changed : {retitled, other_body}) {
    EXPECT_EQ(error("create_artifact_proposal", proposal(changed, "call-4")),
              "artifact proposal id conflicts with existing content");
  }

  // Versions count per task and scope, whatever the statuses.
  exec("UPDATE artifacts SET status = 'accepted' WHERE id = 'a1'");
  // a1 is marked accepted by SQL, yet t1 still counts it. A new id on t1 must therefore carry
  // version 2, and the message names the expected number.
  EXPECT_EQ(error("create_artifact_proposal", proposal(artifact("a2", "t1", 1), "call-5")),
            "artifact proposal version must be 2");
  EXPECT_EQ(ok("create_artifact_proposal", proposal(artifact("a2", "t1", 2), "call-5"))["idempotentReplay"], false);
  // Once a2 is stored, t1 holds two versions, so the next one must be 3.
  EXPECT_EQ(error("create_artifact_proposal", proposal(artifact("a3", "t1", 2), "call-6")),
            "artifact proposal version must be 3");
  // t2 has no artifacts yet, so both 0 and 2 are refused and 1 is named.
  for (std::int64_t version : {0, 2}) {
    EXPECT_EQ(error("create_artifact_proposal", proposal(artifact("b1", "t2", version), "call-6")),
              "artifact proposal version must be 1");
  }
  // A replay is not held to the version rule.
  EXPECT_EQ(ok("create_artifact_proposal", proposal(artifact("a2", "t1", 2), "call-7"))["idempotentReplay"], true);

  // t9 belongs to s9 while the artifact claims s1, so the task falls outside the scope.
  EXPECT_EQ(error("create_artifact_proposal", proposal(artifact("b1", "t9", 1), "call-6")),
            "artifact proposal task is outside the active scope or missing");
  // A tool call id used before fails the audit insert, and the artifact with it.
  const std::string conflict = error("create_artifact_proposal", proposal(artifact("b1", "t2", 1), "call-1"));
  // b1 on t2 at version 1 is otherwise valid, so the reused call-1 audit id is the only failure.
  EXPECT_NE(conflict.find("UNIQUE constraint failed"), std::string::npos) << conflict;
  EXPECT_FALSE(row("SELECT id FROM artifacts WHERE id = 'b1'"));
  // Two rows remain, from a1 and a2; the failed insert left none.
  EXPECT_EQ(audit_rows(), 2);
}

TEST_F(Artifacts, ProposalRefusalsComeInTheirOrder) {
  // Each case starts from a valid proposal and changes only the members its lambda names.
  auto edit = [](const std::function<void(json&)>& change) {
    json request = proposal(artifact("x1", "t1", 1), "call-x");
    change(request);
    return request;
  };
  // Cases follow the order in which the checks fire. The first sets both a blank run id and a
  // wrong status, and the identifier refusal wins. Status matching is case-sensitive, and a body
  // of whitespace, U+3000 included, counts as empty. An object or an empty array of sourceIds is
  // refused. A non-integer version fails in deserialization, before any of these checks.
  const std::vector<std::pair<json, std::string>> cases = {
      {edit([](json& r) {
         r["runId"] = " ";
         r["artifact"]["status"] = "draft";
       }),
       "artifact proposal contains an empty identifier"},
      {edit([](json& r) { r["occurredAt"] = "   "; }), "artifact proposal contains an empty identifier"},
      {edit([](json& r) { r["artifact"]["studentId"] = "s9"; }), "artifact proposal scope does not match the artifact"},
      {edit([](json& r) { r["artifact"]["status"] = "Proposed"; }), "artifact proposal must have proposed status"},
      {edit([](json& r) { r["artifact"]["content"] = nullptr; }), "artifact proposal requires validated content"},
      {edit([](json& r) { r["artifact"].erase("content"); }), "artifact proposal requires validated content"},
      {edit([](json& r) { r["artifact"]["content"] = "text"; }), "artifact proposal content body is missing"},
      {edit([](json& r) { r["artifact"]["content"]["body"] = 5; }), "artifact proposal content body is missing"},
      {edit([](json& r) { r["artifact"]["content"]["body"] = " \n\u3000"; }), "artifact proposal content body is empty"},
      {edit([](json& r) { r["artifact"]["content"]["sourceIds"] = json::object(); }),
       "artifact proposal sourceIds are missing"},
      {edit([](json& r) { r["artifact"]["content"]["sourceIds"] = json::array(); }),
       "artifact proposal sourceIds are invalid"},
      {edit([](json& r) { r["artifact"]["content"]["sourceIds"] = {"ok", ""}; }),
       "artifact proposal sourceIds are invalid"},
      {edit([](json& r) { r["artifact"]["content"]["sourceIds"] = {1}; }), "artifact proposal sourceIds are invalid"},
      {edit([](json& r) { r["artifact"]["content"]["generatedBy"] = nullptr; }),
       "artifact proposal provenance is missing"},
      {edit([](json& r) { r["artifact"]["version"] = "1"; }),
       "invalid args `request` for command `create_artifact_proposal`: invalid type: string \"1\", expected i64"},
  };
  for (const auto& [request, text] : cases) EXPECT_EQ(error("create_artifact_proposal", request), text) << request;
  // An empty generatedBy object satisfies the provenance check, so this request is stored.
  EXPECT_EQ(ok("create_artifact_proposal", edit([](json& r) { r["artifact"]["content"]["generatedBy"] = json::object(); }))
                ["idempotentReplay"],
            false);
  // Only that last request left an artifact; every refusal above wrote nothing.
  EXPECT_EQ(value<std::int64_t>("SELECT COUNT(*) FROM artifacts"), 1);
}

TEST_F(Artifacts, AcceptanceAndRevertAreIdempotent) {
  // Proposals use call-p ids so that audit-call-1 and the ids after it stay free for the
  // mutations.
  ASSERT_FALSE(ok("create_artifact_proposal", proposal(artifact("a1", "t1", 1), "call-p1")).is_null());
  ASSERT_FALSE(ok("create_artifact_proposal", proposal(artifact("a2", "t2", 1), "call-p2")).is_null());
  // Snapshot of the seeded task, used to check the mutation's before image and the revert.
  const json task_before = task_payload("t1");
  // Counted after both proposals, so later checks measure only the rows added by mutations.
  const std::int64_t audits = audit_rows();

  EXPECT_EQ(ok_text("commit_artifact_acceptance", mutation("a1", "1")),
            R"({"mutationId":"mutation-1","state":"committed","idempotentReplay":false})");
  EXPECT_EQ(artifact_status("a1"), "accepted");
  EXPECT_EQ(artifact_payload("a1")["status"], "accepted");
  // Acceptance changes only the status; the version stays 1.
  EXPECT_EQ(artifact_payload("a1")["version"], 1);
  const json task_after = task_payload("t1");
  // Accepting completes the task and stamps updatedAt with the mutation's occurredAt. It adds no
  // completedAt.
  EXPECT_EQ(task_after["status"], "completed");
  EXPECT_EQ(task_after["updatedAt"], "2025-03-02T00:00:00.000Z");
  EXPECT_FALSE(task_after.contains("completedAt"));
  EXPECT_EQ(value<std::string>("SELECT status FROM tasks WHERE id = 't1'"), "completed");
  // The mutation row keeps before and after images; revert restores from before_json.
  const auto recorded = row("SELECT state, before_json, after_json, target_id FROM mutations WHERE id = 'mutation-1'");
  EXPECT_EQ(*recorded->get<std::string>(0), "committed");
  const json before = json::parse(*recorded->get<std::string>(1));
  EXPECT_EQ(before["artifact"]["status"], "proposed");
  EXPECT_EQ(before["task"], task_before);
  EXPECT_EQ(json::parse(*recorded->get<std::string>(2))["task"], task_after);
  // The acceptance's audit details name both the artifact and the mutation.
  EXPECT_EQ(value<std::string>("SELECT details_json FROM tool_audit_events WHERE id = 'audit-call-1'"),
            R"({"artifactId":"a1","mutationId":"mutation-1"})");
  EXPECT_EQ(value<std::string>("SELECT tool_name || ' ' || outcome FROM tool_audit_events WHERE id = 'audit-call-1'"),
            "artifact.accept committed");
  // One audit row per committed acceptance.
  EXPECT_EQ(audit_rows(), audits + 1);

  // A repeated key answers the recorded mutation; a new call id adds a replay row.
  json repeat = mutation("a1", "1");
  // Same key and same call id: the recorded result comes back and no audit row is added.
  EXPECT_EQ(ok("commit_artifact_acceptance", repeat)["idempotentReplay"], true);
  EXPECT_EQ(audit_rows(), audits + 1);
  repeat["toolCallId"] = "call-1b";
  // The new mutation id is ignored. The response names mutation-1, and no row named
  // mutation-ignored appears.
  repeat["mutationId"] = "mutation-ignored";
  EXPECT_EQ(ok_text("commit_artifact_acceptance", repeat),
            R"({"mutationId":"mutation-1","state":"committed","idempotentReplay":true})");
  EXPECT_EQ(value<std::string>("SELECT outcome FROM tool_audit_events WHERE id = 'audit-call-1b'"), "idempotent_replay");
  EXPECT_FALSE(row("SELECT id FROM mutations WHERE id = 'mutation-ignored'"));

  // A known key is answered only within the scope and artifact it was recorded for.
  json foreign_artifact = mutation("a2", "1");
  json foreign_student = mutation("a1", "1");
  foreign_student["studentId"] = "s9";
  for (const json& request : {foreign_artifact, foreign_student}) {
    EXPECT_EQ(error("commit_artifact_acceptance", request), "artifact is outside the active scope or does not exist");
  }
  EXPECT_EQ(artifact_status("a2"), "proposed");
  // A new key on an already accepted artifact reaches the state check and is refused.
  EXPECT_EQ(error("commit_artifact_acceptance", mutation("a1", "2")), "artifact cannot be accepted from state accepted");

  // Revert restores the artifact and the task as they were, once.
  EXPECT_EQ(ok_text("revert_artifact_acceptance", mutation("a1", "r1", "2025-03-03T00:00:00.000Z")),
            R"({"mutationId":"mutation-1","state":"reverted","idempotentReplay":false})");
  // Revert answers with the acceptance's id, mutation-1, not with mutation-r1, and moves that
  // mutation to reverted.
  EXPECT_EQ(artifact_status("a1"), "proposed");
  EXPECT_EQ(artifact_payload("a1")["status"], "proposed");
  // The task payload returns to the snapshot, and the task's updated_at returns to its seeded
  // value rather than the revert time. The artifact's updated_at, by contrast, takes the revert
  // time.
  EXPECT_EQ(task_payload("t1"), task_before);
  EXPECT_EQ(value<std::string>("SELECT updated_at FROM tasks WHERE id = 't1'"), "2025-01-02T00:00:00.000Z");
  EXPECT_EQ(value<std::string>("SELECT updated_at FROM artifacts WHERE id = 'a1'"), "2025-03-03T00:00:00.000Z");
  EXPECT_EQ(value<std::string>("SELECT state || ' ' || updated_at FROM mutations WHERE id = 'mutation-1'"),
            "reverted 2025-03-03T00:00:00.000Z");
  EXPECT_EQ(value<std::string>("SELECT tool_name || ' ' || outcome FROM tool_audit_events WHERE id = 'audit-call-r1'"),
            "artifact.revert reverted");
  // A second revert under a new key answers the already reverted mutation and records an
  // idempotent_replay audit row.
  EXPECT_EQ(ok_text("revert_artifact_acceptance", mutation("a1", "r2")),
            R"({"mutationId":"mutation-1","state":"reverted","idempotentReplay":true})");
  EXPECT_EQ(value<std::string>("SELECT outcome FROM tool_audit_events WHERE id = 'audit-call-r2'"), "idempotent_replay");
  // The original acceptance key now answers with the reverted state and does not accept again.
  EXPECT_EQ(ok("commit_artifact_acceptance", mutation("a1", "1"))["state"], "reverted");
  EXPECT_EQ(artifact_status("a1"), "proposed");

  // The newest acceptance is the one written last, even when the caller's
  // clock stamped it earlier than the reverted one.
  ASSERT_EQ(ok("commit_artifact_acceptance", mutation("a1", "3", "2020-01-01T00:00:00.000Z"))["state"], "committed");
  // The revert names mutation-3, not the already reverted mutation-1, and leaves a1 proposed once
  // more.
  EXPECT_EQ(ok_text("revert_artifact_acceptance", mutation("a1", "r3")),
            R"({"mutationId":"mutation-3","state":"reverted","idempotentReplay":false})");
  EXPECT_EQ(artifact_status("a1"), "proposed");

  json other_scope = mutation("a2", "r4");
  other_scope["studentId"] = "s9";
  // a2 was never accepted, so revert finds no committed mutation, neither in its own scope nor
  // under s9.
  for (const json& request : {mutation("a2", "r4"), other_scope}) {
    EXPECT_EQ(error("revert_artifact_acceptance", request), "no committed mutation exists for this artifact");
  }
}

TEST_F(Artifacts, MutationRefusals) {
  ASSERT_FALSE(ok("create_artifact_proposal", proposal(artifact("a1", "t1", 1), "call-p1")).is_null());
  // Every case targets a1 with suffix x and overrides one member.
  auto with = [](const std::string& key, const std::string& member) {
    json request = mutation("a1", "x");
    request[key] = member;
    return request;
  };
  // Tabs and U+3000 count as blank. 257 ASCII bytes is one over the limit; 256 passes below.
  const std::vector<std::pair<json, std::string>> cases = {
      {with("occurredAt", "\t\u3000"), "mutation request contains an empty identifier"},
      {with("idempotencyKey", std::string(257, 'k')), "idempotency key is too long"},
      {with("idempotencyKey", [] {
         std::string key;
         // Each copy of this character takes three bytes in UTF-8, so 86 copies make 258 bytes.
         // The limit counts bytes, not characters.
         for (int i = 0; i < 86; ++i) key += "键";
         return key;
       }()),
       "idempotency key is too long"},
      {with("artifactId", "missing"), "artifact is outside the active scope or does not exist"},
      {with("studentId", "s9"), "artifact is outside the active scope or does not exist"},
  };
  // Revert shares the validation texts but reports scope and missing-artifact refusals as having
  // no committed mutation.
  for (const auto& [request, text] : cases) {
    EXPECT_EQ(error("commit_artifact_acceptance", request), text) << request;
    EXPECT_EQ(error("revert_artifact_acceptance", request),
              text.starts_with("artifact is") ? "no committed mutation exists for this artifact" : text);
  }
  // A positional array is deserialized against the request struct, whose eight members match the
  // eight that mutation builds.
  EXPECT_EQ(error("commit_artifact_acceptance", json::array({"w1", "s1"})),
            "invalid args `request` for command `commit_artifact_acceptance`: invalid length 2, expected struct "
            "ArtifactMutationRequest with 8 elements");

  // A draft is accepted; a key of exactly 256 bytes passes.
  exec("INSERT INTO artifacts (id, workspace_id, student_id, task_id, status, version, created_at, updated_at, "
       "payload_json) VALUES ('d1', 'w1', 's1', 't2', 'draft', 1, 't', 't', ?)",
       [] {
         // A valid record given status draft. It goes in by SQL because proposals must carry
         // status proposed.
         json draft = artifact("d1", "t2", 1);
         draft["status"] = "draft";
         return draft.dump();
       }());
  // A key of exactly 256 bytes is accepted, and a1 becomes accepted.
  ASSERT_EQ(ok("commit_artifact_acceptance", with("idempotencyKey", std::string(256, 'k')))["state"], "committed");
  json draft_request = mutation("d1", "d");
  // A draft artifact can be accepted directly.
  EXPECT_EQ(ok("commit_artifact_acceptance", draft_request)["state"], "committed");
  // A mutation id already taken fails on its key and changes nothing.
  json reused = mutation("a1", "y");
  // mutation-d is the id the draft acceptance just took.
  reused["mutationId"] = "mutation-d";
  exec("UPDATE artifacts SET status = 'proposed', payload_json = json_set(payload_json, '$.status', 'proposed') "
       "WHERE id = 'a1'");
  // a1 was reset to proposed first, so the state check passes and only the duplicate mutation id
  // fails. a1 stays proposed, so the update did not persist.
  const std::string unique = error("commit_artifact_acceptance", reused);
  EXPECT_NE(unique.find("UNIQUE constraint failed: mutations.id"), std::string::npos) << unique;
  EXPECT_EQ(artifact_status("a1"), "proposed");

  // Stored mutations that cannot be reverted.
  auto add_mutation = [&](const std::string& id, const std::string& target, const std::string& state,
                          std::optional<std::string> before) {
    // Inserts a mutation row directly, keyed "key-" plus its id, with a fixed after_json; an
    // absent before snapshot becomes NULL.
    exec("INSERT INTO mutations (id, idempotency_key, workspace_id, student_id, target_id, state, before_json, "
         "after_json, created_at, updated_at) VALUES (?, ?, 'w1', 's1', ?, ?, ?, '{}', 'z', 'z')",
         id, "key-" + id, target, state, before);
  };
  // A snapshot whose artifact and task both belong to s9, for the scope check.
  json foreign = {{"artifact", artifact("m1", "t9", 1)}, {"task", task_record("w1", "s9", "t9")}};
  foreign["artifact"]["studentId"] = "s9";
  // Each row added targets m1 and is written after the last one, so each revert meets the newest
  // row. No artifact m1 is needed to reach these checks.
  add_mutation("m-proposed", "m1", "proposed", "{}");
  EXPECT_EQ(error("revert_artifact_acceptance", mutation("m1", "q")), "mutation cannot be reverted from state proposed");
  add_mutation("m-null", "m1", "committed", std::nullopt);
  EXPECT_EQ(error("revert_artifact_acceptance", mutation("m1", "q")), "committed mutation has no before snapshot");
  add_mutation("m-foreign", "m1", "committed", foreign.dump());
  EXPECT_EQ(error("revert_artifact_acceptance", mutation("m1", "q")), "mutation snapshot does not match the active scope");
  add_mutation("m-broken", "m1", "committed", R"({"artifact":{}})");
  // A snapshot without the artifact's fields fails to parse, with a message naming a missing
  // field.
  EXPECT_NE(error("revert_artifact_acceptance", mutation("m1", "q")).find("missing field"), std::string::npos);
  // None of the refused reverts wrote an audit row for call-q.
  EXPECT_FALSE(row("SELECT id FROM tool_audit_events WHERE id = 'audit-call-q'"));
}

}  // namespace
}  // namespace quorvellin::testing
