// Folder names, the relative path rule, directory grants, file URLs and the
// text helpers behind them.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/unicode.hpp"
#include "platform/folder_dialog.hpp"
#include "shell/app_context.hpp"
#include "workspace/folders.hpp"
#include "workspace/location.hpp"
#include "workspace/path_rule.hpp"
#include "workspace/summaries.hpp"
#include "core/unicode.hpp"

namespace fs = std::filesystem;
using namespace quorvellin::workspace;

namespace {

// Error texts shared by the cases below; the last two are also what reads return in the index
// tests.
constexpr const char* kNameUnusable = "学生名称无法用于创建本地目录";
constexpr const char* kEmptyOrLong = "资料相对路径为空或过长";
constexpr const char* kNotPlain = "资料路径必须是当前学生空间内的普通相对路径";

// mkdtemp fills in the X characters to give a fresh directory. The destructor uses the error_code
// overload so that removing the tree cannot throw.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "workspace-rules-XXXXXX").string();
    path = ::mkdtemp(pattern.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path, ec);
  }
};

std::string repeat(std::string_view unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

}  // namespace

// Surrounding White_Space, U+3000 included, is trimmed, and each character unusable in a folder
// name becomes one underscore. Control characters count as unusable: DEL and the two-byte C1
// U+0085 give two underscores in a__b. Trailing ASCII dots and blanks are stripped, and a name
// left empty is refused.
TEST(StudentDirectoryName, MakesPortableFolderNames) {
  const std::pair<std::string, std::string> cases[] = {
      {"  张三  ", "张三"},
      {"高一/3班", "高一_3班"},
      {"a:b*c?", "a_b_c_"},
      {"a\tb", "a_b"},
      {"x\\y|z\"<>", "x_y_z___"},
      {std::string("a\x7f") + "\xc2\x85" + "b", "a__b"},  // DEL and a C1 control
      {"name.", "name"},
      {"name. . ..", "name"},
      {"a.\u3000.", "a."},  // the full stop before the ideographic space stays
      {"CON", "CON"},
      {"\u3000李四\u3000", "李四"},
      {".hidden", ".hidden"},
  };
  for (const auto& [display, folder] : cases) {
    auto name = student_directory_name(display);
    ASSERT_TRUE(name) << display << ": " << name.error();
    EXPECT_EQ(*name, folder) << display;
  }
  for (const std::string display : {"", "   ", "...", ". .", " \u3000 ", "..\u3000.", ".\u3000"}) {
    auto name = student_directory_name(display);
    ASSERT_FALSE(name) << display;
    EXPECT_EQ(name.error(), kNameUnusable) << display;
  }
}

// Backslashes become slashes, repeated slashes collapse, and a trailing slash and inner or
// trailing . segments are dropped. Other segments keep their bytes, so ... and a:b are ordinary
// names.
TEST(RelativePathRule, NormalisesPlainRelativePaths) {
  const std::pair<std::string, std::string> cases[] = {
      {"  02_学习\\数学\\a.md  ", "02_学习/数学/a.md"},
      {"\u300002_学习/a.md\u3000", "02_学习/a.md"},
      {"02_学习//a.md/", "02_学习/a.md"},
      {"02_学习/./a.md", "02_学习/a.md"},  // an inner "." is dropped, a leading one refused
      {"02_学习\\.\\数学/./a.md/.", "02_学习/数学/a.md"},
      {"02_学习/数学//笔记.md", "02_学习/数学/笔记.md"},
      {".../a.md", ".../a.md"},
      {"02_学习/a:b", "02_学习/a:b"},
      {"1:/x", "1:/x"},  // a digit before the colon is no drive
      {"02_学习/ a .md", "02_学习/ a .md"},  // inner segments keep their blanks
  };
  for (const auto& [text, normalised] : cases) {
    auto result = validate_relative_path(text);
    ASSERT_TRUE(result) << text << ": " << result.error();
    EXPECT_EQ(*result, normalised) << text;
  }
}

