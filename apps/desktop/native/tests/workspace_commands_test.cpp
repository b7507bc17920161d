// The workspace commands end to end through the command tool, each call a new
// process with a temporary home and validation directory, the folder dialog
// and the opener replaced by their validation doubles.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "support/child_process.hpp"

// The parent environment, which run() copies before applying the test's overrides.
extern char** environ;

namespace fs = std::filesystem;
using nlohmann::json;
using quorvellin::testing::read_file;

namespace {

// kReason and kRootName are the exact texts the tool reports as the recommendation reason and uses
// as the root folder name. kStudyFolders lists the eleven folders each student tree gets, in the
// order in which the summaries come back.
constexpr const char* kReason = "未检测到可用的非系统盘，建议使用文档目录";
constexpr const char* kRootName = "澄栎学习空间";
const std::vector<std::string> kStudyFolders = {"00_收件箱",   "01_学生档案", "02_学习",       "03_考试与错题",
                                                "04_学习方法诊断与提升",      "05_计划与复盘", "06_状态与生活",
                                                "07_家校沟通", "08_选科与未来", "90_生成产物", "99_归档"};

// Creates missing parent folders and writes the bytes as they are, replacing any earlier content.
void write_file(const fs::path& path, std::string_view bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << bytes;
}

// Sets access and modification time to the same instant, and a negative seconds value gives a time
// before 1970. With AT_SYMLINK_NOFOLLOW a link's own times change, not its target's. A failed
// ASSERT_EQ ends only this helper, not the calling test.
void set_mtime(const fs::path& path, long long seconds, long nanoseconds = 0) {
  const timespec times[2] = {{seconds, nanoseconds}, {seconds, nanoseconds}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// exit_code stays -1 when the tool cannot be spawned or ends by a signal.
struct Outcome {
  int exit_code = -1;
  std::string out;  // without the final line feed
  std::string err;  // without the final line feed
  // Throws if out is not JSON, as nlohmann::json::parse does.
  json value() const { return json::parse(out); }
};

// A throw-away home and validation directory; every call of run() is a fresh
// process of the command tool.
class Workspace : public ::testing::Test {
 protected:
  // Each test gets a fresh home and profile folder from mkdtemp. The home is canonicalised so that
  // paths built from home_ have any symlink in the temporary directory resolved.
  void SetUp() override {
    std::string home_pattern = (fs::temp_directory_path() / "workspace-home-XXXXXX").string();
    home_ = ::mkdtemp(home_pattern.data());
    home_ = fs::canonical(home_);
    std::string profile_pattern = (fs::temp_directory_path() / "QuorvellinProfile-XXXXXX").string();
    profile_ = ::mkdtemp(profile_pattern.data());  // mode 0700
    // HOME, the profile override and the opener log send everything the tool writes into these two
    // folders.
    env_["HOME"] = home_.string();
    env_["QUORVELLIN_VALIDATION_APP_DATA_DIR"] = profile_.string();
    env_["QUORVELLIN_TEST_OPENER_LOG"] = opener_log().string();
    // std::nullopt means "remove from the child's environment". Without the XDG variables the
    // defaults under the temporary home apply, and without a display or the dialog double no real
    // dialog can open.
    for (const char* name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "DISPLAY",
                             "WAYLAND_DISPLAY", "QUORVELLIN_TEST_FOLDER_DIALOG"}) {
      env_[name] = std::nullopt;
    }
  }
  // Errors go into ec, so a folder that is already gone cannot make the teardown throw.
  void TearDown() override {
    std::error_code ec;
    fs::remove_all(home_, ec);
    fs::remove_all(profile_, ec);
  }

  // Builds the child's environment from the parent's plus env_, where a value overrides and
  // std::nullopt deletes; std::map keeps the names unique and sorted. The tool's stdout and stderr
  // go to files in the home that are truncated on every call, and the command and its JSON text
  // are its two arguments.
  Outcome run(const std::string& command, const std::string& args = "{}") {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry != nullptr; ++entry) {
      const std::string text = *entry;
      const auto eq = text.find('=');
      if (eq != std::string::npos) merged[text.substr(0, eq)] = text.substr(eq + 1);
    }
    for (const auto& [name, value] : env_) {
      if (value) {
        merged[name] = *value;
      } else {
        merged.erase(name);
      }
    }
    // env_texts owns the strings and envp only points into their buffers, so env_texts must
    // outlive the spawn.
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : merged) env_texts.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& text : env_texts) envp.push_back(text.data());
    envp.push_back(nullptr);

