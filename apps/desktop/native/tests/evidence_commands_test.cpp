// The local imports, audio loading and the dialog imports through the
// dispatcher, with the file dialogs replaced by their validation doubles.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <set>

#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "evidence/import_core.hpp"
#include "evidence/publish.hpp"
#include "evidence/stored_evidence.hpp"
#include "support/evidence_fixture.hpp"

namespace quorvellin::evidence {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using namespace quorvellin::testing;
// Bytes imported as an .mp3 in the audio test. The loader answers them as audio/mpeg with
// extraction "unreadable", so nothing after the header has to decode as sound.
const std::string kMp3 = "ID3\x03\x01 voice message";
// With this, the two 60 MiB files below add up to 120 MiB, over the 100 MiB per-call total.
constexpr std::uint64_t kMiB = 1024 * 1024;

// A sparse file: `head`, then zero bytes up to `size`.
void sparse_file(const fs::path& path, const std::string& head, std::uint64_t size) {
  // Any existing file at `path` is written first and then grown, so only `head` tells two such
  // files apart by content.
  write_bytes(path, head);
  // truncate grows the file with a hole, so a size at a byte limit costs no disk. An ASSERT in a
  // void helper returns only from the helper, and the calling test goes on.
  ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(size)), 0);
}

// Adds request builders and a dialog answer setter to the evidence fixture. Every test below sends
// commands through the fixture's `ok` and `error` and checks either the answer or the message.
class EvidenceCommands : public quorvellin::testing::EvidenceFixture {
 protected:
  // Workspace w1 and student s1 are the ones the tests treat as existing; s3 is used as one that
  // does not. `at` becomes importedAt.
  json local_request(const std::vector<std::string>& paths, const std::string& at = "t1") {
    return {{"workspaceId", "w1"}, {"studentId", "s1"}, {"importedAt", at}, {"paths", paths}};
  }
  json batch(const std::vector<std::string>& paths) { return ok("import_local_evidence_batch", local_request(paths)); }
  // A small file in the scratch folder; answers its path.
  std::string file(const std::string& name, const std::string& bytes) {
    write_bytes(scratch_ / "src" / name, bytes);
    return (scratch_ / "src" / name).string();
  }
  // Carries no paths, so the commands given this scope take their file from the dialog set by
  // `dialog`.
  static json scope(const std::string& student = "s1", const std::string& at = "t1") {
    return {{"workspaceId", "w1"}, {"studentId", student}, {"importedAt", at}};
  }
  // Overwrites the variable, so each call replaces the answer the next dialog gets. The answer
  // "cancel" makes the commands answer empty or null.
  void dialog(const char* variable, const std::string& answer) { ::setenv(variable, answer.c_str(), 1); }
};

std::vector<std::string> messages(const json& failures) {
  std::vector<std::string> out;
  // get<std::string> throws if a failure lacks either field. Joining name and message lets
  // ElementsAre check order and both parts at once.
  for (const auto& f : failures) out.push_back(f["displayName"].get<std::string>() + ": " + f["message"].get<std::string>());
  return out;
}

// ---- import_local_evidence_batch -----------------------------------------------

