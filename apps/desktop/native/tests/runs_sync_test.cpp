// Mirroring accepted artifacts into the student's folder through one running
// headless host: files appear, change and disappear with the artifacts, an
// edited manifest never reaches outside the folder (a sync killed midway is
// in crash_trials_test.cpp).
#include "core/helpers.hpp"
#include "support/runs_host.hpp"

namespace fs = std::filesystem;

namespace quorvellin::testing {
namespace {

// Fixture that seeds workspace w1 with two students and two tasks of different skills before each
// test. The workspace root is left unconfigured, so each test chooses when sync becomes possible.
class Sync : public RunsHost {
 protected:
  fs::path student;  // the student's folder
  fs::path generated;

  void SetUp() override {
    RunsHost::SetUp();
    // If the host fixture failed to start, the seeding calls below would run against nothing.
    if (HasFatalFailure()) return;
    add_workspace("w1");
    add_student("w1", "s1", "小明");
    add_student("w1", "s2", "小红");
    add_task(task_record("w1", "s1", "t-open", "open-analysis"));
    add_task(task_record("w1", "s1", "t-learn", "immediate-learning"));
    // The student's folder is named after the display name, not the id s1.
    student = root / "小明";
    generated = student / "90_生成产物";
  }

  // Proposes and accepts an artifact through the commands.
  void accept(const std::string& id, const std::string& task, const std::string& title, const json& content,
              std::int64_t version = 1) {
    const json artifact = {{"id", id},       {"workspaceId", "w1"}, {"studentId", "s1"}, {"taskId", task},
                           {"title", title}, {"status", "proposed"}, {"version", version},
                           {"createdAt", "2025-03-01T00:00:00.000Z"}, {"content", content}};
    // The proposal goes through call(), whose envelope carries "ok", and acceptance goes through
    // ok(), which unwraps it. A failed ASSERT here returns only from this helper, so the test
    // keeps running.
    ASSERT_TRUE(call("create_artifact_proposal",
                     json{{"request", {{"workspaceId", "w1"}, {"studentId", "s1"}, {"runId", "run-1"},
                                       {"toolCallId", "propose-" + id}, {"occurredAt", "2025-03-01T00:00:01.000Z"},
                                       {"artifact", artifact}}}})
                    .contains("ok"));
    ASSERT_TRUE(ok("commit_artifact_acceptance", mutation(id, "accept")).contains("state"));
  }
  // Tool call, mutation and idempotency ids are all derived from the action and artifact id. Each
  // action on an artifact therefore gets its own keys, and a repeat reuses them.
  static json mutation(const std::string& id, const std::string& what) {
    return json{{"workspaceId", "w1"}, {"studentId", "s1"}, {"artifactId", id}, {"runId", "run-1"},
                {"toolCallId", what + "-" + id}, {"mutationId", what + "-" + id},
                {"idempotencyKey", what + "-key-" + id}, {"occurredAt", "2025-03-02T00:00:00.000Z"}};
  }
  static json markdown(const std::string& body, const std::string& skill = "open-analysis") {
    return json{{"body", body}, {"format", "markdown"}, {"sourceIds", {"src"}}, {"generatedBy", {{"skillId", skill}}}};
  }
  json sync(const std::string& student_id = "s1") const {
    return ok("synchronize_workspace_artifacts", {{"workspaceId", "w1"}, {"studentId", student_id}});
  }
  // scanned counts every artifact of the student, proposed ones included. written, unchanged and
  // removed count file actions.
  static json counts(int scanned, int written, int unchanged, int removed) {
    return json{{"scanned", scanned}, {"written", written}, {"unchanged", unchanged}, {"removed", removed}};
  }
  // The manifest sits in a hidden folder inside the student's folder, beside the generated files
  // it lists.
  fs::path manifest_path() const { return student / ".quorvellin" / "managed-artifacts.json"; }
};

TEST_F(Sync, AcceptedArtifactsComeAndGoAsFiles) {
  // Syncing before a root is configured is refused with the "not set up" message.
  EXPECT_EQ(error("synchronize_workspace_artifacts", {{"workspaceId", "w1"}, {"studentId", "s1"}}), "尚未设置学习空间");
  configure_root("w1", "s1", "小明");
  const std::vector<std::pair<json, std::string>> refusals = {
      {{{"workspaceId", "w 1"}, {"studentId", "s1"}}, "invalid workspace id"},
      {{{"workspaceId", "w1"}, {"studentId", ""}}, "invalid student id"},
      {{{"workspaceId", "w1"}, {"studentId", "s-unknown"}}, "当前学生学习空间不存在"},
  };
  for (const auto& [request, text] : refusals) EXPECT_EQ(error("synchronize_workspace_artifacts", request), text);

  // The whole road: a run, a proposal, its acceptance, the file.
  ASSERT_TRUE(ok("start_model_run", {{"runId", "run-1"}, {"workspaceId", "w1"}, {"studentId", "s1"},
                                     {"skillId", "open-analysis"}, {"providerId", "p"}, {"modelId", "m"},
                                     {"attempt", 1}, {"startedAt", "2025-03-01T00:00:00.000Z"}})
                  .is_null());
  // The "artifact-" prefix is dropped from the file name, leaving the suffix 5f0c2a9e41d3.
  accept("artifact-5f0c2a9e41d3", "t-open", "期中复盘", markdown("# 复盘\n正文"));
  json structured = markdown(R"({"knowledgePoint":"导数","selfCheck":[{"prompt":"求导"}]})", "immediate-learning");
  // A json-format string body is rendered by its skill's renderer rather than copied.
  structured["format"] = "json";
  accept("learn-1", "t-learn", "导数讲解", structured);
  // No skill in the provenance: the task's skill decides.
  json no_skill = markdown("笔记");
  // With an empty generatedBy, note-1's task t-learn (immediate-learning) places it under 讲解与自测.
  no_skill["generatedBy"] = json::object();
  ASSERT_TRUE(call("create_artifact_proposal",
                   json{{"request", {{"workspaceId", "w1"}, {"studentId", "s1"}, {"runId", "run-1"},
                                     {"toolCallId", "propose-p"}, {"occurredAt", "x"},
                                     {"artifact", {{"id", "still-proposed"}, {"workspaceId", "w1"},
                                                   {"studentId", "s1"}, {"taskId", "t-open"}, {"title", "未接受"},
                                                   {"status", "proposed"}, {"version", 2},
                                                   {"createdAt", "x"}, {"content", no_skill}}}}}})
                  .contains("ok"));
  accept("note-1", "t-learn", "笔记", no_skill, 2);
  ASSERT_TRUE(ok("finish_model_run", {{"runId", "run-1"}, {"status", "completed"}, {"finishedAt", "x"}}).is_null());

  // Four artifacts are scanned, but the still-proposed one is never written.
  EXPECT_EQ(sync(), counts(4, 3, 0, 0));
  const fs::path open_file = generated / "开放分析" / "期中复盘--5f0c2a9e41d3.md";
  const fs::path learn_file = generated / "讲解与自测" / "导数讲解--learn-1.md";
  const fs::path note_file = generated / "讲解与自测" / "笔记--note-1.md";
  EXPECT_EQ(read_file(open_file), "# 复盘\n正文");
  EXPECT_EQ(read_file(learn_file), "# 导数\n\n## 理解自测\n\n1. 求导");
  EXPECT_EQ(read_file(note_file), "笔记");
  // The inbox folder is created by the sync even though nothing is written into it.
  EXPECT_TRUE(fs::is_directory(student / "00_收件箱"));
  // The manifest is pinned byte for byte: keys sorted, two-space indent, no trailing newline, and
  // backslash-separated paths. Each sha256 is the hash of the text written.
  EXPECT_EQ(read_file(manifest_path()),
            "{\n  \"schemaVersion\": 1,\n  \"artifacts\": {\n"
            "    \"artifact-5f0c2a9e41d3\": {\n"
            "      \"relativePath\": \"90_生成产物\\\\开放分析\\\\期中复盘--5f0c2a9e41d3.md\",\n"
            "      \"sha256\": \"" + sha256_hex("# 复盘\n正文") + "\"\n    },\n"
            "    \"learn-1\": {\n"
            "      \"relativePath\": \"90_生成产物\\\\讲解与自测\\\\导数讲解--learn-1.md\",\n"
            "      \"sha256\": \"" + sha256_hex("# 导数\n\n## 理解自测\n\n1. 求导") + "\"\n    },\n"
            "    \"note-1\": {\n"
            "      \"relativePath\": \"90_生成产物\\\\讲解与自测\\\\笔记--note-1.md\",\n"
            "      \"sha256\": \"" + sha256_hex("笔记") + "\"\n    }\n  }\n}");

  // Nothing changed: nothing written. A file the user edited is rewritten.
  EXPECT_EQ(sync(), counts(4, 0, 3, 0));
  write_file(note_file, "用户改过");
  // The edited file's hash no longer matches the manifest, so it is rewritten. The other two stay
  // unchanged.
  EXPECT_EQ(sync(), counts(4, 1, 2, 0));
  EXPECT_EQ(read_file(note_file), "笔记");

  // A new title moves the file; a revert removes it.
  exec("UPDATE artifacts SET payload_json = json_set(payload_json, '$.title', '期末复盘') "
       "WHERE id = 'artifact-5f0c2a9e41d3'");
  // The new title means a new path, so one file is written and the old path is counted as removed.
  EXPECT_EQ(sync(), counts(4, 1, 2, 1));
  EXPECT_FALSE(fs::exists(open_file));
  EXPECT_EQ(read_file(generated / "开放分析" / "期末复盘--5f0c2a9e41d3.md"), "# 复盘\n正文");
  ASSERT_EQ(ok("revert_artifact_acceptance", mutation("learn-1", "revert"))["state"], "reverted");
  // A reverted artifact is still scanned, but its file is removed and no new file is written.
  EXPECT_EQ(sync(), counts(4, 0, 2, 1));
  EXPECT_FALSE(fs::exists(learn_file));
  EXPECT_TRUE(fs::exists(note_file));

  // A manifest that does not read counts as empty and is replaced.
  write_file(manifest_path(), "{not json");
  // An unreadable manifest lists no old paths, so nothing is removed. The files already match, so
  // none is written, and the manifest is rewritten with the two live entries.
  EXPECT_EQ(sync(), counts(4, 0, 2, 0));
  EXPECT_EQ(json::parse(read_file(manifest_path()))["artifacts"].size(), 2u);
  // A manifest with schemaVersion 2 is likewise treated as empty, so its bogus path "x" is never
  // acted on.
  write_file(manifest_path(), R"({"schemaVersion":2,"artifacts":{"note-1":{"relativePath":"x","sha256":"y"}}})");
  EXPECT_EQ(sync(), counts(4, 0, 2, 0));

  // A student without artifacts gets an empty manifest.
  EXPECT_EQ(sync("s2"), counts(0, 0, 0, 0));
  // Even with nothing to mirror, the manifest is written, with an empty artifacts object.
  EXPECT_EQ(read_file(root / "小红" / ".quorvellin" / "managed-artifacts.json"),
            "{\n  \"schemaVersion\": 1,\n  \"artifacts\": {}\n}");

  // A title that cannot become a file name, and an artifact row that does not decode.
  exec("UPDATE artifacts SET payload_json = json_set(payload_json, '$.title', '. .') WHERE id = 'note-1'");
  // One unusable title fails the whole sync with the same error artifact_file_name returns.
  EXPECT_EQ(error("synchronize_workspace_artifacts", {{"workspaceId", "w1"}, {"studentId", "s1"}}),
            "学生名称无法用于创建本地目录");
  exec("UPDATE artifacts SET payload_json = '{\"id\":1}' WHERE id = 'note-1'");
  // Only the fact of an error is checked, not its wording.
  EXPECT_NE(error("synchronize_workspace_artifacts", {{"workspaceId", "w1"}, {"studentId", "s1"}}), "");
  // The root gone.
  fs::rename(root, home / "elsewhere");
  // Once the configured root has moved away, sync reports the space as unavailable.
  EXPECT_EQ(error("synchronize_workspace_artifacts", {{"workspaceId", "w1"}, {"studentId", "s1"}}),
            "学习空间当前不可用，请重新选择位置");
}

TEST_F(Sync, AnEditedManifestNeverReachesOutsideTheStudentsFolder) {
  configure_root("w1", "s1", "小明");
  // This first sync runs with no artifacts and must report no file actions.
  ASSERT_EQ(sync(), counts(0, 0, 0, 0));
  const fs::path outside = home / "outside.md";
  const fs::path sibling = root / "小红" / "90_生成产物" / "sibling.md";
  write_file(outside, "outside");
  write_file(sibling, "sibling");
  write_file(generated / "real" / "inside.md", "inside");
  fs::create_symlink(outside, generated / "link.md");
  fs::create_directories(home / "victims");
  write_file(home / "victims" / "victim.md", "victim");
  fs::create_directory_symlink(home / "victims", generated / "linkdir");
  fs::create_directories(generated / "folder.md");

  // Each path must be left alone when its entry disappears. The set covers paths escaping the
  // folder, absolute paths and drive letters, "." or space-led or empty components, a symlinked
  // file, a path through a symlinked folder, a folder, and a missing file.
  const std::vector<std::string> refused = {
      "..\\outside.md",
      "..\\小红\\90_生成产物\\sibling.md",
      "90_生成产物\\..\\..\\outside.md",
      outside.string(),
      "\\" + outside.string(),
      "C:\\outside.md",
      ".\\90_生成产物\\real\\inside.md",
      " 90_生成产物\\real\\inside.md",
      "90_生成产物\\\\real\\inside.md",
      "90_生成产物\\link.md",
      "90_生成产物\\linkdir\\victim.md",
      "90_生成产物\\folder.md",
      "90_生成产物\\missing.md",
  };
  json manifest = {{"schemaVersion", 1}, {"artifacts", json::object()}};
  for (std::size_t i = 0; i < refused.size(); ++i) {
    manifest["artifacts"]["gone-" + std::to_string(i)] = {{"relativePath", refused[i]}, {"sha256", "x"}};
  }
  // Forward slashes are accepted as separators. This entry is the only one whose file should be
  // deleted.
  manifest["artifacts"]["gone-real"] = {{"relativePath", "90_生成产物/real/inside.md"}, {"sha256", "x"}};
  write_file(manifest_path(), manifest.dump());

  // Every entry is absent from the database, yet only gone-real's file counts as removed.
  EXPECT_EQ(sync(), counts(0, 0, 0, 1));
  EXPECT_FALSE(fs::exists(generated / "real" / "inside.md"));
  EXPECT_EQ(read_file(outside), "outside");
  EXPECT_EQ(read_file(sibling), "sibling");
  EXPECT_EQ(read_file(home / "victims" / "victim.md"), "victim");
  // The link itself is kept as well as its target.
  EXPECT_TRUE(fs::is_symlink(generated / "link.md"));
  EXPECT_TRUE(fs::is_directory(generated / "folder.md"));
}

TEST_F(Sync, ASkillFolderLinkedOutsideTheWorkspaceIsNotWrittenThrough) {
  configure_root("w1", "s1", "小明");
  ASSERT_TRUE(ok("start_model_run", {{"runId", "run-1"}, {"workspaceId", "w1"}, {"studentId", "s1"},
                                     {"skillId", "open-analysis"}, {"providerId", "p"}, {"modelId", "m"},
                                     {"attempt", 1}, {"startedAt", "2025-03-01T00:00:00.000Z"}})
                  .is_null());
  accept("artifact-5f0c2a9e41d3", "t-open", "期中复盘", markdown("# 复盘"));
  fs::create_directories(home / "victims");
  write_file(home / "victims" / "期中复盘--5f0c2a9e41d3.md", "victim");
  fs::create_directories(generated);
  // The skill folder is a symlink leading outside the workspace. The sync must refuse it rather
  // than write the file through the link.
  fs::create_directory_symlink(home / "victims", generated / "开放分析");

  EXPECT_EQ(error("synchronize_workspace_artifacts", {{"workspaceId", "w1"}, {"studentId", "s1"}}),
            "目录路径超出学习空间");
  EXPECT_EQ(read_file(home / "victims" / "期中复盘--5f0c2a9e41d3.md"), "victim");

  // The same for the hidden folder that holds the manifest.
  fs::remove(generated / "开放分析");
  fs::remove_all(student / ".quorvellin");
  // The manifest folder replaced by an outside link must also be refused before anything is
  // written.
  fs::create_directory_symlink(home / "victims", student / ".quorvellin");
  EXPECT_EQ(error("synchronize_workspace_artifacts", {{"workspaceId", "w1"}, {"studentId", "s1"}}),
            "目录路径超出学习空间");
  EXPECT_FALSE(fs::exists(home / "victims" / "managed-artifacts.json"));
}

}  // namespace
}  // namespace quorvellin::testing