    const fs::path out_file = home_ / ".cmd-out";
    const fs::path err_file = home_ / ".cmd-err";
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 2, err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const std::string tool = std::string(QUORVELLIN_BINARY_DIR) + "/quorvellin-cmd";
    std::vector<std::string> argv_texts = {tool, command, args};
    std::vector<char*> argv;
    for (auto& text : argv_texts) argv.push_back(text.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    Outcome outcome;
    // Waits for the child so that its output files are complete before they are read.
    if (posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv.data(), envp.data()) == 0) {
      int status = 0;
      ::waitpid(pid, &status, 0);
      // A normal exit gives its status; a signal leaves -1.
      outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&actions);
    outcome.out = read_file(out_file);
    outcome.err = read_file(err_file);
    // Only one trailing line feed is stripped, so JSON and error texts compare exactly.
    if (outcome.out.ends_with('\n')) outcome.out.pop_back();
    if (outcome.err.ends_with('\n')) outcome.err.pop_back();
    return outcome;
  }

  // Expects a success and answers its JSON.
  json ok(const std::string& command, const std::string& args = "{}") {
    // Answers null when the command fails, so the caller can go on. The openers answer null on
    // success too, so only the exit-code expectation tells the two apart.
    const Outcome outcome = run(command, args);
    EXPECT_EQ(outcome.exit_code, 0) << command << " " << args << ": " << outcome.err;
    if (outcome.exit_code != 0) return nullptr;
    return outcome.value();
  }

  // Expects a failure and answers its text.
  std::string failure(const std::string& command, const std::string& args = "{}") {
    const Outcome outcome = run(command, args);
    // A failure must exit with status 1 exactly; when it does not, its standard output is shown.
    EXPECT_EQ(outcome.exit_code, 1) << command << " " << args << " answered " << outcome.out;
    return outcome.err;
  }

  // Wraps the root and students as {"request":{"rootPath":...,"students":...}}, the object form
  // the configure command reads.
  static std::string configure_args(const std::string& root, const json& students) {
    return json{{"request", {{"rootPath", root}, {"students", students}}}}.dump();
  }
  // A one-student list in object form, with id "s1".
  static json one_student(const std::string& name = "张三") { return json::array({{{"id", "s1"}, {"displayName", name}}}); }

  // Configures through ok(), so a refusal fails the test, and hands back the root for chaining.
  fs::path configure(const fs::path& root, const std::string& student = "张三") {
    ok("configure_workspace_location", configure_args(root.string(), one_student(student)));
    return root;
  }

  // The location file lives in the profile folder, not under the root it names.
  fs::path location_file() const { return profile_ / "workspace-location.json"; }
  fs::path opener_log() const { return home_ / "opened.log"; }
  // The fresh-status test shows this root is recommended even though Documents was never created
  // in the temporary home.
  std::string recommended_root() const { return (home_ / "Documents" / kRootName).string(); }

  fs::path home_;
  fs::path profile_;
  std::map<std::string, std::optional<std::string>> env_;
};

// Before any configure, the status reports nothing configured plus the recommended root, and
// reading it writes no location file.
TEST_F(Workspace, FreshStatusRecommendsTheDocumentsFolder) {
  const Outcome outcome = run("workspace_location_status");
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, R"({"configured":false,"available":false,"rootPath":null,"recommendedRoot":")" +
                             recommended_root() + R"(","recommendationReason":")" + kReason + R"("})");
  EXPECT_FALSE(fs::exists(location_file()));
}