TEST_F(EvidenceCommands, BatchRecordsEachFailureByPosition) {
  std::vector<std::string> paths;
  for (int i = 0; i < 12; ++i) paths.push_back(file("n" + std::to_string(i) + ".txt", "note " + std::to_string(i)));
  // Trace: indices 2, 4 and 9 are replaced, and 10 and 11 are past the ten-file cap. That leaves
  // 0, 1, 3, 5, 6, 7 and 8 imported, which is 7. Failures are listed by position.
  paths[2] = (scratch_ / "src" / "missing.txt").string();
  fs::create_directories(scratch_ / "src" / "folder");
  paths[9] = (scratch_ / "src" / "folder").string();
  paths[11] = (scratch_ / "src" / "also-missing.txt").string();
  paths[4] = file("gbk.txt", "\xD6\xD0\xCE\xC4");
  fs::remove_all(student_folder());

  const json answer = batch(paths);
  EXPECT_EQ(answer["imported"].size(), 7u);
  // also-missing.txt gets the count message rather than the missing-file one, so the ten-file cap
  // is applied by position before the file is looked at.
  EXPECT_THAT(messages(answer["failures"]),
              ::testing::ElementsAre("missing.txt: 文件不存在或没有读取权限", "gbk.txt: 文字文件必须使用 UTF-8 编码",
                                     "folder: 暂不支持拖入文件夹，请直接选择其中的文件",
                                     "n10.txt: 一次最多导入 10 个文件", "also-missing.txt: 一次最多导入 10 个文件"));
  // rfind at position 0 is a prefix test on the stored path.
  EXPECT_EQ(answer["imported"][0]["storedRelativePath"].get<std::string>().rfind("00_收件箱/导入资料/", 0), 0u);
  EXPECT_TRUE(fs::is_directory(student_folder() / "08_选科与未来"));

  // Names that are not plain names.
  const json odd = batch({"", "/", (scratch_ / "src" / "..").string(), (scratch_ / "src" / "folder/").string(),
                          (scratch_ / "src" / "bad-\xff.txt").string()});
  // Empty, "/" and ".." have no usable name, so they show as 无法识别的资料. "folder/" is named by its
  // last real part. The invalid-UTF-8 name was never created, so it fails as missing, under the
  // unrecognised label.
  EXPECT_THAT(messages(odd["failures"]),
              ::testing::ElementsAre("无法识别的资料: 文件不存在或没有读取权限",
                                     "无法识别的资料: 暂不支持拖入文件夹，请直接选择其中的文件",
                                     "无法识别的资料: 暂不支持拖入文件夹，请直接选择其中的文件",
                                     "folder: 暂不支持拖入文件夹，请直接选择其中的文件",
                                     "无法识别的资料: 文件不存在或没有读取权限"));
}

TEST_F(EvidenceCommands, BatchTotalCountsOnlyImportedBytes) {
  std::vector<std::string> paths;
  for (int i = 0; i < 6; ++i) {
    const fs::path path = scratch_ / "src" / ("big" + std::to_string(i) + ".docx");
    // Each file is exactly at the per-file limit, which over.docx one byte larger proves. The
    // differing heads keep the six contents distinct, so none is merged with another.
    sparse_file(path, "PK" + std::to_string(i), kMaxEvidenceBytes);
    paths.push_back(path.string());
  }
  // Trace: five files at 20 MiB fill the 100 MiB cap exactly, so big5 is refused. bad.txt is
  // refused earlier and adds nothing to the total.
  paths.insert(paths.begin() + 1, file("bad.txt", "\xff"));  // refused by the core: not counted
  const json answer = batch(paths);
  EXPECT_EQ(answer["imported"].size(), 5u);
  EXPECT_THAT(messages(answer["failures"]),
              ::testing::ElementsAre("bad.txt: 文字文件必须使用 UTF-8 编码", "big5.docx: 本次已达到 100 MiB 导入上限"));

  const fs::path empty = scratch_ / "src" / "empty.txt";
  write_bytes(empty, "");
  sparse_file(scratch_ / "src" / "over.docx", "PK", kMaxEvidenceBytes + 1);
  const std::string same = file("same.md", "# same");
  // The empty file fails the same size rule as the oversized one, since the lower bound is 1 byte.
  // One path given twice is not a failure: both entries resolve to one evidence id.
  const json sizes = batch({empty.string(), (scratch_ / "src" / "over.docx").string(), same, same});
  EXPECT_THAT(messages(sizes["failures"]), ::testing::ElementsAre("empty.txt: 单个资料必须在 20 MiB 以内",
                                                                  "over.docx: 单个资料必须在 20 MiB 以内"));
  ASSERT_EQ(sizes["imported"].size(), 2u);
  EXPECT_EQ(sizes["imported"][0]["evidence"]["id"], sizes["imported"][1]["evidence"]["id"]);
}