// A path empty after trimming, or over 500 characters, is one error: 500 × 字 passes, 501 fails. A
// leading ., any .., a slash, backslash or UNC start, a letter drive with or without a slash, and
// an embedded NUL give the other error.
TEST(RelativePathRule, RefusesEverythingElse) {
  const std::pair<std::string, const char*> cases[] = {
      {"", kEmptyOrLong},
      {" \t\u3000", kEmptyOrLong},
      {repeat("字", 501), kEmptyOrLong},
      {"./02_学习/a.md", kNotPlain},
      {".", kNotPlain},
      {"02_学习/./..", kNotPlain},
      {"././a.md", kNotPlain},
      {"02_学习/../a.md", kNotPlain},
      {"../a.md", kNotPlain},
      {"a/..", kNotPlain},
      {"/02_学习/a.md", kNotPlain},
      {"\\02_学习", kNotPlain},
      {"\\\\server\\share\\a.md", kNotPlain},
      {"//server/share", kNotPlain},
      {"C:\\a.md", kNotPlain},
      {"C:a.md", kNotPlain},
      {"x:notes.md", kNotPlain},
      {"c:", kNotPlain},
      {std::string("02_学习/a\0b.md", 14), kNotPlain},
  };
  for (const auto& [text, failure] : cases) {
    auto result = validate_relative_path(text);
    // The streamed *result is evaluated only when the assertion fails, that is when result holds a
    // value.
    ASSERT_FALSE(result) << text << " gave " << *result;
    EXPECT_EQ(result.error(), failure) << text;
  }
  EXPECT_TRUE(validate_relative_path(repeat("字", 500)));
}

// Each segment under base is checked, and a link anywhere is refused, a folder link midway as well
// as a file link at the end. A missing entry reports the system error text. Unlike
// validate_relative_path, .. and empty segments are refused rather than normalised.
TEST(PathSafety, RefusesLinksAnywhereAlongThePath) {
  TempDir temp;
  const fs::path base = temp.path / "student";
  fs::create_directories(base / "02_学习" / "数学");
  std::ofstream(base / "02_学习" / "数学" / "a.md") << "x";
  fs::create_directories(temp.path / "elsewhere");
  std::ofstream(temp.path / "elsewhere" / "a.md") << "secret";
  fs::create_directory_symlink(temp.path / "elsewhere", base / "02_学习" / "link");
  fs::create_symlink(temp.path / "elsewhere" / "a.md", base / "02_学习" / "file-link.md");

  EXPECT_TRUE(check_path_safety(base, "02_学习/数学/a.md"));
  EXPECT_EQ(check_path_safety(base, "02_学习/link/a.md").error(), "不允许通过符号链接读取学习空间资料");
  EXPECT_EQ(check_path_safety(base, "02_学习/file-link.md").error(), "不允许通过符号链接读取学习空间资料");
  EXPECT_EQ(check_path_safety(base, "02_学习/missing.md").error(), "No such file or directory");
  EXPECT_EQ(check_path_safety(base, "02_学习/../x").error(), "资料路径包含不允许的路径片段");
  EXPECT_EQ(check_path_safety(base, "02_学习//a.md").error(), "资料路径包含不允许的路径片段");
}

// No names means no restriction (an empty optional), not an empty grant set. Names are trimmed and
// de-duplicated, and each must equal a registered folder exactly. Full-width digits or
// underscores, a trailing slash and a longer name starting with a registered one are refused, and
// one bad name fails the whole list.
TEST(DirectoryGrants, AcceptOnlyRegisteredStudyFolders) {
  auto none = resolve_directory_grants({});
  ASSERT_TRUE(none);
  EXPECT_FALSE(none->has_value());

  auto one = resolve_directory_grants({"  02_学习 ", "02_学习"});
  ASSERT_TRUE(one && one->has_value());
  EXPECT_EQ(**one, (DirectoryGrants{"02_学习"}));

  auto long_name = resolve_directory_grants({"04_学习方法诊断与提升"});
  EXPECT_TRUE(long_name && long_name->has_value());

  for (const std::vector<std::string>& names : std::vector<std::vector<std::string>>{
           {"02_学习", "02_学习方法"}, {""}, {"０2_学习"}, {"02＿学习"}, {"02_学习/"}}) {
    auto refused = resolve_directory_grants(names);
    ASSERT_FALSE(refused) << names.back();
    EXPECT_EQ(refused.error(), "workspace directory grant is not registered");
  }
}

