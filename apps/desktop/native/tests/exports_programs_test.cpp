// The four export commands as the front end reaches them: the command tool on
// a validation data directory, with the save-dialog and opener doubles.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>

#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "core/record.hpp"
#include "db/database.hpp"
#include "exports/generated_image.hpp"
#include "shell/kept_bodies.hpp"
#include "support/child_process.hpp"

namespace fs = std::filesystem;
using namespace quorvellin;
using namespace quorvellin::testing;
using Json = nlohmann::json;

namespace {

// Runs the four export commands through the quorvellin-cmd binary as a child process. The
// ExportPrograms fixture prepares a temporary home, TMPDIR and validation data directory, and runs
// platform_status before seeding the database with workspaces, students, a task and artifacts.
// `cmd` sends the request as JSON on stdin with the fixture's environment overrides. `error`, `ok`
// and `ok_text` expect exit code 1 or 0 and return stderr, parsed stdout or raw stdout.
// Save-dialog and opener doubles are chosen through environment variables. One plain test reads
// image data from kept reply bodies.
Json lesson() {
  const Json step = {{"title", "第一步"}, {"explanation", "</script><b>不是标记</b>"}, {"visualLabels", {"a", "b"}}};
  return {{"version", "1"},
          {"title", "分数"},
          {"introduction", "引言 & 说明"},
          {"visualMode", "comparison"},
          {"steps", {step, step}},
          {"checkpoints", Json::array({{{"prompt", "问题"}, {"options", {"甲", "乙"}}, {"correctIndex", 1}, {"explanation", "因为"}}})},
          {"closingPrompt", "回顾"}};
}

// The ':' and '/' in the title come back as '_' in proposed file names, e.g. "分数_ 比较_练习.docx".
Json answer_document() {
  return {{"version", 1},          {"eyebrow", "数学"},   {"title", "分数: 比较/练习"},
          {"methodTag", "讲解"},    {"blocks", Json::array({{{"type", "paragraph"}, {"text", "正文"}}})},
          {"sourceCount", 2},      {"destination", "桌面"}, {"outcomeLabel", "完成"}};
}

// A PNG header of the given size; nothing past the IHDR size is read.
std::string png(std::uint32_t width, std::uint32_t height, std::size_t size = 64) {
  // The 16 bytes are the PNG signature plus the IHDR chunk length and type. Width and height
  // follow as big-endian 32-bit values, e.g. 1024 gives 00 00 04 00.
  std::string bytes("\x89PNG\r\n\x1A\n\0\0\0\x0DIHDR", 16);
  for (const std::uint32_t side : {width, height}) {
    for (int shift = 24; shift >= 0; shift -= 8) bytes += static_cast<char>((side >> shift) & 0xFF);
  }
  // Pads with 0x07 up to `size`; a size below 24 would cut off the dimensions.
  bytes.resize(size, '\x07');
  return bytes;
}

class ExportPrograms : public ::testing::Test {
 protected:
  TempDir temp_root;
  fs::path home = temp_root.path() / "home";
  fs::path temp = temp_root.path() / "tmp";
  fs::path data = temp / "QuorvellinProfile-exports";
  fs::path root = temp_root.path() / "学习空间";
  // Extra environment applied to every cmd call; the display test uses nullopt entries for DISPLAY
  // and WAYLAND_DISPLAY.
  std::map<std::string, std::optional<std::string>> variables;