TEST_F(EvidenceCommands, BatchDialogAndWholeCallFailures) {
  forget_root();
  // Without paths the batch opens the files dialog even before a root is set. The cancel answer
  // yields two empty lists rather than the missing-root error.
  dialog("QUORVELLIN_TEST_FILES_DIALOG", "cancel");
  EXPECT_EQ(ok("import_local_evidence_batch", {{"workspaceId", "w1"}, {"studentId", "s1"}, {"importedAt", "t"}}),
            (json{{"imported", json::array()}, {"failures", json::array()}}));
  EXPECT_EQ(dialog_log(),
            "{\"title\":\"选择要交给澄栎的资料\",\"filters\":[{\"name\":\"支持的资料\",\"extensions\":[\"jpg\",\"jpeg\","
            "\"png\",\"webp\",\"gif\",\"txt\",\"md\",\"log\",\"json\",\"csv\",\"tsv\",\"pdf\",\"docx\",\"pptx\",\"xlsx\","
            "\"wav\",\"mp3\",\"m4a\",\"aac\"]}],\"multiple\":true}\n");
  EXPECT_EQ(error("import_local_evidence_batch", local_request({"/x"})), "请先设置本地学习空间，再导入资料");
  configure_root(root_);

  // URLs of the dialog: a file: URL is its path; any other is left out.
  const std::string a = file("a b.txt", "甲");
  // The three answer lines are a file: URL whose %20 becomes a space, an https URL that is
  // dropped, and a plain path.
  dialog("QUORVELLIN_TEST_FILES_DIALOG", "file://" + (scratch_ / "src").string() + "/a%20b.txt\nhttps://example.com/x.txt\n" +
                                             file("c.md", "丙"));
  // A three-element array is accepted as positional workspace, student and import time.
  const json picked = ok("import_local_evidence_batch", {"w1", "s1", "t"});
  EXPECT_EQ(picked["imported"].size(), 2u);
  EXPECT_EQ(picked["failures"].size(), 0u);
  // With the same dialog answer, the single-call command fails whole on the https line instead of
  // skipping it.
  EXPECT_EQ(error("import_local_evidence", {"w1", "s1", "t"}), "URL is not a valid path");

  // importedAt must be 1 to 64 characters: empty and 65 fail, and 64 passes.
  EXPECT_EQ(error("import_local_evidence_batch", local_request({a}, "")), "资料导入时间无效");
  EXPECT_EQ(error("import_local_evidence_batch", local_request({a}, std::string(65, 'x'))), "资料导入时间无效");
  EXPECT_EQ(ok("import_local_evidence_batch", local_request({a}, std::string(64, 'x')))["imported"].size(), 1u);
  json other = local_request({a});
  other["studentId"] = "s3";
  EXPECT_EQ(error("import_local_evidence_batch", other), "资料导入对应的学生空间不存在");
  other["studentId"] = "bad id";
  // A malformed id fails an id-format check, while the well-formed s3 fails on the missing student
  // folder.
  EXPECT_EQ(error("import_local_evidence_batch", other), "invalid student id");
  other = local_request({a});
  other["paths"] = nullptr;
  // An explicit null is a type error for the whole call, unlike an absent key, which opens the
  // dialog.
  EXPECT_THAT(error("import_local_evidence_batch", other), HasSubstr("invalid type: null, expected a sequence"));
}

// ---- import_local_evidence -----------------------------------------------------