// Only the first segment, split at either slash, is compared. A leading ./ or / makes that segment
// something else, and an empty grant set matches nothing.
TEST(DirectoryGrants, MatchTheFirstSegment) {
  const DirectoryGrants grants{"05_计划与复盘"};
  EXPECT_TRUE(is_in_granted_directory("05_计划与复盘/plan.md", grants));
  EXPECT_TRUE(is_in_granted_directory("05_计划与复盘\\plan.md", grants));
  EXPECT_TRUE(is_in_granted_directory("05_计划与复盘", grants));
  EXPECT_FALSE(is_in_granted_directory("./05_计划与复盘/plan.md", grants));
  EXPECT_FALSE(is_in_granted_directory("", grants));
  EXPECT_FALSE(is_in_granted_directory("/05_计划与复盘/plan.md", grants));
  EXPECT_FALSE(is_in_granted_directory("02_学习/plan.md", grants));
  EXPECT_FALSE(is_in_granted_directory("05_计划与复盘/plan.md", DirectoryGrants{}));
}

// The file scheme is matched in any case, with an empty or localhost host, and the path is
// percent-decoded. Decoded bytes that are not UTF-8, a decoded slash or NUL, another host, a
// relative path and another scheme are all refused.
TEST(FileUrls, BecomeLocalPaths) {
  const std::pair<std::string, std::string> cases[] = {
      {"file:///home/u/%E6%BE%84%E6%A0%8E", "/home/u/澄栎"},
      {"file://localhost/home/u/a%20b", "/home/u/a b"},
      {"FILE://LocalHost/tmp", "/tmp"},
      {"file:/tmp/x", "/tmp/x"},
      {"file:///", "/"},
      {"file:///tmp/100%", "/tmp/100%"},  // an incomplete escape stays as written
  };
  for (const auto& [url, path] : cases) {
    auto result = file_url_to_path(url);
    ASSERT_TRUE(result) << url;
    EXPECT_EQ(*result, path) << url;
  }
  for (const std::string url : {"file://server/share/a", "http://localhost/tmp", "file:relative",
                                "file:///tmp/%FF", "file:///tmp/a%2Fb", "file:///tmp/a%00b", "no-scheme"}) {
    auto result = file_url_to_path(url);
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error(), "URL is not a valid path") << url;
  }
}

// The root folder name is appended unless the last component already equals it. A trailing slash
// still counts as equal; a name that only starts with it does not.
TEST(PickedFolders, GetTheRootFolderNameUnlessTheyHaveIt) {
  EXPECT_EQ(root_for_picked_folder("/home/u/澄栎学习空间"), "/home/u/澄栎学习空间");
  EXPECT_EQ(root_for_picked_folder("/home/u/澄栎学习空间/"), "/home/u/澄栎学习空间/");
  EXPECT_EQ(root_for_picked_folder("/home/u"), "/home/u/澄栎学习空间");
  EXPECT_EQ(root_for_picked_folder("/"), "/澄栎学习空间");
  EXPECT_EQ(root_for_picked_folder("/home/u/澄栎学习空间x"), "/home/u/澄栎学习空间x/澄栎学习空间");

  EXPECT_TRUE(quorvellin::platform::looks_like_url("file:///tmp"));
  EXPECT_FALSE(quorvellin::platform::looks_like_url("/tmp/a:b"));
}

// Paths are compared by normalised components, so /a/bc is not inside /a/b, while doubled slashes
// and . are ignored and a path is inside itself.
TEST(PathContainment, ComparesWholeComponents) {
  EXPECT_TRUE(path_is_inside("/a/b/c", "/a/b"));
  EXPECT_TRUE(path_is_inside("/a/b", "/a/b/"));
  EXPECT_TRUE(path_is_inside("/a//b/./c", "/a/b"));
  EXPECT_FALSE(path_is_inside("/a/bc", "/a/b"));
  EXPECT_FALSE(path_is_inside("/a", "/a/b"));
  EXPECT_FALSE(path_is_inside("a/b", "/a"));
}