// The root arrives wrapped in an ideographic space and a tab and is stored trimmed. The first
// display name is trimmed and its slash turned into an underscore. Students may be objects or
// two-element arrays.
TEST_F(Workspace, ConfigureCreatesEveryStudentTreeAndRemembersTheRoot) {
  const fs::path root = home_ / "学习";
  const json students = json::array({{{"id", "s1"}, {"displayName", " 高一/3班 "}}, {"s2", "李四"}});
  const Outcome outcome = run("configure_workspace_location", configure_args("\u3000 " + root.string() + " \t", students));
  ASSERT_EQ(outcome.exit_code, 0) << outcome.err;
  EXPECT_EQ(outcome.out, R"({"configured":true,"available":true,"rootPath":")" + root.string() +
                             R"(","recommendedRoot":")" + recommended_root() + R"(","recommendationReason":")" +
                             kReason + R"("})");
  for (const std::string student : {"高一_3班", "李四"}) {
    for (const auto& folder : kStudyFolders) EXPECT_TRUE(fs::is_directory(root / student / folder)) << folder;
  }
  std::vector<std::string> entries;
  for (const auto& entry : fs::directory_iterator(root / "李四")) entries.push_back(entry.path().filename());
  EXPECT_EQ(entries.size(), kStudyFolders.size()) << "no hidden folders are made";

  const std::string file = read_file(location_file());
  // The file is pretty-printed with two-space indentation, with rootPath first and configuredAt as
  // a 13-digit string.
  const std::regex layout("\\{\n  \"rootPath\": \"" + root.string() + "\",\n  \"configuredAt\": \"[0-9]{13}\"\n\\}");
  EXPECT_TRUE(std::regex_match(file, layout)) << file;
  // No file named after the location file plus a dot may remain beside it after the save.
  for (const auto& entry : fs::directory_iterator(profile_)) {
    EXPECT_FALSE(entry.path().filename().string().starts_with("workspace-location.json.")) << "temporary file left";
  }

  const json status = ok("workspace_location_status");
  EXPECT_EQ(status["configured"], true);
  EXPECT_EQ(status["available"], true);
  EXPECT_EQ(status["rootPath"], root.string());

  // Saving again (with one more student) rewrites the file.
  ok("configure_workspace_location",
     configure_args(root.string(), json::array({{"s1", "高一/3班"}, {"s2", "李四"}, {"s3", "王五"}})));
  // The second save also creates the tree for the added student.
  EXPECT_TRUE(fs::is_directory(root / "王五" / "99_归档"));
}

// Every refused root leaves the disk unchanged: no location file, no folder made on the way to a
// resolved path, and nothing inside the cache target.
TEST_F(Workspace, ConfigureRefusesBadRootsBeforeTouchingAnything) {
  fs::create_directories(home_ / ".cache" / "real");
  // cache-link points into ~/.cache, so a root through it is refused only because the check
  // follows links.
  fs::create_directory_symlink(home_ / ".cache" / "real", home_ / "cache-link");
  const std::pair<std::string, std::string> cases[] = {
      {"", "学习空间必须使用绝对路径"},
      {"   ", "学习空间必须使用绝对路径"},
      {"relative/ws", "学习空间必须使用绝对路径"},
      {(home_ / "ws").string() + std::string(1, '\0') + "x", "学习空间必须使用绝对路径"},
      {(home_ / ".config").string(), "学习空间不能创建在系统、程序或应用数据目录中"},
      {(home_ / ".local/share/ws").string(), "学习空间不能创建在系统、程序或应用数据目录中"},
      {(home_ / ".local/state/ws").string(), "学习空间不能创建在系统、程序或应用数据目录中"},
      {(home_ / "cache-link/ws").string(), "学习空间不能创建在系统、程序或应用数据目录中"},
      {(home_ / "x/../.cache/ws").string(), "学习空间不能创建在系统、程序或应用数据目录中"},
      {"/usr/local/ws", "学习空间不能创建在系统、程序或应用数据目录中"},
      {"/etc", "学习空间不能创建在系统、程序或应用数据目录中"},
      {"/tmp/../var/ws", "学习空间不能创建在系统、程序或应用数据目录中"},
      {"/bin/ws", "学习空间不能创建在系统、程序或应用数据目录中"},
  };
  // An empty, blank or relative path, or one with an embedded NUL, fails as not absolute. A path
  // that resolves, through a link or "..", into a data folder of the home or into a system folder
  // fails with the forbidden-folder text.
  for (const auto& [root, text] : cases) {
    EXPECT_EQ(failure("configure_workspace_location", configure_args(root, one_student())), text) << root;
  }
  EXPECT_FALSE(fs::exists(location_file()));
  // home_/x never existed, so the ".." case was resolved without creating it.
  EXPECT_FALSE(fs::exists(home_ / "x"));
  EXPECT_TRUE(fs::is_empty(home_ / ".cache" / "real"));
}