  void SetUp() override {
    fs::create_directories(home);
    fs::create_directories(data);
    // Owner-only permissions (0700) on the data directory.
    fs::permissions(data, fs::perms::owner_all, fs::perm_options::replace);
    // Run before the seed script, which inserts into tables it expects to exist.
    ASSERT_EQ(cmd("platform_status", Json::object()).exit_code, 0);
    auto pool = db::open_database_pool(data).value();
    // The rows cover each scope case. The long run id feeds file names, where its first 48
    // characters are used. artifact-2 belongs to student-2, and ".." is an id that cannot name a
    // file. workspace-2's student-3 is out of scope, and artifact-ghost names a missing student,
    // so foreign keys are switched off before it is inserted.
    const auto seeded = pool->execute_script(R"(
      INSERT INTO workspaces (id, name, current_student_id, created_at, updated_at, payload_json)
        VALUES ('workspace-1', '家', 'student-1', 't', 't', '{}'), ('workspace-2', '别家', 's', 't', 't', '{}');
      INSERT INTO students (id, workspace_id, display_name, grade, created_at, updated_at, payload_json)
        VALUES ('student-1', 'workspace-1', '小明', '高一', 't', 't', '{}'),
               ('student-2', 'workspace-1', '小红', '高二', 't', 't', '{}'),
               ('student-3', 'workspace-2', '别人', '高二', 't', 't', '{}');
      INSERT INTO tasks (id, workspace_id, student_id, status, created_at, updated_at, payload_json)
        VALUES ('task-1', 'workspace-1', 'student-1', 'completed', 't', 't', '{}');
      INSERT INTO artifacts (id, workspace_id, student_id, task_id, status, version, created_at, updated_at, payload_json)
        VALUES ('artifact-run-0123456789abcdef0123456789abcdef0123', 'workspace-1', 'student-1', 'task-1', 'accepted', 1, 't', 't', '{}'),
               ('artifact-2', 'workspace-1', 'student-2', 'task-1', 'accepted', 1, 't', 't', '{}'),
               ('..', 'workspace-1', 'student-1', 'task-1', 'accepted', 1, 't', 't', '{}');
      PRAGMA foreign_keys = OFF;
      INSERT INTO artifacts (id, workspace_id, student_id, task_id, status, version, created_at, updated_at, payload_json)
        VALUES ('artifact-ghost', 'workspace-1', 'ghost', 'task-1', 'accepted', 1, 't', 't', '{}');
    )");
    ASSERT_TRUE(seeded) << seeded.error();
  }

  // Sets the learning root and registers only student-1, whose folder is "小明".
  void configure_root() {
    const auto done = cmd("configure_workspace_location",
                          {{"rootPath", root.string()}, {"students", Json::array({{{"id", "student-1"}, {"displayName", "小明"}}})}});
    ASSERT_EQ(done.exit_code, 0) << done.err;
  }