// Trimming uses the Unicode White_Space set (NBSP, U+2028, U+205F, U+3000). scalar_count counts
// code points: a字😀 is 1 + 3 + 4 bytes but 3 scalars.
TEST(Text, TrimsWhiteSpaceAndRepairsInvalidBytes) {
  EXPECT_EQ(quorvellin::unicode::trim_white_space("\u00a0\u2028 x y \u205f\u3000"), "x y");
  EXPECT_EQ(quorvellin::unicode::trim_white_space("\u200bx"), "\u200bx");  // a zero-width space is not White_Space
  EXPECT_EQ(quorvellin::unicode::to_text_lossy("ok\xff" "x"), "ok\uFFFDx");
  EXPECT_EQ(quorvellin::unicode::to_text_lossy("\xe6\xbe"), "\uFFFD");  // a cut-off sequence is one replacement
  EXPECT_EQ(quorvellin::unicode::to_text_lossy("\xed\xa0\x80"), "\uFFFD\uFFFD\uFFFD");  // surrogates are never valid
  EXPECT_EQ(quorvellin::unicode::scalar_count("a字😀"), 3u);
}

// 1,700,000,000 s plus 123,456,789 ns gives 1,700,000,000,123 ms, since nanoseconds are truncated.
TEST(ModifiedMillis, ClampAtBothEnds) {
  EXPECT_EQ(modified_millis(-5, 999'000'000), 0u);
  EXPECT_EQ(modified_millis(1'700'000'000, 123'456'789), 1'700'000'000'123u);
  EXPECT_EQ(modified_millis(std::numeric_limits<std::int64_t>::max(), 0), std::numeric_limits<std::uint64_t>::max());
}

// tested_student_folder joins the root as configured, link included, with the folder name, and
// needs the root to exist. canonical_student_folder resolves the root, creates the folder and
// refuses one that resolves outside. The two report a missing location file with different texts.
TEST(StudentFolderResolution, TestedAndCanonicalForms) {
  TempDir temp;
  quorvellin::shell::AppContext app;
  app.data_dir = temp.path / "data";
  fs::create_directories(app.data_dir);
  EXPECT_EQ(tested_student_folder(app, "张三").error(), "尚未设置学习空间");
  EXPECT_EQ(canonical_student_folder(app, "张三").error(), "请先设置本地学习空间");

  const fs::path root = temp.path / "ws";
  std::ofstream(app.data_dir / "workspace-location.json")
      << R"({"rootPath":")" << (temp.path / "link-to-ws").string() << R"(","configuredAt":"1"})";
  EXPECT_EQ(tested_student_folder(app, "张三").error(), "学习空间当前不可用，请重新选择位置");
  fs::create_directories(root);
  fs::create_directory_symlink(root, temp.path / "link-to-ws");

  EXPECT_EQ(*tested_student_folder(app, " 张三 "), temp.path / "link-to-ws" / "张三");
  EXPECT_EQ(tested_student_folder(app, "..").error(), kNameUnusable);
  // The canonical form resolves the linked root and creates the folder.
  EXPECT_EQ(*canonical_student_folder(app, "张三"), fs::canonical(root) / "张三");
  EXPECT_TRUE(fs::is_directory(root / "张三"));

  fs::create_directories(temp.path / "outside");
  fs::create_directory_symlink(temp.path / "outside", root / "李四");
  EXPECT_EQ(canonical_student_folder(app, "李四").error(), "学生空间超出学习空间范围");
  // Creating the tree checks each folder before making the next one in it.
  EXPECT_EQ(ensure_student_workspace_tree(root, {{"s1", "张三"}, {"s2", "李四"}}).error(), "目录路径超出学习空间");
  EXPECT_TRUE(fs::is_directory(root / "张三" / "99_归档"));
  EXPECT_TRUE(fs::is_empty(temp.path / "outside"));
}
