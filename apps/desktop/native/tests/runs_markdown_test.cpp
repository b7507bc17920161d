// The text that stands for an artifact in the student's folder, and the file
// name and folder it gets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <fstream>

#include <nlohmann/json.hpp>

#include "runs/artifact_markdown.hpp"
#include "runs/artifact_sync.hpp"

namespace quorvellin::runs {
namespace {

using nlohmann::json;

snapshot::ArtifactRecord artifact(std::optional<json> content, std::string title = "标题") {
  snapshot::ArtifactRecord record;
  record.id = "artifact-1";
  record.title = std::move(title);
  record.content = std::move(content);
  return record;
}

json structured(const std::string& skill, const json& body) {
  return json{{"body", body.is_string() ? body.get<std::string>() : body.dump()},
              {"format", "json"},
              {"generatedBy", {{"skillId", skill}}}};
}

// Each case pairs stored content with the file text expected for it, and nullopt means no file is
// made. A body that is only whitespace, including the ideographic space U+3000, gives no file even
// when a displayBody has text. A non-string body also gives no file.
TEST(ArtifactText, ChoosesTheFileBody) {
  // Expected when a structured body cannot be read: plain text, a valid value followed by " x",
  // and arrays nested 129 deep are all refused. A shallow "[1]" is read and yields only the
  // heading.
  const std::string notice = "# 标题\n\n这项成果的旧版文件格式无法直接阅读，请回到澄栎中的对应任务查看。";
  // Expected for stage-review and instant-learning content, and for a json-format body that names
  // no skill.
  const std::string kept = "# 标题\n\n这项成果已保存在澄栎中，可以回到对应任务继续查看或调整。";
  struct Case {
    std::optional<json> content;
    std::optional<std::string> text;
  };
  // A displayBody with visible text is used untrimmed. A blank one falls back to body, which is
  // copied verbatim when the format is markdown, even if it looks like JSON. For
  // immediate-learning, knowledgePoint replaces the title and self-check items keep their original
  // position numbers, so a prompt-less second item leaves "1." and "3.". For open-analysis, a
  // non-empty observations list takes precedence over facts, non-string entries are dropped, and a
  // section whose entries all drop disappears. For document-organization, a record without content
  // is left out.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {json{{"format", "markdown"}}, std::nullopt},
      {json{{"body", " \n\u3000"}, {"displayBody", "有"}}, std::nullopt},
      {json{{"body", 5}}, std::nullopt},
      {json{{"body", "正文"}, {"displayBody", "  展示\n"}}, "  展示\n"},
      {json{{"body", "{\"a\":1}"}, {"format", "markdown"}, {"displayBody", " "}}, "{\"a\":1}"},
      {json{{"body", "  原文 "}}, "  原文 "},
      {structured("stage-review", json::object()), kept},
      {structured("instant-learning", json::object()), kept},
      {json{{"body", "{}"}, {"format", "json"}}, kept},
      {structured("open-analysis", "not json"), notice},
      {structured("open-analysis", "{} x"), notice},
      {structured("open-analysis", std::string(129, '[') + std::string(129, ']')), notice},
      {structured("open-analysis", "[1]"), "# 标题"},
      {structured("immediate-learning",
                  {{"knowledgePoint", "函数"},
                   {"explanation", {{"content", "第一行\n第二行"}}},
                   {"selfCheck", json::array({{{"prompt", "一"}}, json::object(), {{"prompt", "三"}}})}}),
       "# 函数\n\n第一行\n第二行\n\n## 理解自测\n\n1. 一\n3. 三"},
      {structured("immediate-learning", {{"selfCheck", json::array({json::object()})}}), "# 标题\n\n## 理解自测"},
      {structured("open-analysis",
                  {{"question", "为什么"},
                   {"observations", json::array()},
                   {"facts", json::array({{{"statement", "事实一"}}, {{"statement", "事实二"}}})},
                   {"unknowns", json::array({1, 2})},
                   {"recommendations", json::array({{{"action", "做"}, {"rationale", "因为"}}, {{"action", "再做"}}})}}),
       "# 为什么\n\n事实一\n\n事实二\n\n## 接下来可以这样做\n\n1. 做（因为）\n2. 再做"},
      {structured("open-analysis", {{"observations", json::array({"观察", 3})}, {"facts", json::array({{{"statement", "不用"}}})},
                                    {"unknowns", json::array({"未知"})}}),
       "# 标题\n\n观察\n\n## 还需要补充\n\n- 未知"},
      {structured("document-organization",
                  {{"summary", "摘要"},
                   {"extractedRecords", json::array({{{"title", "甲"}, {"content", "内容"}}, {{"title", "乙"}}})}}),
       "# 资料整理结果\n\n摘要\n\n## 提取记录\n\n- **甲**：内容"},
  };
  // The content's JSON is streamed with a failure so the mismatching case can be identified.
  for (const Case& c : cases) {
    EXPECT_EQ(artifact_file_content(artifact(c.content)), c.text) << (c.content ? c.content->dump() : "none");
  }
}

TEST(ArtifactText, NamesAndFolders) {
  snapshot::TaskRecord task;
  task.skillId = "open-analysis";
  auto with_skill = [](json skill) { return artifact(json{{"body", "x"}, {"generatedBy", {{"skillId", skill}}}}); };
  // The artifact's own skillId picks the folder. Skills without a folder of their own, such as
  // stage-review, go to 其他成果.
  EXPECT_EQ(artifact_skill_folder(with_skill("instant-learning"), &task), "讲解与自测");
  EXPECT_EQ(artifact_skill_folder(with_skill("document-organization"), nullptr), "资料整理");
  EXPECT_EQ(artifact_skill_folder(with_skill("stage-review"), &task), "其他成果");
  // A non-string skillId is ignored, so the task's skill decides. Without a task the result is the
  // catch-all folder.
  EXPECT_EQ(artifact_skill_folder(with_skill(7), &task), "开放分析");
  EXPECT_EQ(artifact_skill_folder(with_skill(7), nullptr), "其他成果");

  snapshot::ArtifactRecord named = artifact(std::nullopt, std::string(100, 'x'));
  named.id = "abcdefgh";
  // A 100-character title is cut to 72 characters, and "--" plus the id are appended.
  EXPECT_EQ(*artifact_file_name(named, "md"), std::string(72, 'x') + "--abcdefgh.md");
  named.title = " 期中:复盘/“一” ";
  // The title is trimmed, ':' and '/' become '_', and curly quotes are kept. The "artifact-"
  // prefix is dropped from the id part.
  named.id = "artifact-5f0c2a9e41d3";
  EXPECT_EQ(*artifact_file_name(named, "md"), "期中_复盘_“一”--5f0c2a9e41d3.md");
  named.title = std::string(80, 'x') + "汉";
  // The cut lands after 72 characters, so the Han character in position 81 is dropped.
  EXPECT_EQ(*artifact_file_name(named, "md"), std::string(72, 'x') + "--5f0c2a9e41d3.md");
  named.title = ". .";
  // A title of only dots and spaces leaves nothing usable, so an error is returned instead of a
  // name.
  EXPECT_EQ(artifact_file_name(named, "md").error(), "学生名称无法用于创建本地目录");

  // 72 characters of four bytes each would make a name past the 255 bytes a
  // file name may take: the title gives up whole characters until it fits.
  std::string emoji;
  for (int i = 0; i < 72; ++i) emoji += "\U0001F600";
  named.title = emoji;
  // 59 emoji take 236 bytes, and adding "--5f0c2a9e41d3.md" (17 bytes) gives 253. A 60th emoji
  // would reach 257, past 255.
  EXPECT_EQ(*artifact_file_name(named, "md"), emoji.substr(0, 59 * 4) + "--5f0c2a9e41d3.md");
}

TEST(ArtifactText, ManifestReading) {
  // The process id in the folder name keeps concurrently running test binaries from sharing one
  // manifest file.
  const auto dir = std::filesystem::temp_directory_path() / ("runs-manifest-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const auto path = dir / "managed-artifacts.json";
  auto read = [&](const std::string& text) {
    // The temporary stream is closed at the end of the statement, so the text is flushed before it
    // is read back.
    std::ofstream(path, std::ios::binary) << text;
    return read_managed_artifact_manifest(path).size();
  };
  // Unknown fields inside an entry are tolerated, and a missing schemaVersion is read as
  // acceptable.
  EXPECT_EQ(read(R"({"artifacts":{"a":{"relativePath":"p","sha256":"h","extra":1}}})"), 1u);
  EXPECT_EQ(read(R"({"schemaVersion":1,"artifacts":{"a":{"relativePath":"p","sha256":"h"}}})"), 1u);
  EXPECT_EQ(read(R"({"schemaVersion":1})"), 0u);
  // Each of these yields no entries rather than an error. A schemaVersion other than 1 is refused,
  // including 1.0 written as a float. So are an entry without sha256, artifacts given as an array,
  // a top-level array, and truncated text.
  for (const char* empty : {R"({"schemaVersion":2,"artifacts":{"a":{"relativePath":"p","sha256":"h"}}})",
                            R"({"schemaVersion":256,"artifacts":{"a":{"relativePath":"p","sha256":"h"}}})",
                            R"({"schemaVersion":1.0,"artifacts":{"a":{"relativePath":"p","sha256":"h"}}})",
                            R"({"artifacts":{"a":{"relativePath":"p"}}})", R"({"artifacts":[]})", "[]", "{"}) {
    EXPECT_EQ(read(empty), 0u) << empty;
  }
  std::filesystem::remove_all(dir);
  // Once the folder is removed, a missing manifest file also reads as empty.
  EXPECT_EQ(read_managed_artifact_manifest(path).size(), 0u);
}

}  // namespace
}  // namespace quorvellin::runs