  ChildResult cmd(const std::string& name, const Json& request) const {
    ChildEnv env{home, {{"TMPDIR", temp.string()}, {"QUORVELLIN_VALIDATION_APP_DATA_DIR", data.string()}}};
    for (const auto& [key, value] : variables) env.overrides[key] = value;
    // The request travels as {"request": …} on stdin, selected by the "-" argument.
    return run_child({binary("quorvellin-cmd"), name, "-"}, env, Json{{"request", request}}.dump());
  }
  std::string error(const std::string& name, const Json& request) const {
    const auto result = cmd(name, request);
    EXPECT_EQ(result.exit_code, 1) << result.out;
    // Drops the last character of stderr, the newline ending the message.
    return result.err.empty() ? result.err : result.err.substr(0, result.err.size() - 1);
  }
  // The answer's text as written (member order kept).
  std::string ok_text(const std::string& name, const Json& request) const {
    const auto result = cmd(name, request);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
  }
  Json ok(const std::string& name, const Json& request) const {
    const auto result = cmd(name, request);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.exit_code == 0 ? Json::parse(result.out) : Json();
  }
};

Json lesson_request(const std::string& artifact, Json lesson_value = lesson(), const std::string& title = "分数") {
  return {{"workspaceId", "workspace-1"}, {"studentId", "student-1"}, {"artifactId", artifact},
          {"title", title},               {"lesson", std::move(lesson_value)}};
}

constexpr const char* kArtifact = "artifact-run-0123456789abcdef0123456789abcdef0123";

// Checks run in this order: id syntax, lesson contract, artifact scope, student space, configured
// workspace, reachable root, usable file name.
TEST_F(ExportPrograms, LessonFailuresComeInOrder) {
  auto request = lesson_request(kArtifact, Json::array());
  request["workspaceId"] = "bad id";
  EXPECT_EQ(error("export_interactive_lesson", request), "invalid workspace id");
  EXPECT_EQ(error("export_interactive_lesson", lesson_request(kArtifact, Json::array())),
            "interactive lesson contract is invalid");
  // artifact-2 exists but belongs to student-2, not the requested student-1.
  EXPECT_EQ(error("export_interactive_lesson", lesson_request("artifact-2")),
            "interactive lesson artifact is outside the active scope");
  auto ghost = lesson_request("artifact-ghost");
  ghost["studentId"] = "ghost";
  EXPECT_EQ(error("export_interactive_lesson", ghost), "interactive lesson student space does not exist");
  EXPECT_EQ(error("export_interactive_lesson", lesson_request(kArtifact)),
            "please configure the local learning workspace first");
  configure_root();
  // Moving the configured root away makes the workspace unavailable; it is moved back for the
  // remaining cases.
  fs::rename(root, temp_root.path() / "moved");
  EXPECT_EQ(error("export_interactive_lesson", lesson_request(kArtifact)), "the local learning workspace is unavailable");
  fs::rename(temp_root.path() / "moved", root);
  // A blank title cannot make a file name, and neither can the ".." artifact on the next line;
  // both give the same message.
  EXPECT_EQ(error("export_interactive_lesson", lesson_request(kArtifact, lesson(), " \t")),
            "学生名称无法用于创建本地目录");
  EXPECT_EQ(error("export_interactive_lesson", lesson_request("..")), "学生名称无法用于创建本地目录");
  // A four-item positional form fails argument decoding; the six-item form below is accepted.
  auto short_array = Json::array({"workspace-1", "student-1", kArtifact, "分数"});
  EXPECT_EQ(error("export_interactive_lesson", short_array).rfind("invalid args `request` for command `export_interactive_lesson`: ", 0), 0u);
}

TEST_F(ExportPrograms, LessonPageIsNamedCutAndReplaced) {
  configure_root();
  const std::string title = "分数: 比较/练习" + std::string(70, 'x');
  const std::string text = ok_text("export_interactive_lesson", lesson_request(kArtifact, lesson(), title));
  const Json answer = Json::parse(text);
  // The 79-character title is cut to 60 characters (9 of the prefix plus 51 x). Then come "-", the
  // first 48 of the artifact id's 49 characters, and ".html".
  const std::string name = "分数_ 比较_练习" + std::string(51, 'x') + "-" + std::string(kArtifact).substr(0, 48) + ".html";
  // The stdout text is compared byte for byte, so member order and the trailing newline are part
  // of the answer.
  EXPECT_EQ(text, R"({"saved":true,"relativePath":"90_生成产物/互动讲解/)" + name + R"(","opened":false})" "\n");
  const fs::path page = root / "小明" / "90_生成产物" / "互动讲解" / name;
  const std::string first = read_file(page);
  // The saved page escapes markup in the lesson text the same way lesson_data_text does.
  EXPECT_NE(first.find(R"("explanation":"\u003c/script\u003e\u003cb\u003e不是标记\u003c/b\u003e")"), std::string::npos);

  // The same artifact and title again: one page, holding the new lesson.
  auto changed = lesson();
  changed["closingPrompt"] = "新的回顾";
  auto array_form = Json::array({"workspace-1", "student-1", kArtifact, title, changed, nullptr});
  EXPECT_EQ(ok("export_interactive_lesson", array_form)["relativePath"], answer["relativePath"]);
  EXPECT_NE(read_file(page).find("新的回顾"), std::string::npos);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator(page.parent_path())) ++files;
  // Only one file in the folder: the second export replaced the page rather than adding one.
  EXPECT_EQ(files, 1u);