TEST_F(EvidenceCommands, LocalImportFailsWholeBeforeTheWorkspace) {
  forget_root();
  std::vector<std::string> eleven(11, "/nowhere");
  EXPECT_EQ(error("import_local_evidence", local_request(eleven)), "一次最多导入 10 个文件");
  const std::string missing = (scratch_ / "missing-\xff.pdf").string();
  EXPECT_EQ(error("import_local_evidence", local_request({missing})),
            "无法读取资料：" + (scratch_ / "missing-\uFFFD.pdf").string());
  EXPECT_EQ(error("import_local_evidence", local_request({(scratch_ / "src").string(), file("a.txt", "x")})),
            "暂不支持拖入文件夹，请直接选择其中的文件");
  sparse_file(scratch_ / "src" / "a.docx", "PK", 60 * kMiB);
  sparse_file(scratch_ / "src" / "b.docx", "PK", 60 * kMiB);
  // 60 + 60 = 120 MiB passes each per-file check but breaks the 100 MiB total.
  EXPECT_EQ(error("import_local_evidence", local_request({(scratch_ / "src" / "a.docx").string(),
                                                          (scratch_ / "src" / "b.docx").string()})),
            "一次导入的资料总大小不能超过 100 MiB");
  EXPECT_EQ(error("import_local_evidence", local_request({file("a.txt", "x")})), "请先设置本地学习空间，再导入资料");
  configure_root(root_);
  dialog("QUORVELLIN_TEST_FILES_DIALOG", "cancel");
  EXPECT_EQ(ok("import_local_evidence", {"w1", "s1", "t"}), json::array());

  sparse_file(scratch_ / "src" / "big.pdf", "%PDF-1.7", 30 * kMiB);
  EXPECT_EQ(error("import_local_evidence", local_request({(scratch_ / "src" / "big.pdf").string()})),
            "单个资料必须在 20 MiB 以内");
  const std::string first = file("first.md", "# 第一");
  // Files are handled in order; the refused .exe fails the call, but it does not undo first.md,
  // which was already stored.
  EXPECT_EQ(error("import_local_evidence", local_request({first, file("a.exe", "MZ")})),
            "当前支持图片、文字、PDF、Word、PPT、Excel 和常见音频文件");
  EXPECT_EQ(row_count(), 1);  // the first file stays imported

  // Re-importing first.md is not refused, and the image answer carries its original bytes as
  // base64.
  const json both = ok("import_local_evidence", local_request({first, file("p.png", kPng)}));
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[1]["evidence"]["kind"], "image");
  EXPECT_EQ(both[1]["dataBase64"], base64_encode(kPng));
}

TEST_F(EvidenceCommands, OneContentUnderBothLabelsIsTwoFilesAndOneRow) {
  const std::string text = "同一份资料";
  ok("import_remote_evidence", {{"workspaceId", "w1"}, {"studentId", "s1"}, {"importedAt", "t"},
                                {"displayName", "x.txt"}, {"dataBase64", base64_encode(text)}});
  const json local = ok("import_local_evidence", local_request({file("x.txt", text)}));
  // Stored names are the content's SHA-256 plus extension, one inbox per import route. Each route
  // keeps its own copy while the database keeps one row.
  EXPECT_EQ(local[0]["storedRelativePath"], "00_收件箱/导入资料/" + sha256_hex(text) + ".txt");
  EXPECT_TRUE(fs::exists(inbox("微信资料") / (sha256_hex(text) + ".txt")));
  EXPECT_TRUE(fs::exists(inbox("导入资料") / (sha256_hex(text) + ".txt")));
  EXPECT_EQ(row_count(), 1);
}

// ---- load_imported_audio_evidence ---------------------------------------------

