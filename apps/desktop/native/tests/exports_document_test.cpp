// The answer document: decoding in both forms, its checks, the XML of the
// main part and the bytes of the DOCX package.
#include <gtest/gtest.h>
#include <zip.h>

#include <string>
#include <vector>

#include "core/record.hpp"
#include "exports/answer_document.hpp"
#include "exports/answer_export.hpp"

using namespace quorvellin;
using exports::ExportAnswerDocument;
using Json = nlohmann::json;

namespace {

// The title has markup characters and outer spaces, callout tones differ only in case, one list
// has blank and missing labels, and the other has an empty heading.
Json document_json() {
  return {{"version", 1},
          {"eyebrow", "数学"},
          {"title", " 分数 & <比较> "},
          {"methodTag", "讲解"},
          {"blocks",
           {{{"type", "paragraph"}, {"text", "第一段\n第二行"}},
            {{"type", "callout"}, {"tone", "notice"}, {"text", "注意"}},
            {{"type", "callout"}, {"tone", "Notice"}, {"text", "提醒"}},
            {{"type", "numbered-list"},
             {"heading", "步骤"},
             {"items", {{{"label", "第一"}, {"text", "通分"}}, {{"label", "  "}, {"text", "比较"}}, {{"text", "约分"}}}}},
            {{"type", "numbered-list"}, {"heading", ""}, {"items", {{{"label", " 前导"}, {"text", "再来"}}}}}}},
          {"sourceCount", 3},
          {"destination", "桌面"},
          {"outcomeLabel", "已完成"}};
}

Result<ExportAnswerDocument> decode(const Json& value) { return json::from_value<ExportAnswerDocument>(value); }

// Collects the text of each preserve-space run, searching on from one past the last match; every
// run is assumed closed.
std::vector<std::string> paragraph_texts(const std::string& xml) {
  std::vector<std::string> texts;
  const std::string open = R"(<w:t xml:space="preserve">)";
  for (auto at = xml.find(open); at != std::string::npos; at = xml.find(open, at + 1)) {
    const auto start = at + open.size();
    texts.push_back(xml.substr(start, xml.find("</w:t>", start) - start));
  }
  return texts;
}

TEST(AnswerDocument, ParagraphsInOrderWithTheirLooks) {
  const auto document = decode(document_json());
  ASSERT_TRUE(document) << document.error();
  const std::string xml = exports::answer_document_xml(*document);
  // The title keeps its spaces with & < > escaped; eyebrow, method tag and count are joined by " ·
  // "; "notice" gives "说明：" and "Notice" "提示："; a blank or missing label leaves "n. text"; an
  // empty heading still yields an empty paragraph; numbering restarts for each list.
  EXPECT_EQ(paragraph_texts(xml),
            (std::vector<std::string>{" 分数 &amp; &lt;比较&gt; ", "数学 · 讲解 · 引用 3 条资料", "第一段\n第二行", "说明：注意",
                                      "提示：提醒", "步骤", "1. 第一：通分", "2. 比较", "3. 约分", "", "1.  前导：再来",
                                      "已完成 · 保存位置：桌面"}));
  // The title run is bold at 36 half-points (18 pt), with 等线 for East Asian text.
  EXPECT_TRUE(xml.starts_with(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:document xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main"><w:body><w:p><w:pPr><w:pStyle w:val="Title"/><w:spacing w:after="160" w:line="360" w:lineRule="auto"/></w:pPr><w:r><w:rPr><w:b/><w:rFonts w:eastAsia="等线"/><w:sz w:val="36"/><w:szCs w:val="36"/></w:rPr><w:t xml:space="preserve">)"));
  // List headings use Heading1, bold at 28 half-points.
  EXPECT_NE(xml.find(R"(<w:p><w:pPr><w:pStyle w:val="Heading1"/><w:spacing w:after="160" w:line="360" w:lineRule="auto"/></w:pPr><w:r><w:rPr><w:b/><w:rFonts w:eastAsia="等线"/><w:sz w:val="28"/><w:szCs w:val="28"/></w:rPr><w:t xml:space="preserve">步骤</w:t>)"),
            std::string::npos);
  // Callout text is not bold and uses 21 half-points.
  EXPECT_NE(xml.find(R"(<w:rPr><w:rFonts w:eastAsia="等线"/><w:sz w:val="21"/><w:szCs w:val="21"/></w:rPr><w:t xml:space="preserve">说明：注意)"),
            std::string::npos);
  // The section closes with an A4 page of 11906 × 16838 twips and one-inch margins of 1440 twips.
  EXPECT_TRUE(xml.ends_with(R"(已完成 · 保存位置：桌面</w:t></w:r></w:p><w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440"/></w:sectPr></w:body></w:document>)"));
}

TEST(AnswerDocument, TextEscapingAndControlCharacters) {
  auto value = document_json();
  value["eyebrow"] = "";
  value["methodTag"] = "";
  value["sourceCount"] = 0;
  // & < ' " are escaped; tab, CR and LF stay; 0x01, 0x1F, 0x0B, 0x0C and the noncharacters U+FFFE
  // and U+FFFF are dropped; 0x7F and U+FFFD stay.
  value["blocks"] = {{{"type", "paragraph"}, {"text", std::string("a&b<c'd'\"e\t\r\n\x01\x1f\x0b\x0c\x7f") + "\uFFFE\uFFFF\uFFFD"}}};
  const std::string xml = exports::answer_document_xml(decode(value).value());
  const auto texts = paragraph_texts(xml);
  // Empty eyebrow and method tag are still joined, leaving the separators side by side.
  EXPECT_EQ(texts[1], " ·  · 引用 0 条资料");
  EXPECT_EQ(texts[2], "a&amp;b&lt;c&apos;d&apos;&quot;e\t\r\n\x7f\uFFFD");
}

TEST(AnswerDocument, DecodesObjectAndArrayForms) {
  const auto object = decode(document_json()).value();
  // The same document with every object as an array of its values.
  const Json as_arrays = Json::array(
      {1, "数学", " 分数 & <比较> ", "讲解",
       {{"paragraph", "第一段\n第二行"}, {"callout", "notice", "注意"}, {"callout", "Notice", "提醒"},
        {"numbered-list", "步骤", {{"第一", "通分"}, {"  ", "比较"}, {nullptr, "约分"}}},
        {"numbered-list", "", Json::array({Json::array({" 前导", "再来"})})}},
       3, "桌面", "已完成"});
  // The array form lists values in member order, with null standing for a missing label.
  const auto arrays = decode(as_arrays);
  ASSERT_TRUE(arrays) << arrays.error();
  // Both forms decode to documents whose compact JSON is identical.
  EXPECT_EQ(json::to_text(*arrays), json::to_text(object));
  EXPECT_TRUE(json::to_text(object).starts_with(
      R"({"version":1,"eyebrow":"数学","title":" 分数 & <比较> ","methodTag":"讲解","blocks":[{"type":"paragraph","text":)"));

  // Replaces the member at a JSON pointer in the fixture and returns "ok" or the decode error.
  const auto with = [](const char* pointer, Json value) {
    Json document = document_json();
    document[Json::json_pointer(pointer)] = std::move(value);
    const auto decoded = decode(document);
    return decoded ? std::string("ok") : decoded.error();
  };
  // Members may come in any order, and unknown ones are ignored.
  EXPECT_EQ(with("/blocks/0", {{"text", "t"}, {"type", "paragraph"}, {"extra", 1}}), "ok");
  // Block type names match case-sensitively.
  EXPECT_EQ(with("/blocks/0", {{"type", "Paragraph"}, {"text", "t"}}),
            "unknown variant `Paragraph`, expected one of `paragraph`, `callout`, `numbered-list`");
  EXPECT_EQ(with("/blocks/0", {{"text", "t"}}), "missing field `type`");
  EXPECT_EQ(with("/blocks/0", {{"type", "callout"}, {"text", "t"}}), "missing field `tone`");
  // A paragraph in array form takes exactly two elements; a third is refused.
  EXPECT_EQ(with("/blocks/0", {"paragraph", "t", "u"}), "invalid length 2, expected fewer elements in array");
  EXPECT_EQ(with("/blocks/3/items/0", Json::array({"只有一个"})),
            "invalid length 1, expected struct ExportAnswerDocumentItem with 2 elements");
  EXPECT_EQ(with("/blocks/3/items/0", {{"label", nullptr}, {"text", "通分"}}), "ok");
  // Version must be a JSON integer, so 1.0 fails; -1 fails for sourceCount while 4294967295, the
  // largest u32, passes.
  EXPECT_EQ(with("/version", 1.0), "invalid type: floating point `1.0`, expected u32");
  EXPECT_EQ(with("/sourceCount", -1), "invalid value: integer `-1`, expected u32");
  EXPECT_EQ(with("/sourceCount", 4294967295u), "ok");
}

TEST(AnswerDocument, ChecksInOrder) {
  const auto check = [](const Json& value) {
    const auto status = exports::check_answer_document(decode(value).value());
    return status ? std::string("ok") : status.error();
  };
  Json value = document_json();
  value["version"] = 2;
  value["title"] = "";
  // Version is checked before the title, so version 2 with an empty title reports the version.
  EXPECT_EQ(check(value), "暂不支持这个成果文档版本");
  value["version"] = 1;
  EXPECT_EQ(check(value), "成果标题无效");
  // 199 "a" plus one emoji is 200 characters in 203 bytes and passes, so the title limit counts
  // characters.
  value["title"] = std::string(199, 'a') + "😀";
  EXPECT_EQ(check(value), "ok");
  // A space plus 200 "a" fails though it trims to 200, so length counts the untrimmed title; the
  // title is also checked before the blocks emptied here.
  value["title"] = " " + std::string(200, 'a');
  value["blocks"] = Json::array();
  EXPECT_EQ(check(value), "成果标题无效");
  // An ideographic space plus a space trims to nothing.
  value["title"] = "\u3000 ";
  EXPECT_EQ(check(value), "成果标题无效");
  value["title"] = "标题";
  EXPECT_EQ(check(value), "成果正文为空或过长");
  // 101 blocks fail and 100 pass after one is erased.
  value["blocks"] = std::vector<Json>(101, {{"type", "numbered-list"}, {"heading", ""}, {"items", Json::array()}});
  EXPECT_EQ(check(value), "成果正文为空或过长");
  value["blocks"].erase(0);
  EXPECT_EQ(check(value), "ok");

  // The bound counts the compact JSON of the decoded document: undeclared
  // members and white space in the request do not count.
  value = document_json();
  value["blocks"] = {{{"type", "paragraph"}, {"text", ""}, {"ignored", std::string(2'000'000, 'x')}}};
  // base is the compact size with an empty text; the ignored 2,000,000-byte member is not part of
  // it.
  const std::size_t base = json::to_text(decode(value).value()).size();
  // A text of exactly the remaining bytes reaches the bound and passes.
  value["blocks"][0]["text"] = std::string(exports::kMaxAnswerDocumentJsonBytes - base, 'a');
  EXPECT_EQ(check(value), "ok");
  // Swapping the last "a" for a line feed adds one byte, since compact JSON writes it as backslash
  // and n, exceeding the bound by one.
  value["blocks"][0]["text"] = std::string(exports::kMaxAnswerDocumentJsonBytes - base - 1, 'a') + "\n";
  EXPECT_EQ(check(value), "成果内容过长，无法导出");
}

struct ZipEntry {
  std::string name;
  std::uint16_t method;
  time_t mtime;
  std::string bytes;
};

// Opens the package with consistency checks, expects no archive comment and no extra fields in
// either header, and reads each entry whole; it returns no entries when opening fails.
std::vector<ZipEntry> unzip(const std::string& package) {
  zip_error_t error;
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  zip_t* archive = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  EXPECT_NE(archive, nullptr);
  std::vector<ZipEntry> entries;
  if (archive == nullptr) return entries;
  int comment_length = -1;
  zip_get_archive_comment(archive, &comment_length, 0);
  EXPECT_EQ(comment_length, 0);
  for (zip_int64_t i = 0; i < zip_get_num_entries(archive, 0); ++i) {
    zip_stat_t stat;
    zip_stat_index(archive, static_cast<zip_uint64_t>(i), 0, &stat);
    EXPECT_EQ(zip_file_extra_fields_count(archive, static_cast<zip_uint64_t>(i), ZIP_FL_CENTRAL | ZIP_FL_LOCAL), 0);
    std::string bytes(stat.size, '\0');
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(i), 0);
    zip_fread(file, bytes.data(), bytes.size());
    zip_fclose(file);
    entries.push_back({stat.name, stat.comp_method, stat.mtime, bytes});
  }
  zip_close(archive);
  return entries;
}

TEST(AnswerDocument, PackageHasFiveFixedEntriesAndStableBytes) {
  const auto document = decode(document_json()).value();
  const auto package = exports::write_answer_document_docx(document);
  ASSERT_TRUE(package) << package.error();
  // Two writes of one document give identical bytes.
  EXPECT_EQ(*package, exports::write_answer_document_docx(document).value());
  const auto entries = unzip(*package);
  ASSERT_EQ(entries.size(), 5u);
  const std::vector<std::string> names = {"[Content_Types].xml", "_rels/.rels", "word/styles.xml", "word/document.xml",
                                          "word/_rels/document.xml.rels"};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].name, names[i]);
    EXPECT_EQ(entries[i].method, ZIP_CM_DEFLATE);
    EXPECT_TRUE(entries[i].bytes.starts_with(R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)"));
    // One line each: only the body's own texts may hold a line feed.
    if (i != 3) {
      EXPECT_EQ(entries[i].bytes.find('\n'), std::string::npos) << names[i];
    }
  }
  EXPECT_EQ(entries[3].bytes, exports::answer_document_xml(document));
  EXPECT_EQ(entries[4].bytes,
            R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/></Relationships>)");
  // The Title style carries color 7A211C.
  EXPECT_NE(entries[2].bytes.find(R"(<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:basedOn w:val="Normal"/><w:qFormat/><w:rPr><w:b/><w:sz w:val="36"/><w:color w:val="7A211C"/></w:rPr></w:style>)"),
            std::string::npos);
  // DOS date 0x0021 and time 0: 1980-01-01 00:00:00 in local time.
  struct tm when {};
  // The timestamp is read back in local time; tm_year counts from 1900, so 80 is 1980.
  localtime_r(&entries[0].mtime, &when);
  EXPECT_EQ(when.tm_year, 80);
  EXPECT_EQ(when.tm_yday, 0);
  EXPECT_EQ(when.tm_hour * 3600 + when.tm_min * 60 + when.tm_sec, 0);

  // Checks come first.
  auto invalid = document;
  // A failing check stops the package before anything is written.
  invalid.version = 2;
  EXPECT_EQ(exports::write_answer_document_docx(invalid).error(), "暂不支持这个成果文档版本");
}

TEST(AnswerDocument, ProposedFileNames) {
  // "/" becomes "_"; names are cut to 72 characters before ".docx" with no trim after the cut, so
  // a trailing space stays; outer spaces are trimmed first; ':' and '?' become '_'; "..." is
  // refused.
  EXPECT_EQ(exports::proposed_document_name("/").value(), "_.docx");
  EXPECT_EQ(exports::proposed_document_name(std::string(100, 'a')).value(), std::string(72, 'a') + ".docx");
  EXPECT_EQ(exports::proposed_document_name(std::string(71, 'a') + " b").value(), std::string(71, 'a') + " .docx");
  EXPECT_EQ(exports::proposed_document_name("...").error(), "学生名称无法用于创建本地目录");
  EXPECT_EQ(exports::proposed_document_name(" 分数: 比较? ").value(), "分数_ 比较_.docx");
}

}  // namespace