  // A full 60-character title in Chinese with a real artifact id: the name
  // takes 234 bytes, near the file system's limit of 255.
  std::string chinese;
  for (int i = 0; i < 60; ++i) chinese += "课";
  // The 62-character title is cut to 60. 60 × 3 bytes + 1 + 48 + 5 gives 234 bytes.
  const std::string long_name = chinese + "-" + std::string(kArtifact).substr(0, 48) + ".html";
  EXPECT_EQ(ok("export_interactive_lesson", lesson_request(kArtifact, lesson(), chinese + "复习"))["relativePath"],
            "90_生成产物/互动讲解/" + long_name);
  EXPECT_TRUE(fs::is_regular_file(page.parent_path() / long_name));

  // Sixty characters of four bytes each do not fit beside the id: the title
  // gives up whole characters until the name takes at most 255 bytes.
  std::string emoji;
  for (int i = 0; i < 60; ++i) emoji += "\U0001F600";
  // 50 × 4 + 1 + 48 + 5 = 254 bytes; a 51st emoji would make 258, over 255.
  const std::string emoji_name = emoji.substr(0, 50 * 4) + "-" + std::string(kArtifact).substr(0, 48) + ".html";
  EXPECT_EQ(ok("export_interactive_lesson", lesson_request(kArtifact, lesson(), emoji))["relativePath"],
            "90_生成产物/互动讲解/" + emoji_name);
  EXPECT_TRUE(fs::is_regular_file(page.parent_path() / emoji_name));
}

TEST_F(ExportPrograms, LessonOpensThroughTheOpener) {
  configure_root();
  const fs::path log = temp_root.path() / "opened.log";
  variables["QUORVELLIN_TEST_OPENER_LOG"] = log.string();
  auto request = lesson_request(kArtifact);
  request["openInBrowser"] = true;
  const Json answer = ok("export_interactive_lesson", request);
  EXPECT_EQ(answer["opened"], true);
  // The opener double logs the absolute path it was given: the student's folder joined with
  // relativePath.
  EXPECT_EQ(read_file(log), (root / "小明" / answer["relativePath"].get<std::string>()).string() + "\n");
}

// By default the artifact and the student match, so scope checks pass.
Json answer_request(const std::string& artifact = "artifact-2", const std::string& student = "student-2") {
  return {{"workspaceId", "workspace-1"}, {"studentId", student}, {"artifactId", artifact}, {"document", answer_document()}};
}

