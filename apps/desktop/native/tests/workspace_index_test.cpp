/*
 * Drives the per-student file index, the search over it and file reads against a real migrated
 * database and a scratch workspace on disk. The WorkspaceIndex fixture builds the workspace root
 * and a data directory, and writes workspace-location.json pointing at that root. It also inserts
 * workspace w1 and student s1 named 张三, then creates that student's folder. Tests write files into
 * the folder, then call refresh, search or read. Search and read take the AppContext and find the
 * root from the location file themselves. rows() reads workspace_file_index back, keyed by the
 * backslash-separated relative path. Plain TESTs cover the helpers for extensions, times, term
 * splitting, snippets and scoring.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <fstream>
#include <map>
#include <thread>

#include "core/helpers.hpp"
#include "db/database.hpp"
#include "db/pool.hpp"
#include "shell/app_context.hpp"
#include "support/document_fixtures.hpp"
#include "workspace_index/file_index.hpp"
#include "workspace_index/read_file.hpp"
#include "workspace_index/search.hpp"

namespace quorvellin::workspace_index {
namespace {

namespace fs = std::filesystem;
using quorvellin::testing::ScratchDir;
using quorvellin::testing::write_bytes;
using ::testing::ElementsAre;

// Sets access and modification time to whole seconds, so two writes of the same size can still be
// told apart by time. AT_SYMLINK_NOFOLLOW would change a link itself rather than its target. An
// ASSERT inside a void helper returns only from the helper, so the calling test keeps running
// after a failure here.
void set_mtime(const fs::path& path, long long seconds) {
  const timespec times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// One index row in the column order of the SELECT in rows(); relative_path is not a field here
// because it becomes the map key.
struct IndexRow {
  std::string status, text, extension, title;
  std::int64_t revision;
};

class WorkspaceIndex : public ::testing::Test {
 protected:
  // The database must be opened and migrated before the inserts. The student's display name 张三
  // matches folder_, which is where search and read look for this student's files.
  void SetUp() override {
    root_ = scratch_ / "ws";
    fs::create_directories(root_);
    app_.data_dir = scratch_ / "data";
    app_.validation_mode = true;
    fs::create_directories(app_.data_dir);
    auto opened = db::open_and_migrate_database(app_.data_dir);
    ASSERT_TRUE(opened) << opened.error();
    app_.database = opened->pool;
    // Search and read locate the root only through this file; SearchCaseAndFailures deletes it to
    // reach the error asking to set up a workspace first.
    write_bytes(app_.data_dir / "workspace-location.json",
                R"({"rootPath":")" + root_.string() + R"(","configuredAt":"1"})");
    ASSERT_TRUE(pool().execute("INSERT INTO workspaces (id, name, current_student_id, created_at, updated_at, "
                               "payload_json) VALUES ('w1', 'W', 's1', 't', 't', '{}')"));
    ASSERT_TRUE(pool().execute("INSERT INTO students (id, workspace_id, display_name, grade, created_at, updated_at, "
                               "payload_json) VALUES ('s1', 'w1', '张三', '高一', 't', 't', '{}')"));
    folder_ = root_ / "张三";
    fs::create_directories(folder_);
  }

  db::Pool& pool() { return *app_.database; }
  // The folder is passed in canonical form, so it must exist when refresh() is called, since
  // fs::canonical throws on a missing path.
  Status refresh() { return refresh_student_file_index(pool(), "w1", "s1", fs::canonical(folder_)); }
  void file(const std::string& relative, const std::string& bytes = "x") { write_bytes(folder_ / relative, bytes); }

  // A std::map, so keys come out sorted by bytes; this is why the ElementsAre lists put
  // .quorvellin before 02_学习 and 02_学习 before a.txt.
  std::map<std::string, IndexRow> rows() {
    std::map<std::string, IndexRow> out;
    auto all = pool().fetch_all(
        "SELECT relative_path, extraction_status, content_text, extension, title, extractor_revision "
        "FROM workspace_file_index WHERE workspace_id = 'w1' AND student_id = 's1'");
    EXPECT_TRUE(all);
    for (const auto& row : *all) {
      out[*row.get<std::string>(0)] = {*row.get<std::string>(1), *row.get<std::string>(2), *row.get<std::string>(3),
                                       *row.get<std::string>(4), *row.get<std::int64_t>(5)};
    }
    return out;
  }
  std::vector<std::string> keys() {
    std::vector<std::string> out;
    for (const auto& [key, row] : rows()) out.push_back(key);
    return out;
  }

  // grants are first-level folder names, and an empty list means no restriction. Passing another
  // student id reaches the unknown-student and invalid-id paths.
  Result<std::vector<WorkspaceSearchHit>> search(const std::string& query, std::uint64_t limit = 10,
                                                 std::vector<std::string> grants = {}, std::string student = "s1") {
    return search_workspace(app_, {"w1", student, query, limit, grants});
  }
  Result<WorkspaceFileContent> read(const std::string& path, std::vector<std::string> grants = {},
                                    std::string student = "s1") {
    return read_student_file(app_, {"w1", student, path, grants});
  }
  // A success collapses to the word answered, so one EXPECT_EQ can compare the error text and also
  // shows plainly when a read that should fail went through.
  std::string read_error(const std::string& path, std::vector<std::string> grants = {}, std::string student = "s1") {
    const auto result = read(path, grants, student);
    return result ? "answered" : result.error();
  }

  // Members are destroyed in reverse order, so the context and paths go before the scratch
  // directory they point into.
  ScratchDir scratch_;
  fs::path root_;
  fs::path folder_;
  shell::AppContext app_;
};

// ---- the index ------------------------------------------------------------

TEST(IndexNames, ExtensionsAndTimes) {
  // The extension is the lowercased text after the last dot, and it is empty when that dot is the
  // first or the last character; ..txt still gives txt because its last dot is at index 1.
  EXPECT_EQ(index_extension("Notes.TXT"), "txt");
  EXPECT_EQ(index_extension("a.b.Md"), "md");
  EXPECT_EQ(index_extension(".bashrc"), "");
  EXPECT_EQ(index_extension("noext"), "");
  EXPECT_EQ(index_extension("trailing."), "");
  EXPECT_EQ(index_extension("..txt"), "txt");
  // Negative seconds clamp to 0, and nanoseconds are truncated to milliseconds (1 s + 999,999,999
  // ns = 1999). A product that would overflow saturates at LLONG_MAX.
  EXPECT_EQ(modified_millis_of(-5, 0), 0);
  EXPECT_EQ(modified_millis_of(1, 999'999'999), 1999);
  EXPECT_EQ(modified_millis_of(LLONG_MAX / 10, 0), LLONG_MAX);
}

// A single walk shows which entries become rows: regular files at any depth, dot folders included,
// keyed with backslashes. The name containing a backslash, the non-UTF-8 name, the file link, the
// folder link and the FIFO all give no row.
TEST_F(WorkspaceIndex, IndexesRegularFilesWithBackslashKeys) {
  file("02_学习/Notes.TXT", "hello notes");
  file("02_学习/deep/x.md", "deep");
  file(".quorvellin/state.json", "{}");
  file("picture.gif", "GIF89a");
  // Content that is not valid UTF-8 still gets a row, with status unreadable.
  file("bad.txt", "\xff\xfe");
  file("back\\slash.txt", "never");
  file(std::string("latin1-\xe9.txt"), "never");
  fs::create_symlink(folder_ / "02_学习/Notes.TXT", folder_ / "link.txt");
  fs::create_directory_symlink(folder_ / "02_学习", folder_ / "linked-folder");
  ASSERT_EQ(::mkfifo((folder_ / "pipe.txt").c_str(), 0600), 0);

  ASSERT_TRUE(refresh());
  EXPECT_THAT(keys(), ElementsAre(".quorvellin\\state.json", "02_学习\\Notes.TXT", "02_学习\\deep\\x.md", "bad.txt",
                                  "picture.gif"));
  const auto all = rows();
  EXPECT_EQ(all.at("02_学习\\Notes.TXT").title, "Notes.TXT");
  EXPECT_EQ(all.at("02_学习\\Notes.TXT").extension, "txt");
  EXPECT_EQ(all.at("02_学习\\Notes.TXT").text, "hello notes");
  EXPECT_EQ(all.at("02_学习\\Notes.TXT").revision, kExtractorRevision);
  EXPECT_EQ(all.at("bad.txt").status, "unreadable");
  // An extension with no text extractor is still indexed by its file name, as title_only.
  EXPECT_EQ(all.at("picture.gif").status, "title_only");
}

// A row is extracted again when the file's modification time changes or its extractor_revision
// differs from kExtractorRevision; otherwise stored text is left alone, which the overwrite with
// kept proves. A file that has gone loses its row once a walk completes.
TEST_F(WorkspaceIndex, ReextractsOnlyWhatChangedAndDeletesWhatWent) {
  file("a.txt", "first");
  file("b.txt", "gone soon");
  set_mtime(folder_ / "a.txt", 1000);
  ASSERT_TRUE(refresh());
  // Same size, new time: extracted again.
  file("a.txt", "again");
  set_mtime(folder_ / "a.txt", 2000);
  fs::remove(folder_ / "b.txt");
  ASSERT_TRUE(refresh());
  EXPECT_THAT(keys(), ElementsAre("a.txt"));
  EXPECT_EQ(rows().at("a.txt").text, "again");
  // An unchanged file whose row has the old revision is extracted again.
  ASSERT_TRUE(pool().execute("UPDATE workspace_file_index SET extractor_revision = 1, content_text = 'old'"));
  ASSERT_TRUE(refresh());
  EXPECT_EQ(rows().at("a.txt").text, "again");
  // The row written by this refresh carries kExtractorRevision, which is 2 here.
  EXPECT_EQ(rows().at("a.txt").revision, 2);
  // Unchanged: left alone.
  ASSERT_TRUE(pool().execute("UPDATE workspace_file_index SET content_text = 'kept'"));
  ASSERT_TRUE(refresh());
  EXPECT_EQ(rows().at("a.txt").text, "kept");
  // A folder with no file at all empties the index.
  fs::remove(folder_ / "a.txt");
  ASSERT_TRUE(refresh());
  EXPECT_TRUE(rows().empty());
}

// One refresh extracts at most 250 new text files: t000 to t249 plus the zip give 251 rows, and
// the next refresh adds the other 50 for 301. The zip gets its title-only row outside that budget.
TEST_F(WorkspaceIndex, BudgetsPerRefresh) {
  for (int i = 0; i < 300; ++i) file(fmt::format("t{:03}.txt", i), "t");
  file("z.zip", "PK");
  ASSERT_TRUE(refresh());
  const auto first = rows();
  EXPECT_EQ(first.size(), 251u);
  EXPECT_TRUE(first.contains("t249.txt"));
  EXPECT_FALSE(first.contains("t250.txt"));
  EXPECT_EQ(first.at("z.zip").status, "title_only");  // no budget for other kinds
  ASSERT_TRUE(refresh());
  EXPECT_EQ(rows().size(), 301u);

  // Assigning folder_ again changes nothing; the whole folder is removed, so the rows from the
  // first half go once the next complete walk finds their files missing.
  folder_ = root_ / "张三";
  fs::remove_all(folder_);
  for (int i = 0; i < 40; ++i) file(fmt::format("a{:02}.pdf", i), "%PDF-1.4 broken");
  for (int i = 0; i < 10; ++i) file(fmt::format("b{}.txt", i), "b");
  file("c-big.txt", std::string(3 * 1024 * 1024, 'c'));
  ASSERT_TRUE(refresh());
  const auto mixed = rows();
  // Only the first 32 PDFs by name get rows, and the broken PDFs spend that budget even though
  // extraction fails. All 10 small text files and the 3 MiB one (title_only) are added too: 32 +
  // 10 + 1 = 43.
  EXPECT_EQ(mixed.size(), 32u + 10u + 1u);
  EXPECT_TRUE(mixed.contains("a31.pdf"));
  EXPECT_FALSE(mixed.contains("a32.pdf"));
  EXPECT_EQ(mixed.at("a00.pdf").status, "unreadable");
  EXPECT_EQ(mixed.at("c-big.txt").status, "title_only");
}

// A walk that stops early deletes no rows, so keep.txt survives after its file is removed. Here
// the walk stops at a folder 13 levels deep, and later at the 10,000-candidate cap. Once a walk
// completes again, the stale row goes.
TEST_F(WorkspaceIndex, IncompleteWalksDeleteNothing) {
  file("keep.txt", "k");
  ASSERT_TRUE(refresh());
  fs::remove(folder_ / "keep.txt");
  std::string deep;
  for (int i = 0; i < 13; ++i) deep += "d/";
  fs::create_directories(folder_ / deep);
  file(deep + "hidden.txt", "h");
  ASSERT_TRUE(refresh());
  EXPECT_THAT(keys(), ElementsAre("keep.txt"));  // not deleted, deep file never indexed
  fs::remove_all(folder_ / "d");
  ASSERT_TRUE(refresh());
  EXPECT_TRUE(rows().empty());

  file("keep.txt", "k");
  ASSERT_TRUE(refresh());
  fs::remove(folder_ / "keep.txt");
  // 10,001 files is one over the cap, so f10000.bin, the last by name, is left out and the walk
  // counts as incomplete.
  for (int i = 0; i <= 10'000; ++i) write_bytes(folder_ / fmt::format("f{:05}.bin", i), "");
  ASSERT_TRUE(refresh());
  const auto after = rows();
  EXPECT_EQ(after.size(), 10'001u);  // 10,000 candidates plus the row that was kept
  EXPECT_TRUE(after.contains("keep.txt"));
  EXPECT_FALSE(after.contains("f10000.bin"));
}

// Four refreshes of the same student run at once on one pool; none may fail, and the table must
// end with exactly one row per file.
TEST_F(WorkspaceIndex, ConcurrentRefreshesOfOneStudent) {
  for (int i = 0; i < 50; ++i) file(fmt::format("n{:02}.md", i), "note");
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      if (!refresh()) ++failures;
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(failures, 0);
  EXPECT_EQ(rows().size(), 50u);
}

// ---- search ----------------------------------------------------------------

TEST(SearchTerms, SplitsAsSpecifiedByExample) {
  using V = std::vector<std::string>;
  // Each word is kept whole, and a word of three or more characters is followed by its
  // three-character and then two-character windows. Some two-character windows are dropped (帮我, 分析
  // and 学生 do not appear), and input made only of dropped words gives no terms.
  EXPECT_EQ(split_search_terms("数学 期末试卷"), (V{"数学", "期末试卷", "期末试", "末试卷", "期末", "末试", "试卷"}));
  EXPECT_EQ(split_search_terms("请帮我分析函数"),
            (V{"请帮我分析函数", "请帮我", "帮我分", "我分析", "分析函", "析函数", "请帮", "我分", "析函", "函数"}));
  EXPECT_EQ(split_search_terms("学生档案"), (V{"学生档案", "学生档", "生档案", "生档", "档案"}));
  // ASCII is lowercased and punctuation splits words. Duplicates are removed, so a a A gives one
  // term, and the list stops at 32 terms.
  EXPECT_EQ(split_search_terms("Hello, World"), (V{"hello", "world"}));
  EXPECT_TRUE(split_search_terms("请，帮我").empty());
  EXPECT_TRUE(split_search_terms("请 怎么办").empty());
  EXPECT_EQ(split_search_terms("a a A"), (V{"a"}));
  std::string many;
  for (int i = 0; i < 40; ++i) many += fmt::format("w{} ", i);
  EXPECT_EQ(split_search_terms(many).size(), 32u);
}

// Runs of white space fold to one blank and both ends are trimmed. Text over 220 characters is cut
// to 220 and gets an ellipsis.
TEST(SearchSnippet, FoldsAndCuts) {
  EXPECT_EQ(compact_snippet("  a\n\n\tb  "), "a b");
  EXPECT_EQ(compact_snippet(" \n "), "");
  const std::string cut = compact_snippet(std::string(300, 'x'));
  EXPECT_EQ(cut, std::string(220, 'x') + "…");
  // 219 x, a blank and yz make 222 characters. The cut at 220 ends on the blank, which stays
  // before the ellipsis.
  EXPECT_EQ(compact_snippet(std::string(219, 'x') + " yz"), std::string(219, 'x') + " …");
  EXPECT_EQ(compact_snippet(std::string(220, 'x')), std::string(220, 'x'));
}

// The second argument is matched as the file name and the third as the body. 函数 in both scores
// 165, adding the unmatched term 图像 lowers the same row to 25, and a body-only hit scores 5
// however often the term repeats. The name match folds ASCII case.
TEST(SearchScore, ExamplesOfTheRules) {
  const auto hit = search_hit_from_row("a\\b.md", "二次函数专题", "讲函数", "t", {"函数"}, "函数");
  EXPECT_EQ(hit.score, 165u);
  EXPECT_EQ(hit.matchReason, "文件名与正文匹配");
  EXPECT_EQ(hit.id, "workspace-file:a\\b.md");
  const auto two = search_hit_from_row("x", "二次函数专题", "讲函数", "t", {"函数", "图像"}, "函数 图像");
  EXPECT_EQ(two.score, 25u);
  const auto repeated = search_hit_from_row("x", "t", "函数 函数 函数 函数 函数", "t", {"函数", "zz"}, "函数 zz");
  EXPECT_EQ(repeated.score, 5u);
  EXPECT_EQ(repeated.matchReason, "正文匹配");
  EXPECT_EQ(search_hit_from_row("x", "Hello World", "", "t", {"hello"}, "hello").matchReason, "文件名匹配");
}

// Hits sort by score, then by location in byte order, which puts 函数笔记.md (165) before the three
// body-only files and 03_考试与错题 before a.txt. A limit of 0 still yields one hit, and 1000 yields
// all four.
TEST_F(WorkspaceIndex, SearchOrdersLimitsAndRestricts) {
  file("02_学习/函数笔记.md", "二次函数 图像");
  file("03_考试与错题/b.txt", "函数");
  file("03_考试与错题/a.txt", "函数");
  file("a.txt", "函数");
  file("notes.md", "nothing here");
  const auto hits = search("函数");
  ASSERT_TRUE(hits) << hits.error();
  std::vector<std::string> order;
  for (const auto& hit : *hits) order.push_back(hit.location);
  EXPECT_THAT(order, ElementsAre("02_学习\\函数笔记.md", "03_考试与错题\\a.txt", "03_考试与错题\\b.txt", "a.txt"));
  EXPECT_EQ((*hits)[0].score, 165u);
  EXPECT_EQ((*hits)[0].snippet, "二次函数 图像");
  EXPECT_EQ(search("函数", 0)->size(), 1u);
  EXPECT_EQ(search("函数", 1000)->size(), 4u);
  // The cut comes first, then the grant filter.
  const auto granted = search("函数", 2, {"03_考试与错题"});
  ASSERT_TRUE(granted);
  // Of the top two hits, only 03_考试与错题\a.txt lies in the granted folder; b.txt would match the
  // grant too, but it was already cut by the limit.
  ASSERT_EQ(granted->size(), 1u);
  EXPECT_EQ((*granted)[0].location, "03_考试与错题\\a.txt");
  // A registered grant with no matching file gives an empty list, while an unregistered name is an
  // error.
  EXPECT_EQ(search("函数", 10, {"05_计划与复盘"})->size(), 0u);
  EXPECT_EQ(search("函数", 10, {"nope"}).error(), "workspace directory grant is not registered");
}

TEST_F(WorkspaceIndex, SearchCaseAndFailures) {
  file("hello world.txt", "");
  file("ÉCOLE.txt", "");
  // An upper-case query finds the lower-case file name.
  EXPECT_EQ(search("HELLO")->size(), 1u);
  EXPECT_EQ(search("école")->size(), 0u);  // the database folds ASCII only
  EXPECT_EQ(search("pdf")->size(), 0u);

  EXPECT_EQ(search("请，帮我", 3, {}, "nobody")->size(), 0u);  // no database access at all
  // Once the query has terms, an unknown student is an error, and a malformed id is refused with
  // its own message.
  EXPECT_EQ(search("函数", 3, {}, "nobody").error(), "搜索对应的学生空间不存在");
  EXPECT_EQ(search("函数", 3, {}, "bad id").error(), "invalid student id");
  // Blank queries and queries over 200 characters share one error. The length is counted in
  // characters, since 200 × 函 is 600 bytes and still passes.
  EXPECT_EQ(search(" \t ").error(), "搜索内容为空或过长");
  std::string q200;
  for (int i = 0; i < 200; ++i) q200 += "函";
  EXPECT_TRUE(search(q200));
  EXPECT_EQ(search(q200 + "函").error(), "搜索内容为空或过长");
  // Without the location file the root cannot be found.
  fs::remove(app_.data_dir / "workspace-location.json");
  EXPECT_EQ(search("函数").error(), "请先设置本地学习空间");
}

// ---- reading ----------------------------------------------------------------

TEST_F(WorkspaceIndex, ReadsTextAndIndexedTextWithDigests) {
  // The byte order mark stays in the returned content and in the digest.
  file("02_学习/笔记.md", "\xEF\xBB\xBFhello");
  file("02_学习/copy.md", "\xEF\xBB\xBFhello");
  file("limit.txt", std::string(2'097'152, 'a'));
  quorvellin::testing::write_pdf(folder_ / "doc.pdf", {{"pdf words"}});

  const auto slash = read("02_学习/笔记.md");
  ASSERT_TRUE(slash) << slash.error();
  EXPECT_EQ(slash->content, "\xEF\xBB\xBFhello");
  EXPECT_EQ(slash->relativePath, "02_学习\\笔记.md");
  EXPECT_EQ(slash->sha256, sha256_hex("\xEF\xBB\xBFhello"));
  EXPECT_EQ(slash->contentRef, "sha256-" + slash->sha256);
  // evidenceId is the first 32 hex digits of a hash over workspace, student, backslash path and
  // content digest. Slash and backslash spellings of one path get the same id, and the same bytes
  // under another name (copy.md) get a different one.
  EXPECT_EQ(slash->evidenceId,
            "workspace-read-" + sha256_hex("w1:s1:02_学习\\笔记.md:" + slash->sha256).substr(0, 32));
  const auto backslash = read("02_学习\\笔记.md");
  ASSERT_TRUE(backslash);
  EXPECT_EQ(backslash->evidenceId, slash->evidenceId);
  const auto copy = read("02_学习/copy.md");
  EXPECT_NE(copy->evidenceId, slash->evidenceId);
  EXPECT_EQ(copy->sha256, slash->sha256);
  // 2,097,152 bytes is the largest readable size; ReadFailuresInTheirOrder refuses one byte more.
  EXPECT_EQ(read("limit.txt")->content.size(), 2'097'152u);

  const auto pdf = read("doc.pdf");
  ASSERT_TRUE(pdf) << pdf.error();
  // A PDF returns its extracted text behind a prefix, while sha256 is still taken over the raw
  // file bytes.
  EXPECT_EQ(pdf->content, "[PDF 正文] pdf words");
  EXPECT_EQ(pdf->sha256, sha256_hex(quorvellin::testing::read_bytes(folder_ / "doc.pdf")));
  EXPECT_EQ(json::to_text(*slash).substr(0, 15), R"({"evidenceId":")");
}

// With grants given, an unknown student is reported only after the path rule and the grant match
// have been checked. With no grants, the unknown student is reported before the path rule. The
// index lookup is case-sensitive (A.md), and a .png is refused by type even though it is not a
// real image.
TEST_F(WorkspaceIndex, ReadFailuresInTheirOrder) {
  file("02_学习/a.md", "a");
  file("03_考试与错题/a.md", "a");
  file("pic.gif", "GIF89a");
  file("blank.png", "not really a png");
  EXPECT_EQ(read_error("03_考试与错题/a.md", {"02_学习"}, "nobody"), "workspace file is outside the granted directories");
  EXPECT_EQ(read_error("notes.md", {"02_学习"}, "nobody"), "workspace file is outside the granted directories");
  EXPECT_EQ(read_error("../x", {"02_学习"}, "nobody"), "资料路径必须是当前学生空间内的普通相对路径");
  EXPECT_EQ(read_error("../x", {}, "nobody"), "读取对应的学生空间不存在");
  EXPECT_EQ(read_error("../x"), "资料路径必须是当前学生空间内的普通相对路径");
  EXPECT_EQ(read_error("02_学习/a.md", {"nope"}), "workspace directory grant is not registered");
  EXPECT_EQ(read_error("02_学习/A.md"), "该资料尚未进入当前学生的本地索引");
  EXPECT_EQ(read_error("pic.gif"), "该资料不是当前可读取的文本类型");
  EXPECT_EQ(read_error("blank.png"), "该资料不是当前可读取的文本类型");
  EXPECT_EQ(read_error("x", {}, "bad id"), "invalid student id");
  EXPECT_EQ(read_error(""), "资料相对路径为空或过长");

  // A change the refresh could not pick up (its budget went to 250 new files).
  file("z.txt", "old");
  set_mtime(folder_ / "z.txt", 1000);
  ASSERT_TRUE(read("z.txt"));
  // The 250 new text files use up the refresh budget before z.txt, so its row still holds the old
  // time, and the changed file is refused.
  for (int i = 0; i < 250; ++i) file(fmt::format("n{:03}.txt", i), "n");
  file("z.txt", "new");
  EXPECT_EQ(read_error("z.txt"), "资料在索引后发生变化，请重新检索后再读取");
  for (int i = 250; i < 500; ++i) file(fmt::format("n{:03}.txt", i), "n");
  // 2,097,153 bytes is one over the read limit, and another 250 new files again hold z.txt back,
  // so the size check is what answers.
  file("z.txt", std::string(2'097'153, 'z'));
  EXPECT_EQ(read_error("z.txt"), "资料不是支持的普通文件或文件过大");

  // A link on the way (the deep folder keeps the walk incomplete, so the row stays).
  std::string deep;
  for (int i = 0; i < 13; ++i) deep += "d/";
  fs::create_directories(folder_ / deep);
  fs::create_directories(scratch_ / "elsewhere");
  write_bytes(scratch_ / "elsewhere/a.md", "a");
  // The real folder moves away and its name becomes a link to another tree, while the index row
  // for 02_学习\a.md stays, so the read reaches the per-segment link check.
  fs::rename(folder_ / "02_学习", scratch_ / "moved");
  fs::create_directory_symlink(scratch_ / "elsewhere", folder_ / "02_学习");
  EXPECT_EQ(read_error("02_学习/a.md"), "不允许通过符号链接读取学习空间资料");
}

// A read for a student whose folder is gone recreates that folder before reporting that the file
// is not indexed.
TEST_F(WorkspaceIndex, ReadingCreatesAMissingStudentFolder) {
  fs::remove_all(folder_);
  EXPECT_EQ(read_error("a.md"), "该资料尚未进入当前学生的本地索引");
  EXPECT_TRUE(fs::is_directory(folder_));
}

}  // namespace
}  // namespace quorvellin::workspace_index