TEST_F(EvidenceCommands, AudioComesBackOnlyWhenIntact) {
  const json imported = ok("import_local_evidence", local_request({file("语音.mp3", kMp3)}))[0];
  // Same bytes at t2: the member comparison below shows the record still carries the first
  // import's name and t1.
  ok("import_local_evidence", local_request({file("later.mp3", kMp3)}, "t2"));
  const std::string id = imported["evidence"]["id"];
  const json request = {{"workspaceId", "w1"}, {"studentId", "s1"}, {"evidenceId", id}};
  json loaded = ok("load_imported_audio_evidence", request);
  EXPECT_EQ(loaded["evidence"], imported["evidence"]);
  EXPECT_EQ(loaded["mediaType"], "audio/mpeg");
  EXPECT_EQ(*base64_decode(loaded["dataBase64"].get<std::string>()), kMp3);
  EXPECT_TRUE(loaded["extractedText"].is_null());
  EXPECT_EQ(loaded["extractionStatus"], "unreadable");
  for (const char* member : {"sha256", "byteLength", "importedAt", "storedRelativePath"}) {
    EXPECT_EQ(loaded[member], imported[member]) << member;
  }

  const auto refuse = [&](json r) { return error("load_imported_audio_evidence", r); };
  json other = request;
  other["studentId"] = "s2";
  // Student s2 has no such record, while a workspace id with a space is reported as a missing
  // student space instead.
  EXPECT_EQ(refuse(other), "原始音频记录不存在，请重新导入该文件");
  other["workspaceId"] = "w 1";
  EXPECT_EQ(refuse(other), "音频对应的学生空间不存在");
  other = request;
  other["evidenceId"] = std::string(129, 'e');
  EXPECT_EQ(refuse(other), "invalid evidence id");
  // A text evidence id is well formed and found, and is refused only for its kind.
  other["evidenceId"] = ok("import_local_evidence", local_request({file("x.txt", "文字")}))[0]["evidence"]["id"];
  EXPECT_EQ(refuse(other), "该资料不是可恢复的音频文件");

  const fs::path stored = student_folder() / imported["storedRelativePath"].get<std::string>();
  // Both a longer file and one of equal length with its last byte changed fail, so the check
  // compares content, not size alone.
  write_bytes(stored, kMp3 + "!");
  EXPECT_EQ(refuse(request), "原始音频完整性校验失败，请重新导入");
  std::string changed = kMp3;
  changed.back() = '?';
  write_bytes(stored, changed);
  EXPECT_EQ(refuse(request), "原始音频完整性校验失败，请重新导入");
  fs::remove(stored);
  EXPECT_EQ(refuse(request), "原始音频文件已移动或丢失，请重新导入");

  // A record pointing out of the student's folder.
  write_bytes(stored, kMp3);
  write_bytes(root_ / "李四" / "leak.mp3", kMp3);
  for (const std::string& path : {std::string("../李四/leak.mp3"), (root_ / "李四" / "leak.mp3").string()}) {
    // Both a relative escape and an absolute path are refused even though the target holds the
    // right bytes.
    must(pool().execute("UPDATE evidence_imports SET stored_rel_path = ? WHERE id = ?", path, id));
    EXPECT_EQ(refuse(request), "音频恢复路径超出当前学生空间") << path;
  }
  fs::remove_all(student_folder());
  EXPECT_EQ(refuse(request), "学习空间当前不可用，请重新选择位置");
  // Loading does not rebuild a missing student folder, unlike the imports.
  EXPECT_FALSE(fs::exists(student_folder()));
  forget_root();
  // With no root set, this message comes before the "?" ids are validated.
  EXPECT_EQ(refuse({{"workspaceId", "?"}, {"studentId", "?"}, {"evidenceId", "?"}}),
            "请先设置本地学习空间，再恢复音频任务");
}

// ---- import_text_evidence and import_image_evidence ------------------------------