TEST_F(ExportPrograms, AnswerDocumentThroughTheSaveDialogDoubles) {
  const fs::path log = temp_root.path() / "dialog.log";
  variables["QUORVELLIN_TEST_SAVE_DIALOG_LOG"] = log.string();
  variables["QUORVELLIN_TEST_SAVE_DIALOG"] = "cancel";
  // Scope before the document; the document before the dialog.
  auto invalid = answer_request(kArtifact, "student-2");
  invalid["document"]["version"] = 2;
  // The artifact belongs to student-1, so scope fails before the bad version is seen.
  EXPECT_EQ(error("export_answer_document_docx", invalid), "要导出的成果不存在或不属于当前学生");
  invalid["studentId"] = "student-1";
  EXPECT_EQ(error("export_answer_document_docx", invalid), "暂不支持这个成果文档版本");
  // No dialog log exists, so neither refusal reached the dialog.
  EXPECT_FALSE(fs::exists(log));

  // Cancel gives saved false and a null path. The log shows the dialog title, the proposed name
  // and the filter.
  EXPECT_EQ(ok_text("export_answer_document_docx", answer_request()), R"({"saved":false,"path":null})" "\n");
  EXPECT_EQ(read_file(log),
            R"({"title":"导出 Word 文档","fileName":"分数_ 比较_练习.docx","filters":[{"name":"Word 文档","extensions":["docx"]}]})"
            "\n");
  // The proposed name must be one the file system takes (at most 255 bytes).
  std::string emoji;
  for (int i = 0; i < 72; ++i) emoji += "\U0001F600";
  auto emoji_request = answer_request();
  emoji_request["document"]["title"] = emoji;
  fs::remove(log);
  EXPECT_EQ(ok("export_answer_document_docx", emoji_request), Json({{"saved", false}, {"path", nullptr}}));
  // 62 × 4 + 5 = 253 bytes; 63 emoji would reach 257.
  EXPECT_EQ(Json::parse(read_file(log))["fileName"], emoji.substr(0, 62 * 4) + ".docx");

  const fs::path target = temp_root.path() / "导出" / "答案.docx";
  fs::create_directories(target.parent_path());
  variables["QUORVELLIN_TEST_SAVE_DIALOG"] = target.string();
  EXPECT_EQ(ok("export_answer_document_docx", answer_request()), Json({{"saved", true}, {"path", target.string()}}));
  const std::string bytes = read_file(target);
  EXPECT_TRUE(bytes.starts_with("PK\x03\x04"));
  struct stat before {};
  ::stat(target.c_str(), &before);
  // The same document again is not rewritten; a URL answer names the same file.
  variables["QUORVELLIN_TEST_SAVE_DIALOG"] = "file://" + (temp_root.path() / "导出").string() + "/%E7%AD%94%E6%A1%88.docx";
  EXPECT_EQ(ok("export_answer_document_docx", answer_request()), Json({{"saved", true}, {"path", target.string()}}));
  struct stat after {};
  ::stat(target.c_str(), &after);
  // Same inode and bytes: the existing file was left in place, not replaced.
  EXPECT_EQ(before.st_ino, after.st_ino);
  EXPECT_EQ(read_file(target), bytes);

  variables["QUORVELLIN_TEST_SAVE_DIALOG"] = "答案.docx";
  // A bare relative name has no folder, and an https URL is not a local path; both are refused.
  EXPECT_EQ(error("export_answer_document_docx", answer_request()), "生成成果缺少有效的保存目录");
  variables["QUORVELLIN_TEST_SAVE_DIALOG"] = "https://example.com/a.docx";
  EXPECT_EQ(error("export_answer_document_docx", answer_request()), "URL is not a valid path");
}

TEST_F(ExportPrograms, SaveDialogNeedsADisplayWithoutItsDouble) {
  variables["DISPLAY"] = std::nullopt;
  variables["WAYLAND_DISPLAY"] = std::nullopt;
  // Without the dialog double and with both display variables cleared, the command stops before
  // any dialog.
  EXPECT_EQ(error("export_answer_document_docx", answer_request()), "save dialog needs a graphical display");
}

// The run id ends in dots; the saved name shows "run-image-" followed by 16 hex digits of the
// bytes' SHA-256.
Json image_request(const std::string& data, std::uint32_t width = 1024, std::uint32_t height = 1024) {
  return {{"workspaceId", "workspace-1"}, {"studentId", "student-1"}, {"runId", "run-image.."}, {"prompt", "一只猫"},
          {"dataBase64", data},           {"width", width},           {"height", height}};
}