// The forbidden data folders come from the XDG variables and fall back to the folders under the
// home when a variable is unset or empty.
TEST_F(Workspace, ForbiddenFoldersFollowTheEnvironment) {
  env_["XDG_DATA_HOME"] = (home_ / "data").string();
  env_["XDG_CONFIG_HOME"] = "";  // empty counts as unset: ~/.config stays forbidden
  EXPECT_EQ(failure("configure_workspace_location", configure_args((home_ / "data/ws").string(), one_student())),
            "学习空间不能创建在系统、程序或应用数据目录中");
  EXPECT_EQ(failure("configure_workspace_location", configure_args((home_ / ".config/ws").string(), one_student())),
            "学习空间不能创建在系统、程序或应用数据目录中");
  // Now that XDG_DATA_HOME names another folder, the default is an ordinary one,
  // and so is a sibling whose name merely begins the same way.
  ok("configure_workspace_location", configure_args((home_ / ".local/share/ws").string(), one_student()));
  // Refusal compares whole path components, so .configuration beside .config is allowed.
  ok("configure_workspace_location", configure_args((home_ / ".configuration").string(), one_student()));
  // A root outside the temporary home is allowed; it is removed by hand because TearDown cleans
  // only home_ and profile_.
  ok("configure_workspace_location", configure_args("/tmp/" + home_.filename().string() + "-ws", one_student()));
  fs::remove_all("/tmp/" + home_.filename().string() + "-ws");
}

// An empty list is refused before the root is made. Students are handled in order, so a blank id
// in the second entry fails after the first tree exists, and the location file is still not
// written.
TEST_F(Workspace, ConfigureRefusesBadStudentLists) {
  const fs::path root = home_ / "ws";
  EXPECT_EQ(failure("configure_workspace_location", configure_args(root.string(), json::array())),
            "至少需要一个学生上下文才能创建学习空间");
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(failure("configure_workspace_location", configure_args(root.string(), one_student(" . . "))),
            "学生名称无法用于创建本地目录");
  EXPECT_EQ(failure("configure_workspace_location",
                    configure_args(root.string(), json::array({{"s1", "张三"}, {" \t", "李四"}}))),
            "学生标识不能为空");
  EXPECT_TRUE(fs::is_directory(root / "张三" / "99_归档")) << "the first tree stays";
  EXPECT_FALSE(fs::exists(root / "李四"));
  EXPECT_FALSE(fs::exists(location_file()));

  // A missing request is reported with the command name and the missing key.
  EXPECT_EQ(failure("configure_workspace_location", "{}"),
            "invalid args `request` for command `configure_workspace_location`: command "
            "configure_workspace_location missing required key request");
  // A request of the wrong shape gets the same prefix, followed by the reader's own text.
  EXPECT_TRUE(failure("configure_workspace_location", R"({"request":{"rootPath":5,"students":[]}})")
                  .starts_with("invalid args `request` for command `configure_workspace_location`: "));
  // The positional form of the request and its seeds.
  ok("configure_workspace_location",
     json{{"request", json::array({root.string(), json::array({json::array({"s1", "赵六"})})})}}.dump());
  // The positional request [rootPath, students] also takes a student as an [id, displayName]
  // array.
  EXPECT_TRUE(fs::is_directory(root / "赵六" / "00_收件箱"));
}

// The status reads the location file as it finds it: extra members are ignored, a two-element
// array is accepted, a relative root is refused by both status and open, and a missing member is
// reported with its name and position.
TEST_F(Workspace, LocationFileStates) {
  const fs::path root = home_ / "ws";
  fs::create_directories(root);
  write_file(location_file(), json{{"rootPath", root.string()}, {"configuredAt", "1"}, {"extra", 1}}.dump());
  EXPECT_EQ(ok("workspace_location_status")["rootPath"], root.string());

  write_file(location_file(), json::array({root.string(), "1"}).dump());
  EXPECT_EQ(ok("workspace_location_status")["available"], true);

  write_file(location_file(), R"({"rootPath":"ws","configuredAt":"1"})");
  EXPECT_EQ(failure("workspace_location_status"), "学习空间配置不是绝对路径");
  EXPECT_EQ(failure("open_workspace_root"), "学习空间配置不是绝对路径");

  write_file(location_file(), "{\n  \"rootPath\": \"/x\"\n}");
  const std::string missing = failure("workspace_location_status");
  EXPECT_NE(missing.find("configuredAt"), std::string::npos) << missing;
  EXPECT_NE(missing.find("line"), std::string::npos) << missing;

  // A later save repairs a broken file.
  configure(root);
  // The configure call replaced the broken file, so the status reads it again.
  EXPECT_EQ(ok("workspace_location_status")["configured"], true);
}