TEST_F(EvidenceCommands, TextImportThroughTheDialog) {
  forget_root();
  dialog("QUORVELLIN_TEST_FILE_DIALOG", "cancel");
  EXPECT_TRUE(ok("import_text_evidence", scope()).is_null());
  EXPECT_EQ(dialog_log(),
            "{\"title\":\"选择本地文字资料\",\"filters\":[{\"name\":\"文字资料\",\"extensions\":[\"txt\",\"md\"]}],"
            "\"multiple\":false}\n");
  EXPECT_FALSE(fs::exists(root_ / "张三"));
  dialog("QUORVELLIN_TEST_FILE_DIALOG", file("a.txt", "x"));
  EXPECT_EQ(error("import_text_evidence", scope()), "请先设置本地学习空间，再导入资料");
  configure_root(root_);

  // The expected answer drops the BOM from the text but keeps CRLF. sha256 and byteLength cover
  // the raw bytes, BOM included.
  const std::string bom = "\xEF\xBB\xBF第一行\r\n";
  dialog("QUORVELLIN_TEST_FILE_DIALOG", file("NOTES.TXT", bom));
  const json answer = ok("import_text_evidence", scope());
  const std::string digest = sha256_hex(bom);
  EXPECT_EQ(answer, (json{{"evidence",
                           {{"id", evidence_id("w1", "s1", digest)}, {"displayName", "NOTES.TXT"}, {"kind", "document"},
                            {"immutable", true}, {"contentRef", "sha256-" + digest}}},
                          {"text", "第一行\r\n"}, {"sha256", digest}, {"byteLength", bom.size()}, {"importedAt", "t1"}}));
  // The stored name uses a lowercase .txt although the picked file is NOTES.TXT.
  EXPECT_EQ(read_bytes(inbox() / (digest + ".txt")), bom);
  EXPECT_EQ(*must(pool().fetch_one("SELECT media_type || ' ' || stored_rel_path FROM evidence_imports"))
                 .get<std::string>(0),
            "text/plain 00_收件箱/导入资料/" + digest + ".txt");

  struct Case {
    std::string name, bytes, expected;
  };
  const std::string size = "text evidence must be between 1 byte and 64 KiB";
  // NUL bytes are valid UTF-8, so the BOM-less UTF-16 passes decoding and fails as unusable. The
  // blank case includes U+3000 as whitespace. std::filesystem gives ".txt" no extension, so it is
  // refused with "noext".
  const Case cases[] = {
      {"gbk.txt", "\xD6\xD0\xCE\xC4", "selected evidence must be valid UTF-8 text"},
      {"utf16.txt", "\xFF\xFEh\0i\0", "selected evidence must be valid UTF-8 text"},
      {"utf16-nobom.txt", std::string("h\0i\0", 4), "selected evidence does not contain usable text"},
      {"blank.md", " \t\r\n\u3000", "selected evidence does not contain usable text"},
      {"empty.txt", "", size},
      {"long.markdown", "x", "only UTF-8 .txt and .md files are supported"},
      {".txt", "x", "only UTF-8 .txt and .md files are supported"},
      {"noext", "x", "only UTF-8 .txt and .md files are supported"},
  };
  for (const Case& c : cases) {
    dialog("QUORVELLIN_TEST_FILE_DIALOG", file(c.name, c.bytes));
    EXPECT_EQ(error("import_text_evidence", scope()), c.expected) << c.name;
  }
  std::string max(kMaxTextEvidenceBytes, ' ');
  // A leading '#' keeps the all-space content from counting as blank, so only its size is tested.
  max[0] = '#';
  write_bytes(scratch_ / "src" / "max.md", max);
  dialog("QUORVELLIN_TEST_FILE_DIALOG", (scratch_ / "src" / "max.md").string());
  EXPECT_EQ(ok("import_text_evidence", scope())["byteLength"], kMaxTextEvidenceBytes);
  // The dialog still answers max.md, so this re-reads the file one byte over the limit.
  write_bytes(scratch_ / "src" / "max.md", max + " ");
  EXPECT_EQ(error("import_text_evidence", scope()), size);
  // A /proc file reports size 0 and streams on: read up to the limit only.
  if (fs::exists("/proc/self/smaps")) {
    fs::create_symlink("/proc/self/smaps", scratch_ / "src" / "stream.txt");
    dialog("QUORVELLIN_TEST_FILE_DIALOG", (scratch_ / "src" / "stream.txt").string());
    EXPECT_EQ(error("import_text_evidence", scope()), size);
  }
  // The symlink is followed and the target's type checked, so /dev/zero and the fifo below are
  // refused without being read to the end.
  fs::create_symlink("/dev/zero", scratch_ / "src" / "zero.txt");
  dialog("QUORVELLIN_TEST_FILE_DIALOG", (scratch_ / "src" / "zero.txt").string());
  EXPECT_EQ(error("import_text_evidence", scope()), "selected evidence is not a regular file");
  ASSERT_EQ(::mkfifo((scratch_ / "src" / "pipe.txt").c_str(), 0600), 0);
  dialog("QUORVELLIN_TEST_FILE_DIALOG", (scratch_ / "src" / "pipe.txt").string());
  EXPECT_EQ(error("import_text_evidence", scope()), "selected evidence is not a regular file");
  dialog("QUORVELLIN_TEST_FILE_DIALOG", "https://example.com/a.txt");
  EXPECT_EQ(error("import_text_evidence", scope()), "URL is not a valid path");

  // The request is tested only after the dialog and the folder tree.
  fs::remove_all(student_folder());
  dialog("QUORVELLIN_TEST_FILE_DIALOG", file("ok.md", "# ok"));
  EXPECT_EQ(error("import_text_evidence", scope("s1", std::string(65, 'x'))), "invalid import timestamp");
  // The folder tree is rebuilt even though the call then fails on the timestamp.
  EXPECT_TRUE(fs::is_directory(student_folder() / "00_收件箱"));
  EXPECT_EQ(error("import_text_evidence", scope("s3")), "资料导入对应的学生空间不存在");

  // A hand-edited stored copy is never overwritten.
  write_bytes(inbox() / (digest + ".txt"), "edited");
  // Same bytes give the same digest and name, so the edited stored copy is compared instead of
  // replaced.
  dialog("QUORVELLIN_TEST_FILE_DIALOG", (scratch_ / "src" / "NOTES.TXT").string());
  EXPECT_EQ(error("import_text_evidence", scope()), "stored evidence checksum mismatch");
}