TEST_F(ExportPrograms, GeneratedImageIsSavedOnce) {
  const std::string bytes = png(1024, 1024);
  const std::string data = base64_encode(bytes);
  // The 511 width is reported though the data is also bad, so dimensions are checked before
  // decoding.
  EXPECT_EQ(error("save_generated_image", image_request("not base64", 511)), "generated image dimensions are invalid");
  EXPECT_EQ(error("save_generated_image", image_request("data:image/png;base64," + data)), "generated image data is invalid");
  // Declared 1024×768 against an IHDR that says 1024×1024.
  EXPECT_EQ(error("save_generated_image", image_request(data, 1024, 768)), "generated image dimensions do not match the PNG");
  auto foreign = image_request(data);
  foreign["studentId"] = "student-3";
  EXPECT_EQ(error("save_generated_image", foreign), "generated image student space does not exist");
  EXPECT_EQ(error("save_generated_image", image_request(data)), "please configure the local learning workspace first");
  configure_root();

  const std::string first = ok_text("save_generated_image", image_request(data));
  const std::string name = "run-image-" + sha256_hex(bytes).substr(0, 16) + ".png";
  const fs::path target = root / "小明" / "90_生成产物" / "AI图片" / name;
  EXPECT_EQ(first, R"({"saved":true,"relativePath":"90_生成产物/AI图片/)" + name + R"(","absolutePath":")" +
                       target.string() + "\"}\n");
  EXPECT_EQ(read_file(target), bytes);
  // A second save finds the file and writes nothing, even when it differs.
  std::ofstream(target, std::ios::trunc) << "kept";
  // The answer repeats the first one and the altered file is kept, so an existing name is taken as
  // already saved.
  EXPECT_EQ(ok_text("save_generated_image", image_request(data)), first);
  EXPECT_EQ(read_file(target), "kept");
}

// The picture of a kept reply is read from the reply itself: its member
// wherever it stands, escaped or not; any other form is invalid data.
TEST(GeneratedImageBytes, AKeptReplyGivesItsImageDataOrNothing) {
  const std::string bytes = png(1024, 1024, 4096);
  const std::string data = base64_encode(bytes);
  // A PNG's Base64 starts with "i"; here it is written as an escape.
  ASSERT_EQ(data.front(), 'i');
  const std::string escaped = R"(\u0069)" + data.substr(1);
  const std::string image = R"("image":{"mediaType":"image/png","dataBase64":")" + data + R"(","width":1024,"height":1024})";
  // Keeps the reply under handle 1, finishes it as complete, and passes the handle in a request
  // with no inline data.
  const auto checked = [](const std::string& reply) {
    shell::KeptBodies kept;
    const std::string handle = kept.keep(1).value();
    kept.append(1, reply);
    kept.finish(1, true);
    exports::GeneratedImageSaveRequest request{"workspace-1", "student-1", "run-1", "一只猫", std::nullopt, 1024, 1024, handle};
    return exports::checked_image_bytes(request, kept);
  };
  // Accepted: "image" anywhere among the top-level members, with spacing, an escaped first
  // character, or a nested "image" inside usage placed ahead of it.
  for (const std::string& reply : std::vector<std::string>{
           R"({"version":"1",)" + image + R"(,"usage":{"imageCount":1}})",
           R"( { "usage" : {"imageCount":1,"notes":[{"image":{}}]} , "image" : { "dataBase64" : ")" + escaped + R"(" } } )",
       }) {
    EXPECT_EQ(checked(reply).value(), bytes) << reply.substr(0, 80);
  }
  // Refused: a top-level array, image as an array, null or absent data, data only under usage, a
  // duplicate image or dataBase64 member, trailing or missing text, and data one character short.
  for (const std::string& reply : std::vector<std::string>{
           "[" + image.substr(8) + "]", R"({"image":[")" + data + R"("]})", R"({"image":{"dataBase64":null}})",
           R"({"image":{}})", R"({"usage":{"dataBase64":")" + data + R"("}})", "{" + image + "," + image + "}",
           R"({"image":{"dataBase64":")" + data + R"(","dataBase64":")" + data + R"("}})", "{" + image + "} x",
           "{" + image, R"({"image":{"dataBase64":")" + data.substr(1) + R"("}})",
       }) {
    EXPECT_EQ(checked(reply).error(), "generated image data is invalid") << reply.substr(0, 80);
  }
}

