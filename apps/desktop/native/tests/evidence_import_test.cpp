// Type detection, name cleaning, and the import core through the remote
// import: what is stored, recorded and answered, and how it is refused.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <set>
#include <thread>

#include "core/base64.hpp"
#include "core/helpers.hpp"
#include "core/unicode.hpp"
#include "evidence/image_type.hpp"
#include "evidence/import_core.hpp"
#include "evidence/publish.hpp"
#include "support/evidence_fixture.hpp"

namespace quorvellin::evidence {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using ::testing::HasSubstr;
using namespace std::string_literals;
using namespace quorvellin::testing;

// ---- detection ---------------------------------------------------------------

TEST(ImportTypeDetection, FollowsTheTable) {
  struct Case {
    std::string name, content, expected;  // "kind media ext" or the failure text
  };
  // Refusal for a name whose extension is not in the table, and also for a name with an image
  // extension whose bytes carry no image signature, as "photo.png" holding plain text shows.
  const std::string unsupported = "当前支持图片、文字、PDF、Word、PPT、Excel 和常见音频文件";
  // Refusal for a known non-text extension whose bytes lack that format's signature, such as
  // "%PDF1.7" without the hyphen, a lone "%PDF", or an AAC header of FF F2.
  const std::string mismatch = "资料内容与扩展名不一致";
  // The "s" suffix makes std::string literals that keep their embedded NUL bytes, and "\0\0\0\x18"
  // "ftyp" is split so the hex escape cannot swallow the "f"; an image signature wins over any
  // extension, extensions match regardless of case, a leading dot alone as in ".md" is no
  // extension, a lone BOM counts as usable text, and Office formats need only the "PK" prefix.
  const Case cases[] = {
      {"homework.txt", kPng, "image image/png png"},
      {"Scan.JPEG", kJpeg, "image image/jpeg jpg"},
      {"noextension", kJpeg, "image image/jpeg jpg"},
      {"anim.bin", "GIF87a...", "image image/gif gif"},
      {"x.webp", "RIFF\x10\0\0\0WEBPVP8 "s, "image image/webp webp"},
      {"photo.png", "plain text", unsupported},
      {"notes.TXT", "笔记", "document text/plain txt"},
      {"data.log", "line", "document text/plain log"},
      {"a.json", "{}", "document application/json json"},
      {"a.md", "# 标题", "document text/markdown md"},
      {"a.csv", "a,b", "document text/csv csv"},
      {"a.tsv", "a\tb", "document text/tab-separated-values tsv"},
      {"README", "plain", "资料缺少可识别的扩展名"},
      {".md", "plain", "资料缺少可识别的扩展名"},
      {"archive.tar.gz", "x", unsupported},
      {"name.", "x", unsupported},
      {"page.markdown", "x", unsupported},
      {"blank.txt", " \n\t\u3000 ", "文字文件没有可用内容"},
      {"nul.txt", std::string("a\0b", 3), "文字文件没有可用内容"},
      {"bom.txt", "\xEF\xBB\xBF", "document text/plain txt"},
      {"gbk.txt", "\xD6\xD0\xCE\xC4", "文字文件必须使用 UTF-8 编码"},
      {"paper.pdf", "%PDF-1.7", "document application/pdf pdf"},
      {"paper.pdf", "%PDF1.7", mismatch},
      {"short.PDF", "%PDF", mismatch},
      {"w.docx", "PK", "document application/vnd.openxmlformats-officedocument.wordprocessingml.document docx"},
      {"p.pptx", "PKx", "document application/vnd.openxmlformats-officedocument.presentationml.presentation pptx"},
      {"s.xlsx", "PK\3\4", "document application/vnd.openxmlformats-officedocument.spreadsheetml.sheet xlsx"},
      {"s.xlsx", "P", mismatch},
      {"v.wav", "RIFF\0\0\0\0WAVE"s, "audio audio/wav wav"},
      {"v.mp3", "ID3", "audio audio/mpeg mp3"},
      {"v.mp3", "\xFF\xFB", "audio audio/mpeg mp3"},
      {"v.mp3", std::string("\xFF\0", 2), mismatch},
      {"v.m4a", "\0\0\0\x18" "ftypM4A "s, "audio audio/mp4 m4a"},
      {"v.m4a", "\0\0\0\x18" "ftypM4A"s, mismatch},
      {"v.aac", "\xFF\xF1", "audio audio/aac aac"},
      {"v.aac", "\xFF\xF9", "audio audio/aac aac"},
      {"v.aac", "\xFF\xF2", mismatch},
  };
  for (const Case& c : cases) {
    const auto detected = detect_import_type(c.name, c.content);
    // Success and failure fold into one string so each row compares with a single EXPECT_EQ, and
    // the case name is streamed to tell failing rows apart.
    const std::string got =
        detected ? detected->kind + " " + detected->mediaType + " " + detected->extension : detected.error();
    EXPECT_EQ(got, c.expected) << c.name;
  }
}

TEST(ImportTypeDetection, ImageSignaturesNeedTheirWholeLength) {
  // A prefix one byte short of a signature is no match: two JPEG bytes, five bytes of "GIF87a" and
  // seven PNG bytes all fail, while three JPEG bytes pass.
  EXPECT_FALSE(detect_image_type("\xFF\xD8"));
  EXPECT_FALSE(detect_image_type("GIF87"));
  // A RIFF container is an image only with the WEBP tag, so a WAVE header is left to audio
  // detection.
  EXPECT_FALSE(detect_image_type("RIFF\0\0\0\0WAVE"s));
  EXPECT_FALSE(detect_image_type(std::string("\x89PNG\r\n\x1A", 7)));
  EXPECT_EQ(detect_image_type("\xFF\xD8\xFF")->extension, "jpg");
}

// ---- names -----------------------------------------------------------------

TEST(EvidenceNames, KeepTheLastComponentOfAWindowsPath) {
  struct Case {
    std::string display, expected;
  };
  // Slash and backslash both split components, a single letter before ':' is dropped as a drive
  // while a longer prefix keeps its text with ':' and '?' turned into '_', the extended and device
  // prefixes are stripped, and names left empty or made only of "." and ".." become "导入资料"; "..."
  // alone is refused.
  const Case cases[] = {
      {" C:\\Users\\x\\作业.PDF ", "作业.PDF"},
      {"photos/a.png", "a.png"},
      {"报告:第一版?.txt", "报告_第一版_.txt"},
      {"a:b?.txt", "b_.txt"},
      {"\\\\server\\share\\dir\\x.md", "x.md"},
      {"\\\\server\\share", "导入资料"},
      {"\\\\?\\UNC\\server\\share\\y.md", "y.md"},
      {"\\\\?\\C:\\z.md", "z.md"},
      {"\\\\.\\device\\w.md", "w.md"},
      {"", "导入资料"},
      {"   ", "导入资料"},
      {"docs/..", "导入资料"},
      {"C:\\", "导入资料"},
      {"dir/./", "dir"},
      {".", "导入资料"},
      {"...", "学生名称无法用于创建本地目录"},
      {std::string(196, 'a') + ".txt", std::string(180, 'a')},
  };
  // The last case is 200 characters cut to the first 180, which drops the ".txt" extension
  // entirely.
  for (const Case& c : cases) {
    const auto cleaned = clean_evidence_name(c.display);
    EXPECT_EQ(cleaned ? *cleaned : cleaned.error(), c.expected) << c.display;
  }
  // Cut by characters, not bytes.
  std::string chinese;
  for (int i = 0; i < 200; ++i) chinese += "字";
  // Each "字" is three UTF-8 bytes, so a byte cut at 180 would leave only 60 characters; the result
  // keeps 180 scalar values.
  EXPECT_EQ(unicode::scalar_count(*clean_evidence_name(chinese)), 180u);
}

TEST(EvidenceIds, DependOnWorkspaceStudentAndContentOnly) {
  const std::string digest = sha256_hex("content");
  // The id hashes workspace, student and content digest joined by line feeds and keeps the first
  // 24 hex digits, so neither display name nor import time can change it.
  EXPECT_EQ(evidence_id("w1", "s1", digest), "evidence-" + sha256_hex("w1\ns1\n" + digest).substr(0, 24));
  EXPECT_NE(evidence_id("w1", "s1", digest), evidence_id("w1", "s2", digest));
  EXPECT_EQ(content_ref(digest), "sha256-" + digest);
}

// ---- the core through the remote import ----------------------------------------

class RemoteImport : public EvidenceFixture {
 protected:
  // Builds the object form of the request; the default timestamp is the one the stored row keeps
  // in the replay test.
  json request(const std::string& name, const std::string& content, const std::string& student = "s1",
               const std::string& at = "2025-03-01T08:30:00.000Z") {
    return {{"workspaceId", "w1"}, {"studentId", student}, {"importedAt", at}, {"displayName", name},
            {"dataBase64", base64_encode(content)}};
  }
  json import(const std::string& name, const std::string& content, const std::string& student = "s1",
              const std::string& at = "2025-03-01T08:30:00.000Z") {
    return ok("import_remote_evidence", request(name, content, student, at));
  }
  // Returns the refusal text of a call expected to fail, compared exactly with the user-facing
  // messages.
  std::string refused(json request) { return error("import_remote_evidence", request); }
};

TEST_F(RemoteImport, StoresRecordsExtractsAndAnswersAPdf) {
  quorvellin::testing::write_pdf(scratch_ / "paper.pdf", {{"函数的单调性 练习"}});
  const std::string pdf = read_bytes(scratch_ / "paper.pdf");
  const std::string digest = sha256_hex(pdf);
  // Removing the student folder shows an import recreates the whole folder tree, checked below
  // through 99_归档, not only the inbox it writes to.
  fs::remove_all(student_folder());  // recreated with its whole tree

  // The display name is trimmed and cut to its last Windows path component, keeping its upper-case
  // ".PDF", while the stored path takes the detected lower-case "pdf".
  const json answer = import(" C:\\Users\\x\\作业.PDF ", pdf);
  const std::string id = evidence_id("w1", "s1", digest);
  EXPECT_EQ(answer["evidence"], (json{{"id", id}, {"displayName", "作业.PDF"}, {"kind", "document"},
                                      {"immutable", true}, {"contentRef", "sha256-" + digest}}));
  EXPECT_EQ(answer["mediaType"], "application/pdf") << answer.dump();
  // Documents answer with null dataBase64; images and audio send their bytes back.
  EXPECT_TRUE(answer["dataBase64"].is_null());
  EXPECT_THAT(answer["extractedText"].get<std::string>(), HasSubstr("函数的单调性"));
  EXPECT_EQ(answer["extractionStatus"], "text");
  EXPECT_EQ(answer["sha256"], digest);
  EXPECT_EQ(answer["byteLength"], pdf.size());
  EXPECT_EQ(answer["storedRelativePath"], "00_收件箱/微信资料/" + digest + ".pdf");
  // Members in their fixed order, every one present.
  EXPECT_TRUE(last_text_.starts_with("{\"evidence\":{\"id\":")) << last_text_;
  EXPECT_THAT(last_text_, HasSubstr("\"mediaType\":\"application/pdf\",\"dataBase64\":null,\"extractedText\":"));
  EXPECT_THAT(last_text_, HasSubstr("\"extractionStatus\":\"text\",\"sha256\":"));
  EXPECT_TRUE(fs::is_directory(student_folder() / "99_归档"));
  EXPECT_EQ(read_bytes(inbox("微信资料") / (digest + ".pdf")), pdf);

  // Columns are read by index in SELECT order: 0 id, 3 display name, 6 byte length, 7 stored path.
  const auto row = must(pool().fetch_one(
      "SELECT id, workspace_id, student_id, display_name, media_type, sha256, byte_length, stored_rel_path, "
      "imported_at FROM evidence_imports"));
  EXPECT_EQ(*row.get<std::string>(0), id);
  EXPECT_EQ(*row.get<std::string>(3), "作业.PDF");
  EXPECT_EQ(*row.get<std::int64_t>(6), static_cast<std::int64_t>(pdf.size()));
  EXPECT_EQ(*row.get<std::string>(7), "00_收件箱/微信资料/" + digest + ".pdf");

  // Found by its text right away, and read back.
  const json hits = ok("search_workspace", {{"workspaceId", "w1"}, {"studentId", "s1"}, {"query", "单调性"},
                                            {"limit", 10}, {"allowedDirectories", json::array()}});
  // The extracted text is searchable as soon as the import call returns, with no separate indexing
  // call in between.
  ASSERT_EQ(hits.size(), 1u);
  const json read = ok("read_workspace_file", {{"workspaceId", "w1"}, {"studentId", "s1"},
                                               {"relativePath", hits[0]["location"]},
                                               {"allowedDirectories", json::array()}});
  EXPECT_THAT(read.dump(), HasSubstr("单调性"));
}

TEST_F(RemoteImport, AReplayAnswersThisCallButKeepsTheFirstRow) {
  const std::string text = "错题：二次函数";
  const json first = import("a.txt", text);
  const fs::path stored = inbox("微信资料") / (sha256_hex(text) + ".txt");
  struct stat before {};
  ASSERT_EQ(::stat(stored.c_str(), &before), 0);
  // Same student and bytes, but a new display name and timestamp.
  const json again = import("renamed.txt", text, "s1", "yesterday");
  EXPECT_EQ(again["evidence"]["id"], first["evidence"]["id"]);
  EXPECT_EQ(again["storedRelativePath"], first["storedRelativePath"]);
  EXPECT_EQ(again["evidence"]["displayName"], "renamed.txt");
  // The answer echoes this call's name and time, while the row checked below still holds the first
  // call's "a.txt" and timestamp.
  EXPECT_EQ(again["importedAt"], "yesterday");
  EXPECT_EQ(again["extractedText"], text);
  struct stat after {};
  ASSERT_EQ(::stat(stored.c_str(), &after), 0);
  // An unchanged inode shows the stored file was neither rewritten through a new temporary nor
  // replaced.
  EXPECT_EQ(after.st_ino, before.st_ino);
  EXPECT_EQ(row_count(), 1);
  EXPECT_EQ(*must(pool().fetch_one("SELECT display_name || ' ' || imported_at FROM evidence_imports"))
                 .get<std::string>(0),
            "a.txt 2025-03-01T08:30:00.000Z");

  // Another student: another id, file and row.
  const json other = import("a.txt", text, "s2");
  // The id includes the student, so the same bytes under s2 get their own id, a file in that
  // student's folder and a row.
  EXPECT_NE(other["evidence"]["id"], first["evidence"]["id"]);
  EXPECT_TRUE(fs::exists(inbox("微信资料", "李四") / (sha256_hex(text) + ".txt")));
  EXPECT_EQ(row_count("s2"), 1);
  // No temporary file is left behind.
  for (const auto& entry : fs::directory_iterator(inbox("微信资料"))) {
    EXPECT_FALSE(entry.path().filename().native().starts_with(".")) << entry.path();
  }
}

TEST_F(RemoteImport, ImagesAndAudioCarryTheirContent) {
  const json image = import("photo.jpeg", kJpeg);
  EXPECT_EQ(image["evidence"]["kind"], "image");
  EXPECT_EQ(image["mediaType"], "image/jpeg");
  EXPECT_EQ(image["dataBase64"], base64_encode(kJpeg));
  // A ".jpeg" name is stored under the detected extension "jpg".
  EXPECT_THAT(image["storedRelativePath"].get<std::string>(), ::testing::EndsWith(".jpg"));

  const std::string mp3 = "ID3\x03\x01 voice";
  const json audio = import("voice.mp3", mp3);
  // Detection reports kind "audio", but the evidence answer files audio under "document", with no
  // extracted text and status "title_only".
  EXPECT_EQ(audio["evidence"]["kind"], "document");
  EXPECT_EQ(audio["mediaType"], "audio/mpeg");
  EXPECT_EQ(audio["dataBase64"], base64_encode(mp3));
  EXPECT_TRUE(audio["extractedText"].is_null());
  EXPECT_EQ(audio["extractionStatus"], "title_only");
}

// The refusals follow the steps of the import: size, Base64, timestamp, student space, name, type,
// and last the workspace root.
TEST_F(RemoteImport, RefusesInTheOrderOfItsSteps) {
  const std::string size = "单个资料必须在 20 MiB 以内";
  const std::string not_base64 = "资料内容不是有效的 Base64 数据";
  json bad = request("a.txt", "text");
  bad["dataBase64"] = "";
  // An empty string and a lone "Q" fail the size rule, while "QQ" passes it and fails as Base64,
  // so size is judged before decoding.
  EXPECT_EQ(refused(bad), size);
  bad["dataBase64"] = "Q";
  EXPECT_EQ(refused(bad), size);
  bad["dataBase64"] = "QQ";
  EXPECT_EQ(refused(bad), not_base64);
  // An embedded line feed is refused rather than skipped.
  bad["dataBase64"] = "dGV4\ndA==";
  EXPECT_EQ(refused(bad), not_base64);
  bad["dataBase64"] = "dGV4dB==";  // unused bits set
  EXPECT_EQ(refused(bad), not_base64);
  // A 65-character timestamp already exceeds the bound on importedAt.
  bad = request("a.txt", "text", "s1", std::string(65, 'x'));
  EXPECT_EQ(refused(bad), "invalid import timestamp");
  EXPECT_EQ(refused(request("a.txt", "text", "s3")), "微信资料对应的学生空间不存在");
  bad = request("a.txt", "text");
  // A workspace id containing a space is refused as a missing student space, not as a malformed
  // id.
  bad["workspaceId"] = "w 1";
  EXPECT_EQ(refused(bad), "微信资料对应的学生空间不存在");
  EXPECT_EQ(refused(request("...", "text")), "学生名称无法用于创建本地目录");
  EXPECT_EQ(refused(request("README", "text")), "资料缺少可识别的扩展名");
  // The name is cut to 180 "a" with no extension left, so plain text cannot be typed and is
  // refused.
  EXPECT_EQ(refused(request(std::string(200, 'a') + ".txt", "text")), "资料缺少可识别的扩展名");
  // PNG bytes are typed by their signature, so the same cut name imports and keeps the 180 "a" as
  // its display name.
  EXPECT_EQ(import(std::string(200, 'a') + ".txt", kPng)["evidence"]["displayName"], std::string(180, 'a'));
  // A missing member fails at decoding, naming the field, before any import step runs.
  EXPECT_THAT(error("import_remote_evidence", {{"workspaceId", "w1"}}), HasSubstr("missing field `studentId`"));
  // The array form.
  EXPECT_EQ(ok("import_remote_evidence", {"w1", "s1", "t", "b.md", base64_encode("# b")})["mediaType"],
            "text/markdown");

  // With the configured root removed, the import is refused and does not recreate the root.
  fs::remove_all(root_);
  EXPECT_EQ(refused(request("a.txt", "text")), "学习空间当前不可用，请重新选择位置");
  EXPECT_FALSE(fs::exists(root_));
  // Once no root is configured, the refusal asks for one to be set first.
  forget_root();
  EXPECT_EQ(refused(request("a.txt", "text")), "请先设置本地学习空间，再接收微信资料");
}

TEST_F(RemoteImport, SizeLimitsAreExact) {
  std::string image = kPng;
  // Padding after the signature keeps the type detectable while reaching the exact limit; one byte
  // more is refused.
  image.resize(kMaxImageEvidenceBytes, 'x');
  EXPECT_EQ(import("big.png", image)["byteLength"], kMaxImageEvidenceBytes);
  image.push_back('x');
  EXPECT_EQ(refused(request("big.png", image)), "单张图片必须在 8 MiB 以内");

  std::string document = "PK";
  // The document limit works the same way: kMaxEvidenceBytes passes, one byte more is refused.
  document.resize(kMaxEvidenceBytes, '\0');
  EXPECT_EQ(import("big.docx", document)["byteLength"], kMaxEvidenceBytes);
  document.push_back('\0');
  EXPECT_EQ(refused(request("big.docx", document)), "单个资料必须在 20 MiB 以内");
}

// ---- publishing ------------------------------------------------------------

TEST_F(RemoteImport, NeverTrustsWhatSitsUnderTheDigestName) {
  const std::string text = "原文";
  const std::string name = sha256_hex(text) + ".txt";
  import("a.txt", text);
  // The first import stores the text under its digest name; each case below puts something else at
  // that path.
  const fs::path stored = inbox("微信资料") / name;
  const std::string mismatch = "stored evidence checksum mismatch";

  // Bytes that no longer hash to the digest are refused instead of being trusted as a replay.
  write_bytes(stored, "edited by hand");
  EXPECT_EQ(refused(request("a.txt", text)), mismatch);
  write_bytes(stored, text + "!");  // longer: only one byte past the content is read
  EXPECT_EQ(refused(request("a.txt", text)), mismatch);

  // Not a regular file: never followed, opened or read (a FIFO would block).
  const std::string other = "别的内容";
  const fs::path target = inbox("微信资料") / (sha256_hex(other) + ".txt");
  write_bytes(scratch_ / "outside.txt", other);
  // A symlink to a file holding exactly the expected bytes is still refused, so the check does not
  // follow links.
  fs::create_symlink(scratch_ / "outside.txt", target);
  EXPECT_EQ(refused(request("b.txt", other)), mismatch);
  fs::remove(target);
  // The call returning at all with a FIFO in place shows the path is not opened for reading.
  ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
  EXPECT_EQ(refused(request("b.txt", other)), mismatch);
  fs::remove(target);
  fs::create_directory(target);
  EXPECT_EQ(refused(request("b.txt", other)), mismatch);
  // Refusals add no rows; only the first import's row exists.
  EXPECT_EQ(row_count(), 1);
}

TEST_F(RemoteImport, NeverWritesThroughALinkedInbox) {
  const fs::path elsewhere = scratch_ / "elsewhere";
  fs::create_directories(elsewhere);
  fs::create_directories(student_folder());
  fs::remove_all(student_folder() / "00_收件箱");
  // A symlinked 00_收件箱 pointing outside the student folder is refused, and nothing lands in its
  // target.
  fs::create_directory_symlink(elsewhere, student_folder() / "00_收件箱");
  EXPECT_EQ(refused(request("a.txt", "text")), "目录路径超出学习空间");
  EXPECT_TRUE(fs::is_empty(elsewhere));

  fs::remove(student_folder() / "00_收件箱");
  fs::create_directories(student_folder() / "00_收件箱");
  // The same holds one level deeper, for a linked 微信资料.
  fs::create_directory_symlink(elsewhere, inbox("微信资料"));
  EXPECT_EQ(refused(request("a.txt", "text")), "目录路径超出学习空间");
  EXPECT_TRUE(fs::is_empty(elsewhere));
  // Neither refusal adds a row.
  EXPECT_EQ(row_count(), 0);
}

TEST_F(RemoteImport, ConcurrentImportsOfOneContentBothSucceed) {
  for (int round = 0; round < 5; ++round) {
    // Each round uses a new fill byte, so each round imports new content and adds one row, five in
    // all.
    std::string content = "PK" + std::string(4 << 20, static_cast<char>('a' + round));
    const json req = request("same.docx", content);
    std::vector<std::future<Answer>> calls;
    for (int i = 0; i < 4; ++i) {
      // Four calls share one request captured by reference; it outlives them because every future
      // is joined before the round ends.
      calls.push_back(std::async(std::launch::async, [&] { return call("import_remote_evidence", req); }));
    }
    std::set<std::string> ids;
    for (auto& f : calls) {
      const Answer answer = f.get();
      ASSERT_TRUE(answer.ok) << answer.error;
      ids.insert(answer.value["evidence"]["id"].get<std::string>());
    }
    // Racing calls agree on one id and leave one complete file rather than a partial write.
    EXPECT_EQ(ids.size(), 1u);
    EXPECT_EQ(read_bytes(inbox("微信资料") / (sha256_hex(content) + ".docx")), content);
  }
  EXPECT_EQ(row_count(), 5);
}

}  // namespace
}  // namespace quorvellin::evidence