// A configured root that no longer exists is reported as unavailable. Opening it or summarising it
// fails without recreating the root or calling the opener, so the opener log never appears.
TEST_F(Workspace, DeletedRootIsUnavailable) {
  const fs::path root = configure(home_ / "ws");
  fs::remove_all(root);
  const json status = ok("workspace_location_status");
  EXPECT_EQ(status["configured"], true);
  EXPECT_EQ(status["available"], false);
  EXPECT_EQ(status["rootPath"], root.string());
  EXPECT_EQ(failure("open_workspace_root"), "学习空间当前不可用，请重新选择位置");
  EXPECT_EQ(failure("workspace_directory_summaries", R"({"request":{"studentName":"张三"}})"),
            "学习空间当前不可用，请重新选择位置");
  EXPECT_FALSE(fs::exists(root));
  EXPECT_FALSE(fs::exists(opener_log()));
}

// Before configuration both openers refuse, and a directory name must equal one of the registered
// folders exactly.
TEST_F(Workspace, OpenersHandTheFoldersToTheDesktop) {
  const std::string open_study = R"({"request":{"studentName":"张三","directoryName":"02_学习"}})";
  EXPECT_EQ(failure("open_workspace_root"), "尚未设置学习空间");
  EXPECT_EQ(failure("open_workspace_directory", open_study), "尚未设置学习空间");
  // These names fail with the unregistered-folder text although nothing is configured yet, so the
  // name check runs before the configuration check.
  for (const std::string name : {"02_学习/", "02_学习 ", "../02_学习", "02_学习方法", ""}) {
    EXPECT_EQ(failure("open_workspace_directory", json{{"request", {"张三", name}}}.dump()),
              "不允许打开未注册的学习目录")
        << name;
  }

  const fs::path root = configure(home_ / "ws");
  // Opening the root answers null and appends its path to the opener log as one line.
  EXPECT_EQ(ok("open_workspace_root"), nullptr);
  fs::remove_all(root);  // opening a study folder makes the missing folders again
  EXPECT_EQ(ok("open_workspace_directory", open_study), nullptr);
  EXPECT_TRUE(fs::is_directory(root / "张三" / "02_学习"));
  // The log holds one line per opened folder, in call order.
  EXPECT_EQ(read_file(opener_log()), root.string() + "\n" + (root / "张三" / "02_学习").string() + "\n");

  // A blank student name cannot become a folder name.
  EXPECT_EQ(failure("open_workspace_directory", R"({"request":{"studentName":"  ","directoryName":"02_学习"}})"),
            "学生名称无法用于创建本地目录");

  // A student folder that links out of the root is refused before anything
  // is created through it.
  fs::create_directories(home_ / "outside");
  // The student's folder is a link to a folder outside the root; the command refuses it, creates
  // nothing inside it and does not call the opener.
  fs::create_directory_symlink(home_ / "outside", root / "王五");
  EXPECT_EQ(failure("open_workspace_directory", R"({"request":{"studentName":"王五","directoryName":"02_学习"}})"),
            "目录路径超出学习空间");
  EXPECT_TRUE(fs::is_empty(home_ / "outside"));
  EXPECT_EQ(read_file(opener_log()).find("outside"), std::string::npos);
}