TEST_F(ExportPrograms, ExportFoldersLinkedOutsideTheWorkspaceAreRefused) {
  configure_root();
  const fs::path outside = temp_root.path() / "outside";
  fs::create_directories(outside);
  const fs::path generated = root / "小明" / "90_生成产物";
  fs::create_directories(generated);
  fs::create_directory_symlink(outside, generated / "互动讲解");
  fs::create_directory_symlink(outside, generated / "AI图片");
  // A root-level link as well, where the technical summary goes.
  fs::create_directory_symlink(outside, root / "90_生成产物");

  EXPECT_EQ(error("export_interactive_lesson", lesson_request(kArtifact)), "目录路径超出学习空间");
  EXPECT_EQ(error("save_generated_image", image_request(base64_encode(png(1024, 1024)))), "目录路径超出学习空间");
  EXPECT_EQ(error("export_beta_technical_summary", Json::object()), "目录路径超出学习空间");
  // Every refusal happened before any byte was written through the links.
  EXPECT_TRUE(fs::is_empty(outside));
}

// A refused write names the system's error with its code, whichever export
// met it: a folder where the file goes, a file where a folder goes.
TEST_F(ExportPrograms, FileSystemFailuresNameTheErrorCode) {
  configure_root();
  // A page is exported, then its file is swapped for a directory of the same name, so the rewrite
  // meets EISDIR.
  const fs::path page = root / "小明" / ok("export_interactive_lesson", lesson_request(kArtifact))["relativePath"].get<std::string>();
  fs::remove(page);
  fs::create_directory(page);
  EXPECT_EQ(error("export_interactive_lesson", lesson_request(kArtifact)), "Is a directory (os error 21)");

  // Plain files where the image and summary folders belong give EEXIST.
  std::ofstream(root / "小明" / "90_生成产物" / "AI图片") << "not a folder";
  EXPECT_EQ(error("save_generated_image", image_request(base64_encode(png(1024, 1024)))), "File exists (os error 17)");
  std::ofstream(root / "90_生成产物") << "not a folder";
  EXPECT_EQ(error("export_beta_technical_summary", Json::object()), "File exists (os error 17)");

  const fs::path target = temp_root.path() / "答案.docx";
  fs::create_directory(target);
  variables["QUORVELLIN_TEST_SAVE_DIALOG"] = target.string();
  EXPECT_EQ(error("export_answer_document_docx", answer_request()), "Is a directory (os error 21)");
}

TEST_F(ExportPrograms, TechnicalSummaryUnderTheRoot) {
  // Before a root is configured, the summary has its own message.
  EXPECT_EQ(error("export_beta_technical_summary", Json::object()), "请先设置本地学习空间，再导出测试摘要");
  configure_root();
  const Json answer = ok("export_beta_technical_summary", {{"ignored", 1}});
  const std::string relative = answer["relativePath"];
  EXPECT_TRUE(std::regex_match(relative, std::regex(R"(90_生成产物/封闭测试摘要/澄栎-Beta测试摘要-\d{4}-\d\d-\d\d-\d{13}\.json)")))
      << relative;
  const std::string text = read_file(root / relative);
  EXPECT_TRUE(text.starts_with("{\n  \"schemaVersion\": 2,\n  \"generatedAtUtc\": \"")) << text;
  EXPECT_TRUE(text.ends_with("    \"restartRecoverySucceeded\"\n  ]\n}")) << text;
  const Json summary = Json::parse(text);
  EXPECT_EQ(summary["completedTaskCount"], 1);
  // All four seeded artifacts are counted, including the ghost row and "..".
  EXPECT_EQ(summary["acceptedArtifactCount"], 4);
  EXPECT_EQ(summary["sourceTreeHash"].get<std::string>().size(), 64u);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : fs::directory_iterator((root / relative).parent_path())) ++files;
  // One summary file: the earlier refusal wrote nothing there.
  EXPECT_EQ(files, 1u);
  // An array request is refused with some error text.
  EXPECT_NE(error("export_beta_technical_summary", Json::array({1})), "");
}

}  // namespace