TEST_F(EvidenceCommands, ImageImportThroughTheDialog) {
  dialog("QUORVELLIN_TEST_FILE_DIALOG", "cancel");
  EXPECT_TRUE(ok("import_image_evidence", scope()).is_null());
  EXPECT_EQ(dialog_log(),
            "{\"title\":\"选择本地题目或试卷图片\",\"filters\":[{\"name\":\"图片\",\"extensions\":[\"jpg\",\"jpeg\","
            "\"png\",\"webp\",\"gif\"]}],\"multiple\":false}\n");

  // PNG bytes under a .jpg name are typed by content. Both mediaType and the stored extension come
  // out as png.
  dialog("QUORVELLIN_TEST_FILE_DIALOG", file("scan.jpg", kPng));
  const json png = ok("import_image_evidence", scope());
  EXPECT_EQ(png["mediaType"], "image/png");
  EXPECT_EQ(png["evidence"]["kind"], "image");
  EXPECT_EQ(png["dataBase64"], base64_encode(kPng));
  EXPECT_EQ(read_bytes(inbox() / (sha256_hex(kPng) + ".png")), kPng);

  std::set<std::string> ids;
  // One JPEG content under three names and cases gives one id and one stored .jpg. That makes two
  // rows in all, with the PNG.
  for (const char* name : {"a.jpeg", "b.JPG", "c.jpg"}) {
    dialog("QUORVELLIN_TEST_FILE_DIALOG", "file://" + file(name, kJpeg));
    ids.insert(ok("import_image_evidence", scope())["evidence"]["id"].get<std::string>());
  }
  EXPECT_EQ(ids.size(), 1u);
  EXPECT_TRUE(fs::exists(inbox() / (sha256_hex(kJpeg) + ".jpg")));
  EXPECT_EQ(row_count(), 2);

  const std::string size = "image evidence must be between 1 byte and 8 MiB";
  std::string big = kJpeg;
  // Padding keeps the JPEG head, so only the size decides: exactly kMaxImageEvidenceBytes passes
  // and one more byte fails.
  big.resize(kMaxImageEvidenceBytes, 'x');
  dialog("QUORVELLIN_TEST_FILE_DIALOG", file("max.jpg", big));
  EXPECT_EQ(ok("import_image_evidence", scope())["byteLength"], kMaxImageEvidenceBytes);
  dialog("QUORVELLIN_TEST_FILE_DIALOG", file("over.jpg", big + "x"));
  EXPECT_EQ(error("import_image_evidence", scope()), size);
  dialog("QUORVELLIN_TEST_FILE_DIALOG", file("empty.png", ""));
  EXPECT_EQ(error("import_image_evidence", scope()), size);
  // Each loop rewrites not-image.png; the .png name does not help content that is not one of the
  // four formats.
  for (const std::string& bytes : {std::string("%PDF-1.7"), std::string("BM bitmap"), std::string("RIFF\0\0\0\0WAVEfmt ", 16)}) {
    dialog("QUORVELLIN_TEST_FILE_DIALOG", file("not-image.png", bytes));
    EXPECT_EQ(error("import_image_evidence", scope()), "only genuine JPEG, PNG, WebP and GIF images are supported");
  }
  forget_root();
  // Image imports have their own missing-root and missing-student messages, separate from the text
  // ones.
  EXPECT_EQ(error("import_image_evidence", scope()), "请先设置本地学习空间，再导入图片");
  configure_root(root_);
  EXPECT_EQ(error("import_image_evidence", scope("s3")), "图片导入对应的学生空间不存在");
}

}  // namespace
}  // namespace quorvellin::evidence