// The dialog double answers with the value of QUORVELLIN_TEST_FOLDER_DIALOG: "cancel", a path or a
// file URL. Cancelling prints null and saves nothing; the exit code is not checked there.
TEST_F(Workspace, ChooseUsesTheDialogAnswer) {
  const std::string choose = json{{"request", {{"students", one_student()}}}}.dump();

  env_["QUORVELLIN_TEST_FOLDER_DIALOG"] = "cancel";
  EXPECT_EQ(run("choose_workspace_location", choose).out, "null");
  EXPECT_FALSE(fs::exists(location_file()));

  env_["QUORVELLIN_TEST_FOLDER_DIALOG"] = (home_ / "picked").string();
  json status = ok("choose_workspace_location", choose);
  // The root folder name is appended to the picked folder.
  EXPECT_EQ(status["rootPath"], (home_ / "picked" / kRootName).string());
  EXPECT_TRUE(fs::is_directory(home_ / "picked" / kRootName / "张三" / "05_计划与复盘"));

  env_["QUORVELLIN_TEST_FOLDER_DIALOG"] = (home_ / kRootName).string();
  // A pick that already ends in the root folder name is used as it is.
  EXPECT_EQ(ok("choose_workspace_location", choose)["rootPath"], (home_ / kRootName).string());

  // A URL answer: "澄栎学习空间" percent-encoded as the last segment.
  env_["QUORVELLIN_TEST_FOLDER_DIALOG"] =
      "file://" + (home_ / "url dir").string() + "/%E6%BE%84%E6%A0%8E%E5%AD%A6%E4%B9%A0%E7%A9%BA%E9%97%B4";
  // Each space in the URL becomes %20; the search starts again from the beginning because replace
  // makes the text longer.
  for (auto pos = env_["QUORVELLIN_TEST_FOLDER_DIALOG"]->find(' '); pos != std::string::npos;
       pos = env_["QUORVELLIN_TEST_FOLDER_DIALOG"]->find(' ')) {
    env_["QUORVELLIN_TEST_FOLDER_DIALOG"]->replace(pos, 1, "%20");
  }
  // The percent-encoded path is decoded, so the stored root holds "url dir" with a real space.
  EXPECT_EQ(ok("choose_workspace_location", choose)["rootPath"], (home_ / "url dir" / kRootName).string());

  env_["QUORVELLIN_TEST_FOLDER_DIALOG"] = "file://server/share/x";
  // A file URL that names a host is refused.
  EXPECT_EQ(failure("choose_workspace_location", choose), "URL is not a valid path");
  env_["QUORVELLIN_TEST_FOLDER_DIALOG"] = "/usr/share";
  EXPECT_EQ(failure("choose_workspace_location", choose), "学习空间不能创建在系统、程序或应用数据目录中");
  // The refused picks left the earlier configuration in place.
  EXPECT_EQ(ok("workspace_location_status")["rootPath"], (home_ / "url dir" / kRootName).string());

  // Without the double and without a display the real dialog cannot open.
  env_["QUORVELLIN_TEST_FOLDER_DIALOG"] = std::nullopt;
  // With the double removed, and DISPLAY and WAYLAND_DISPLAY cleared in SetUp, the real dialog
  // reports that it has no display.
  EXPECT_EQ(failure("choose_workspace_location", choose), "folder dialog needs a graphical display");
}

// Counted files include hidden and nested ones, and neither link is counted, so the seven files
// and the two nested folders give 7 and 2.
TEST_F(Workspace, SummariesCountAndOrderTheNewestFiles) {
  const fs::path root = configure(home_ / "ws");
  const fs::path study = root / "张三" / "02_学习";
  // Seven files: five newest listed, ties by relative path, the pre-1970 one last.
  const std::vector<std::pair<std::string, long long>> files = {
      {"a.md", 1'700'000'005}, {"b.md", 1'700'000'003}, {"数学/几何/c.md", 1'700'000'004},
      {"d.md", 1'700'000'003}, {".hidden", 1'700'000'001}, {"e.md", 1'700'000'002}, {"old.md", -86'400}};
  for (const auto& [name, seconds] : files) {
    write_file(study / name, "x");
    // Only a.md gets nanoseconds; its 250,000,000 become the 250 milliseconds in its modification
    // time.
    set_mtime(study / name, seconds, name == "a.md" ? 250'000'000 : 0);
  }
  fs::create_directories(home_ / "outside");
  write_file(home_ / "outside" / "secret.md", "x");
  fs::create_directory_symlink(home_ / "outside", study / "linked");
  // A link to a folder and a link to a file, both pointing outside the root.
  fs::create_symlink(home_ / "outside" / "secret.md", study / "linked.md");

  const Outcome answer = run("workspace_directory_summaries", R"({"request":{"studentName":"张三"}})");
  ASSERT_EQ(answer.exit_code, 0) << answer.err;
  const json summaries = answer.value();
  ASSERT_EQ(summaries.size(), kStudyFolders.size());
  for (std::size_t i = 0; i < kStudyFolders.size(); ++i) {
    EXPECT_EQ(summaries[i]["directoryName"], kStudyFolders[i]);
    EXPECT_EQ(summaries[i]["absolutePath"], (root / "张三" / kStudyFolders[i]).string());
  }
  // An empty folder has zero counts, a null latestModifiedMillis and no recent files, and the
  // members come in this order.
  EXPECT_TRUE(answer.out.starts_with(R"([{"directoryName":"00_收件箱","absolutePath":")" +
                                     (root / "张三" / "00_收件箱").string() +
                                     R"(","fileCount":0,"folderCount":0,"latestModifiedMillis":null,"recentFiles":[]},)"))
      << answer.out;
  const json& learning = summaries[2];
  EXPECT_EQ(learning["fileCount"], 7);
  EXPECT_EQ(learning["folderCount"], 2);
  // 1,700,000,005 seconds and 250,000,000 nanoseconds give 1,700,000,005,250 milliseconds.
  EXPECT_EQ(learning["latestModifiedMillis"], 1'700'000'005'250ULL);
  const json expected_recent = json::array({
      {{"name", "a.md"}, {"relativePath", "a.md"}, {"modifiedMillis", 1'700'000'005'250ULL}},
      {{"name", "c.md"}, {"relativePath", "数学/几何/c.md"}, {"modifiedMillis", 1'700'000'004'000ULL}},
      {{"name", "b.md"}, {"relativePath", "b.md"}, {"modifiedMillis", 1'700'000'003'000ULL}},
      {{"name", "d.md"}, {"relativePath", "d.md"}, {"modifiedMillis", 1'700'000'003'000ULL}},
      {{"name", "e.md"}, {"relativePath", "e.md"}, {"modifiedMillis", 1'700'000'002'000ULL}},
  });
  // b.md and d.md tie at the same second and are ordered by relative path; .hidden, one second
  // older than e.md, ranks sixth and drops out.
  EXPECT_EQ(learning["recentFiles"], expected_recent);
  // The raw text checks that modifiedMillis is written as a plain integer.
  EXPECT_NE(answer.out.find(R"("recentFiles":[{"name":"a.md","relativePath":"a.md","modifiedMillis":1700000005250},)"),
            std::string::npos);

  // A student with no folder yet gets the whole tree; the positional request works.
  const json fresh = ok("workspace_directory_summaries", R"({"request":["王五"]})");
  ASSERT_EQ(fresh.size(), kStudyFolders.size());
  for (const auto& summary : fresh) EXPECT_EQ(summary["fileCount"], 0);
  EXPECT_TRUE(fs::is_directory(root / "王五" / "99_归档"));
}

// A failure exits with 1 and an empty standard output, so no part of the summary list is printed.
TEST_F(Workspace, SummariesFailWithoutPartialAnswers) {
  EXPECT_EQ(failure("workspace_directory_summaries", R"({"request":{"studentName":"张三"}})"), "尚未设置学习空间");
  const fs::path root = configure(home_ / "ws");
  EXPECT_TRUE(failure("workspace_directory_summaries", R"({"request":{"studentName":5}})")
                  .starts_with("invalid args `request` for command `workspace_directory_summaries`: "));
  EXPECT_TRUE(failure("workspace_directory_summaries", R"({"request":{}})")
                  .starts_with("invalid args `request` for command `workspace_directory_summaries`: "));
  EXPECT_EQ(failure("workspace_directory_summaries", R"({"request":{"studentName":"..."}})"),
            "学生名称无法用于创建本地目录");

  // A file where a study folder belongs.
  fs::remove_all(root / "张三" / "05_计划与复盘");
  // With a plain file in place of a study folder, the whole request fails.
  write_file(root / "张三" / "05_计划与复盘", "x");
  const Outcome blocked = run("workspace_directory_summaries", R"({"request":{"studentName":"张三"}})");
  EXPECT_EQ(blocked.exit_code, 1);
  EXPECT_TRUE(blocked.out.empty());
  EXPECT_FALSE(blocked.err.empty());

  // A study folder that links out of the root is not scanned.
  fs::remove(root / "张三" / "05_计划与复盘");
  fs::create_directories(home_ / "outside");
  fs::create_directory_symlink(home_ / "outside", root / "张三" / "05_计划与复盘");
  EXPECT_EQ(failure("workspace_directory_summaries", R"({"request":{"studentName":"张三"}})"),
            "目录路径超出学习空间");
  // So is a student folder that links out, with nothing created there.
  fs::create_directories(home_ / "elsewhere");
  fs::create_directory_symlink(home_ / "elsewhere", root / "王五");
  EXPECT_EQ(failure("workspace_directory_summaries", R"({"request":{"studentName":"王五"}})"),
            "目录路径超出学习空间");
  // The linked target stays empty, because the check runs before any missing study folder would be
  // created through the link.
  EXPECT_TRUE(fs::is_empty(home_ / "elsewhere"));
}

}  // namespace
