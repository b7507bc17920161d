/*
 * Tests the evidence text extraction from several angles: folding fragments into one bounded text,
 * the XML pull reader, Office packages, PDF and image marking, the extract_index_text entry point,
 * and the out-of-process helper. The Office, PDF and image tests write their inputs into a
 * ScratchDir with the document_fixtures helpers and check either the exact labelled text or the
 * error string. The helper tests put small shell scripts in place of the helper executable to
 * stage hangs, crashes and partial streams of frames. The last test reads /proc, so it only runs
 * on Linux.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <zip.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "evidence/extract_helper.hpp"
#include "evidence/extracted_text.hpp"
#include "evidence/image_text.hpp"
#include "evidence/office_text.hpp"
#include "evidence/pdf_text.hpp"
#include "evidence/text_extraction.hpp"
#include "evidence/xml_pull.hpp"
#include "support/document_fixtures.hpp"

namespace quorvellin::evidence {
namespace {

using quorvellin::testing::ScratchDir;
using quorvellin::testing::write_bytes;
using quorvellin::testing::write_zip;
using quorvellin::testing::ZipMember;
using ::testing::HasSubstr;

// Short name for the byte cap that append_extracted_text keeps every accumulated text within.
constexpr std::size_t kLimit = kExtractedTextLimit;

// ---- accumulation -------------------------------------------------------

TEST(AppendExtractedText, FoldsWhiteSpaceAndSeparatesFragments) {
  // Each case gives the text before the call, the appended fragment, and the text expected after
  // it.
  struct Case {
    std::string target, fragment, expected;
  };
  // In these cases, runs of tab, CR, LF, ideographic space, no-break space and the Unicode line
  // separators each fold to one space, and the fragment's ends are trimmed. One space joins target
  // and fragment unless the target already ends in white space, and then that character is kept
  // ("x\n" + "y" gives "x\ny"). A fragment that is only white space leaves the target as it was.
  const Case cases[] = {
      {"", "  a \t b  ", "a b"},
      {"x", "y", "x y"},
      {"x\n", "y", "x\ny"},
      {"x ", "y", "x y"},
      {"x", " \n\t\u3000 ", "x"},
      {"x", "one\t\r\n\u3000two", "x one two"},
      {"", "\u00a0a\u2028b\u0085", "a b"},
  };
  for (const auto& c : cases) {
    std::string target = c.target;
    // The cases are const, so each check works on a copy of its target.
    append_extracted_text(target, c.fragment);
    EXPECT_EQ(target, c.expected) << "fragment " << c.fragment;
  }
}

TEST(AppendExtractedText, StaysWithinTheLimitAtCharacterBoundaries) {
  // One byte short of the cap: the joining space takes the last byte and "b" has no room, so the
  // size lands exactly on kLimit and the text ends in the space.
  std::string target(kLimit - 1, 'a');
  append_extracted_text(target, "b");
  EXPECT_EQ(target.size(), kLimit);
  EXPECT_EQ(target.back(), ' ');

  // Already at the cap, so the call adds nothing at all, not even the separator.
  std::string full(kLimit, 'a');
  append_extracted_text(full, "b");
  EXPECT_EQ(full.size(), kLimit);
  EXPECT_EQ(full.back(), 'a');

  // A three-byte character that would end at byte limit + 1 is dropped with
  // everything after it.
  std::string near(kLimit - 3, 'a');
  // kLimit-3 plus the space is kLimit-2. The three-byte character would need kLimit+1, so it is
  // dropped, and so is "x", even though "x" alone would fit.
  append_extracted_text(near, "中x");
  EXPECT_EQ(near.size(), kLimit - 2);
  EXPECT_TRUE(near.ends_with("a "));
  std::string fits(kLimit - 5, 'a');
  // kLimit-5 plus the space is kLimit-4, plus the three-byte character is kLimit-1, plus the space
  // is kLimit. That leaves no room for "x".
  append_extracted_text(fits, "中 x");
  EXPECT_EQ(fits.size(), kLimit);
  EXPECT_TRUE(fits.ends_with("a 中 "));
}

// ---- XML pull reader ------------------------------------------------------

std::vector<std::string> events_of(std::string_view xml) {
  // Drains the reader into short tagged strings, one for each event. It stops at End, or just
  // after the first Error, so callers can check that back() is "error".
  std::vector<std::string> out;
  XmlPullReader reader(xml);
  // The reader is pulled until it reports End or Error, and the switch covers every event kind, so
  // this loop ends once the input is used up.
  while (true) {
    const XmlEvent e = reader.next();
    switch (e.kind) {
      case XmlEventKind::StartTag: out.push_back("<" + std::string(e.value)); break;
      case XmlEventKind::EndTag: out.push_back("</" + std::string(e.value)); break;
      case XmlEventKind::EmptyTag: out.push_back("<" + std::string(e.value) + "/"); break;
      case XmlEventKind::Text: out.push_back("T:" + std::string(e.value)); break;
      case XmlEventKind::CData: out.push_back("C:" + std::string(e.value)); break;
      case XmlEventKind::Reference: out.push_back("&" + std::string(e.value)); break;
      case XmlEventKind::Comment: out.push_back("comment"); break;
      case XmlEventKind::Declaration: out.push_back("decl"); break;
      case XmlEventKind::ProcessingInstruction: out.push_back("pi"); break;
      case XmlEventKind::Doctype: out.push_back("doctype"); break;
      case XmlEventKind::Error: out.push_back("error"); return out;
      case XmlEventKind::End: return out;
    }
  }
}

// The expected events show that the leading byte order mark yields no event. A '>' inside the
// DOCTYPE's quoted entity value or inside a quoted attribute does not end the markup. Text runs
// appear without their surrounding blanks, and a reference splits a run ("AT", "&amp", "T") and is
// reported without its ';'. The comment's "<not markup" is not parsed, and an end tag with a space
// before '>' is accepted.
TEST(XmlPullReader, ReportsRunsReferencesAndMarkupSeparately) {
  const std::string xml =
      "\xEF\xBB\xBF<?xml version=\"1.0\"?><!DOCTYPE d [<!ENTITY e \"x>\">]><?mso x?>"
      "<w:p a=\"1>2\" b='/'> AT&amp;T \n<!-- <not markup --><w:br/><![CDATA[ <raw> ]]>&#20013;</w:p >";
  EXPECT_THAT(events_of(xml),
              ::testing::ElementsAre("decl", "doctype", "pi", "<w:p", "T:AT", "&amp", "T:T", "comment", "<w:br/",
                                     "C: <raw> ", "&#20013", "</w:p"));
}

TEST(XmlPullReader, RefusesMalformedInput) {
  // Covers a mismatched end tag, an end tag with no open element, a bare '&', a reference with no
  // ';', a reference cut off by a tag, an unclosed tag, an unclosed comment, an empty name, an
  // unclosed CDATA section and an unknown "<!" construct.
  for (const std::string_view xml : {"<a></b>", "</a>", "<a>x & y</a>", "<a>x &amp</a>", "<a>&x<b/>;</a>",
                                     "<a", "<a><!-- open", "<>", "<a><![CDATA[x</a>", "<a><!foo></a>"}) {
    EXPECT_EQ(events_of(xml).back(), "error") << xml;
  }
  // The first event is the StartTag for a. The second is the Error, whose value is expected to
  // quote the offending "</b>".
  XmlPullReader reader("<a></b>");
  reader.next();
  EXPECT_THAT(std::string(reader.next().value), HasSubstr("</b>"));
}

// ---- Office packages ------------------------------------------------------

std::string wordml(std::string_view body) {
  // Wraps a body in a minimal WordprocessingML document, so cases can state only the paragraphs
  // they need.
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<w:document "
         "xmlns:w=\"http://schemas.openxmlformats.org/wordprocessingml/2006/main\"><w:body>" +
         std::string(body) + "</w:body></w:document>";
}

std::string paragraph(std::string_view text) { return "<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>"; }

// Every call writes to the same doc.<ext> path in dir, so each package replaces the one written
// before it.
Result<std::string> office(const ScratchDir& dir, std::string_view ext, const std::vector<ZipMember>& members) {
  const auto path = dir / ("doc." + std::string(ext));
  write_zip(path, members);
  return extract_office_text(path, ext);
}

// Members are expected in byte order of their names, not by their number: slide10 comes before
// slide2, and notesSlides comes before slides because 'n' < 's'. Each recognised member gets a
// label with its number, even when it has no text (slide1, endnotes), and header.xml gets an empty
// number. Styles, content types, layouts and .bin members give nothing. Sheet cells give their raw
// values, so the shared-string index 0 shows up as "0".
TEST(OfficeText, LabelsMembersInByteOrder) {
  ScratchDir dir;
  struct Case {
    std::string ext;
    std::vector<ZipMember> members;
    std::string expected;
  };
  const std::string slide = "<p:sld xmlns:a=\"a\" xmlns:p=\"p\"><a:p><a:r><a:t>S{}</a:t></a:r></a:p></p:sld>";
  // Builds slide XML whose only text is "S" followed by the given number.
  auto slide_xml = [&](std::string n) { return "<p:sld><a:p><a:t>S" + n + "</a:t></a:p></p:sld>"; };
  const Case cases[] = {
      {"docx",
       {{"[Content_Types].xml", "<Types/>"},
        {"word/document.xml", wordml(paragraph("Hello") + paragraph("World"))},
        {"word/header1.xml", "<w:hdr>" + paragraph("Title") + "</w:hdr>"},
        {"word/styles.xml", "<w:styles><w:t>ignored</w:t></w:styles>"}},
       "[Word 正文] Hello World [Word 页眉 1] Title"},
      {"docx",
       {{"word/footnotes.xml", "<w:footnotes/>"},
        {"word/document.xml", wordml(paragraph("Hi"))},
        {"word/endnotes.xml", "<w:endnotes></w:endnotes>"},
        {"word/footer2.xml", "<w:ftr>" + paragraph("F") + "</w:ftr>"},
        {"word/header.xml", "<w:hdr/>"}},
       "[Word 正文] Hi [Word 尾注] [Word 页脚 2] F [Word 脚注] [Word 页眉 ]"},
      {"pptx",
       {{"ppt/slides/slide2.xml", slide_xml("2")},
        {"ppt/slides/slide10.xml", slide_xml("10")},
        {"ppt/slides/slide1.xml", "<p:sld><p:pic/></p:sld>"},
        {"ppt/slides/slide1.bin", "<a:t>no</a:t>"},
        {"ppt/slideLayouts/slideLayout1.xml", slide_xml("L")},
        {"ppt/notesSlides/notesSlide1.xml", "<p:notes><a:p><a:t>note</a:t></a:p></p:notes>"}},
       "[幻灯片备注 1] note [幻灯片 1] [幻灯片 10] S10 [幻灯片 2] S2"},
      {"xlsx",
       {{"xl/worksheets/sheet1.xml",
         "<worksheet><sheetData><row><c t=\"s\"><v>0</v></c><c><v>42</v></c></row><row><c><v>7</v></c></row>"
         "</sheetData></worksheet>"},
        {"xl/sharedStrings.xml", "<sst><si><t>函数</t></si><si><t>图像</t></si></sst>"},
        {"xl/styles.xml", "<styleSheet><t>no</t></styleSheet>"}},
       "[Excel 共享文本] 函数 图像 [工作表 1] 0 42 7"},
  };
  // One ScratchDir serves every case; office() overwrites the package each time.
  for (const auto& c : cases) {
    const auto text = office(dir, c.ext, c.members);
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, c.expected);
  }
}

// Each w:t's text and each reference in it become separate fragments, joined by single spaces, so
// "AT&amp;T" yields "AT & T". Numeric character references give no text. The five predefined
// entities decode. Tabs, breaks, table cells and paragraphs all reduce to single spaces, and even
// space-preserved padding is trimmed.
TEST(OfficeText, ReferencesRunsAndSeparators) {
  ScratchDir dir;
  struct Case {
    std::string body, expected;
  };
  const Case cases[] = {
      {"<w:p><w:r><w:t>AT</w:t></w:r><w:r><w:t>&amp;</w:t></w:r><w:r><w:t>T</w:t></w:r></w:p>", "AT & T"},
      {"<w:p><w:t>AT&amp;T</w:t></w:p>", "AT & T"},
      {"<w:p><w:t>&#20013;&#x4E2D;x</w:t></w:p>", "x"},
      {"<w:p><w:t>&lt;b&gt; &quot;q&apos;</w:t></w:p>", "< b > \" q '"},
      {"<w:p><w:t>one</w:t><w:tab/><w:t>two</w:t><w:br/><w:t>three</w:t></w:p>", "one two three"},
      {"<w:tbl><w:tr><w:tc><w:p><w:t>c1</w:t></w:p></w:tc><w:tc><w:t>c2</w:t></w:tc></w:tr></w:tbl>", "c1 c2"},
      {"<w:p><w:t>split</w:t></w:p><w:p><w:t>lines</w:t></w:p>", "split lines"},
      {"<w:p><w:t xml:space=\"preserve\">  pad  </w:t></w:p>", "pad"},
  };
  for (const auto& c : cases) {
    const auto text = office(dir, "docx", {{"word/document.xml", wordml(c.body)}});
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(*text, "[Word 正文] " + c.expected) << c.body;
  }
  // A body with no text still gives its label, with no trailing space after it.
  const auto empty = office(dir, "docx", {{"word/document.xml", wordml("")}});
  ASSERT_TRUE(empty);
  EXPECT_EQ(*empty, "[Word 正文]");
}

TEST(OfficeText, FailuresOfPackagesAndMembers) {
  ScratchDir dir;
  const std::string no_text(kOfficeNoText);
  // Success becomes "ok: " plus the text and failure becomes the error string, so one comparison
  // tells the two apart.
  auto failure = [&](std::string ext, std::vector<ZipMember> members) {
    const auto text = office(dir, ext, members);
    return text ? "ok: " + *text : text.error();
  };
  // No member that is read for text, so the package yields the no-text error rather than a failure
  // of its own.
  EXPECT_EQ(failure("docx", {{"word/styles.xml", "<a/>"}}), no_text);
  // The extension decides the format: "doc" is not read as a package even though it holds
  // document.xml.
  EXPECT_EQ(failure("doc", {{"word/document.xml", wordml(paragraph("x"))}}), no_text);
  EXPECT_EQ(failure("pptx", {{"ppt/slides/slide1.bin", "<a>x</a>"}}), no_text);
  // Bad XML fails the whole document even after good members.
  EXPECT_NE(failure("docx", {{"word/document.xml", wordml(paragraph("ok"))},
                             {"word/header1.xml", "<w:hdr><w:p></w:hdr>"}}),
            no_text);
  EXPECT_THAT(failure("docx", {{"word/document.xml", wordml(paragraph("ok"))},
                               {"word/header1.xml", "<w:hdr><w:p></w:hdr>"}}),
              ::testing::Not(HasSubstr("ok:")));
  // A bare '&' in the main part is malformed XML and fails the whole package.
  EXPECT_THAT(failure("docx", {{"word/document.xml", wordml("<w:p><w:t>a & b</w:t></w:p>")}}),
              ::testing::Not(HasSubstr("ok:")));
  // No ".xml" test for headers: a binary header is read and refused.
  EXPECT_THAT(failure("docx", {{"word/document.xml", wordml(paragraph("x"))}, {"word/header1.bin", "\xff\xfe\x00"}}),
              ::testing::Not(HasSubstr("ok:")));
  // UTF-16 parts are not UTF-8 text.
  EXPECT_THAT(failure("docx", {{"word/document.xml", std::string("\xff\xfe<\0a\0/\0>\0", 10)}}),
              ::testing::Not(HasSubstr("ok:")));

  // Bytes that are not a zip archive cannot be opened as a package at all.
  write_bytes(dir / "plain.docx", "not a zip archive at all");
  EXPECT_FALSE(extract_office_text(dir / "plain.docx", "docx"));
}

TEST(OfficeText, MemberSizeBoundary) {
  ScratchDir dir;
  // Builds XML of exactly size bytes: "<a>", the word, blanks, and the four-byte "</a>". For size
  // 20 and "fits" that is 7 + 9 + 4 = 20.
  auto padded = [](std::size_t size, std::string word) {
    std::string xml = "<a>" + word;
    xml += std::string(size - xml.size() - 4, ' ');
    return xml + "</a>";
  };
  // A member of exactly kOfficeMemberLimit bytes is still read.
  const auto read = office(dir, "docx", {{"word/document.xml", padded(kOfficeMemberLimit, "fits")}});
  ASSERT_TRUE(read) << read.error();
  EXPECT_EQ(*read, "[Word 正文] fits");

  // One byte over, the member is skipped without failing the package, so the header's text alone
  // remains.
  const auto skipped = office(dir, "docx",
                              {{"word/document.xml", padded(kOfficeMemberLimit + 1, "big")},
                               {"word/header1.xml", "<a>small</a>"}});
  ASSERT_TRUE(skipped) << skipped.error();
  EXPECT_EQ(*skipped, "[Word 页眉 1] small");

  // When the only recognised member is too large, the result is the no-text error.
  const auto none = office(dir, "docx", {{"word/document.xml", padded(kOfficeMemberLimit + 1, "big")}});
  EXPECT_EQ(none.error(), kOfficeNoText);
}

TEST(OfficeText, StopsOnceTheDocumentTextIsFull) {
  ScratchDir dir;
  // The first two members fill the text; the third is corrupted after
  // writing and would fail if it were read.
  std::string words;
  while (words.size() < kOfficeMemberLimit - 20) words += "word ";
  const auto path = dir / "full.docx";
  // The third member is stored uncompressed, so its marker appears literally in the file bytes. In
  // byte order it comes after document and endnotes, so it is the last one reached.
  write_zip(path, {{"word/document.xml", "<a>" + words + "</a>"},
                   {"word/endnotes.xml", "<a>" + words + "</a>"},
                   {"word/header1.xml", "<a>CORRUPTME</a>", /*stored=*/true}});
  std::string bytes = quorvellin::testing::read_bytes(path);
  const auto at = bytes.find("CORRUPTME");
  ASSERT_NE(at, std::string::npos);
  // Changing one byte of the stored content leaves the archive openable, but reading this member
  // fails its checksum.
  bytes[at] = 'X';  // CRC-32 no longer matches
  write_bytes(path, bytes);
  // Success with a full text and no header label shows that extraction stopped before opening the
  // damaged member.
  const auto text = extract_office_text(path, "docx");
  ASSERT_TRUE(text) << text.error();
  EXPECT_EQ(text->size(), kLimit);
  EXPECT_EQ(text->find("[Word 页眉"), std::string::npos);

  // The same damage in a member that is read fails the document.
  const auto broken = dir / "broken.docx";
  // The same damage, in a member that is reached before the text is full, fails the document.
  write_zip(broken, {{"word/document.xml", "<a>x</a>"}, {"word/header1.xml", "<a>CORRUPTME</a>", true}});
  bytes = quorvellin::testing::read_bytes(broken);
  bytes[bytes.find("CORRUPTME")] = 'X';
  write_bytes(broken, bytes);
  EXPECT_FALSE(extract_office_text(broken, "docx"));
}

TEST(OfficeText, RefusesInflationBombsAndOtherMethods) {
  ScratchDir dir;
  // 40 members of nearly 2 MiB blanks compress to a few kilobytes each.
  std::vector<ZipMember> members;
  for (int i = 1; i <= 40; ++i) {
    // Each member is exactly kOfficeMemberLimit bytes (3 + limit-7 + 4), so none is skipped for
    // its size. Only their combined inflated size can trip a limit.
    members.push_back({"word/header" + std::to_string(i) + ".xml", "<a>" + std::string(kOfficeMemberLimit - 7, ' ') + "</a>"});
  }
  const auto bomb = office(dir, "docx", members);
  ASSERT_FALSE(bomb);
  // The failure must be something other than no-text: the bomb is refused, not treated as empty.
  EXPECT_NE(bomb.error(), kOfficeNoText);

  // Runs only where libzip can write bzip2. The second argument asks about compression support.
  if (zip_compression_method_supported(ZIP_CM_BZIP2, 1)) {
    const auto path = dir / "bzip.docx";
    int error = 0;
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
    const std::string xml = wordml(paragraph("x"));
    // With freep set to 0, libzip does not take ownership of xml's buffer. xml stays alive until
    // zip_close writes the archive.
    const auto index = zip_file_add(archive, "word/document.xml", zip_source_buffer(archive, xml.data(), xml.size(), 0), 0);
    zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_BZIP2, 0);
    ASSERT_EQ(zip_close(archive), 0);
    // A member in an unsupported method is expected to count as having no text, not as a failure.
    EXPECT_EQ(extract_office_text(path, "docx").error(), kOfficeNoText);
  }
}

// ---- PDF ------------------------------------------------------------------

TEST(PdfText, MarksFormFeedPieces) {
  struct Case {
    std::string plain, expected;
  };
  const Case cases[] = {
      {"alpha", "[PDF 正文] alpha"},
      {" two\n lines ", "[PDF 正文] two lines"},
      {"a\f\fb", "[PDF 第 1 页] a [PDF 第 3 页] b"},
      {"abc\f", "[PDF 第 1 页] abc"},
      {"\fabc", "[PDF 第 2 页] abc"},
  };
  for (const auto& c : cases) {
    const auto text = mark_pdf_text(c.plain);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.expected);
  }
  EXPECT_EQ(mark_pdf_text("  \f \f\n").error(), kPdfNoText);
  EXPECT_EQ(mark_pdf_text("").error(), kPdfNoText);
}

TEST(PdfText, ExtractsPagesOfRealDocuments) {
  ScratchDir dir;
  quorvellin::testing::write_pdf(dir / "one.pdf", {{"alpha beta"}});
  // The empty second page keeps its number, so the text jumps from page 1 to page 3.
  quorvellin::testing::write_pdf(dir / "three.pdf", {{"first page"}, {}, {"third 函数"}});
  quorvellin::testing::write_pdf(dir / "blank.pdf", {{}, {}});
  write_bytes(dir / "fake.pdf", "%PDF-1.4 nothing else");

  // The third argument is the file size as listed. Real sizes are passed so that the size checks
  // pass.
  const auto one = extract_index_text(dir / "one.pdf", "pdf", std::filesystem::file_size(dir / "one.pdf"));
  EXPECT_EQ(one.status, ExtractionStatus::Text);
  EXPECT_EQ(one.text, "[PDF 正文] alpha beta");
  const auto three = extract_index_text(dir / "three.pdf", "pdf", std::filesystem::file_size(dir / "three.pdf"));
  EXPECT_EQ(three.status, ExtractionStatus::Text);
  EXPECT_EQ(three.text, "[PDF 第 1 页] first page [PDF 第 3 页] third 函数");
  // A PDF with only blank pages and bytes that merely start like a PDF both come back as
  // Unreadable, with no text.
  for (const char* name : {"blank.pdf", "fake.pdf"}) {
    const auto result = extract_index_text(dir / name, "pdf", std::filesystem::file_size(dir / name));
    EXPECT_EQ(result.status, ExtractionStatus::Unreadable) << name;
    EXPECT_EQ(result.text, "");
  }
}

// A page whose stream inflates to gigabytes costs a few seconds, not the
// helper's whole limit, and the page read before it stands.
TEST(PdfText, AnInflatingPageEndsTheReadingAndThePagesBeforeItStand) {
  ScratchDir dir;
  // The second page's stream inflates to 2 << 30 bytes, that is 2 GiB.
  quorvellin::testing::write_inflating_pdf(dir / "bomb.pdf", "alpha", 2ull << 30);
  const auto result = extract_index_text(dir / "bomb.pdf", "pdf", std::filesystem::file_size(dir / "bomb.pdf"));
  EXPECT_EQ(result.status, ExtractionStatus::Text);
  // The page label, rather than the body label, shows that the reader knew more pages were
  // announced than it read.
  EXPECT_EQ(result.text, "[PDF 第 1 页] alpha");
}

// ---- images ---------------------------------------------------------------

TEST(ImageText, JoinsCjkAndMarksRecognisedText) {
  struct Case {
    std::string recognized, expected;
  };
  const Case cases[] = {
      {"x\ny\n", "[本地图片文字识别] x y"},
      {"二 次 函 数 的 图 像\n", "[本地图片文字识别] 二次函数的图像"},
      {"Hello 世 界 and 函数 y=x\n", "[本地图片文字识别] Hello 世界 and 函数 y=x"},
      {"第 一\n二 次", "[本地图片文字识别] 第一 二次"},
      {"函 数 ， 图 像", "[本地图片文字识别] 函数，图像"},
  };
  for (const auto& c : cases) {
    const auto text = mark_recognized_text(c.recognized);
    ASSERT_TRUE(text);
    EXPECT_EQ(*text, c.expected);
  }
  EXPECT_EQ(mark_recognized_text(" \n \n").error(), kImageNoText);
}

// A bitwise CRC-32, as PNG chunks carry. 0u - (crc & 1u) is all ones when the low bit is set and
// zero otherwise, so the polynomial is applied only on set bits, without a branch.
std::uint32_t crc32_of(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const char c : bytes) {
    crc ^= static_cast<unsigned char>(c);
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

// A PNG that holds only its header: enough for the size check, nothing to decode.
std::string png_header_only(std::uint32_t width, std::uint32_t height) {
  // Appends v big-endian, for example 8000 becomes 00 00 1F 40.
  auto be32 = [](std::string& out, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<char>((v >> s) & 0xFF));
  };
  std::string chunk = "IHDR";
  be32(chunk, width);
  be32(chunk, height);
  chunk += std::string("\x08\x02\x00\x00\x00", 5);
  std::string png = "\x89PNG\r\n\x1a\n";
  // The length counts only the 13 data bytes (width 4, height 4, then 5) and not the chunk type.
  be32(png, 13);
  png += chunk;
  // The CRC covers the type and the data, which is why the chunk string starts with "IHDR".
  be32(png, crc32_of(chunk));
  // IEND has zero data bytes, so its CRC covers only its type.
  be32(png, 0);
  png += "IEND";
  be32(png, crc32_of("IEND"));
  return png;
}

// The same two lines are rendered in five formats. The test checks the label and key words rather
// than exact text, because recognition output is not compared exactly.
TEST(ImageText, RecognisesRenderedChineseAndEnglish) {
  ScratchDir dir;
  for (const char* name : {"page.png", "page.jpg", "page.bmp", "page.tiff", "page.webp"}) {
    const auto path = dir / name;
    quorvellin::testing::render_text_image(path, {"二次函数的图像", "Hello World"});
    const std::string ext = path.extension().string().substr(1);
    const auto result = extract_index_text(path, ext, std::filesystem::file_size(path));
    ASSERT_EQ(result.status, ExtractionStatus::Text) << name;
    EXPECT_TRUE(result.text.starts_with("[本地图片文字识别] ")) << result.text;
    EXPECT_THAT(result.text, HasSubstr("函数")) << name;
    EXPECT_THAT(result.text, HasSubstr("Hello")) << name;
    EXPECT_THAT(result.text, HasSubstr("World")) << name;
  }
}

TEST(ImageText, UnreadableImages) {
  ScratchDir dir;
  quorvellin::testing::render_text_image(dir / "blank.png", {});
  // 8000 × 7000 is 56,000,000 pixels, declared by a header with no image data.
  write_bytes(dir / "huge.png", png_header_only(8000, 7000));
  write_bytes(dir / "junk.png", "not an image");
  for (const char* name : {"blank.png", "huge.png", "junk.png"}) {
    const auto result = extract_index_text(dir / name, "png", std::filesystem::file_size(dir / name));
    EXPECT_EQ(result.status, ExtractionStatus::Unreadable) << name;
    EXPECT_EQ(result.text, "");
  }
  // The refusal comes from the declared size alone, since the file has no image data to decode.
  EXPECT_EQ(recognize_image_bytes(png_header_only(8000, 7000)).error(), "图片像素过多");
}

// ---- the entry point ------------------------------------------------------

TEST(ExtractIndexText, KindsLimitsAndPlainText) {
  ScratchDir dir;
  write_bytes(dir / "limit.txt", std::string(kPlainTextLimit, 'a'));
  write_bytes(dir / "over.txt", std::string(kPlainTextLimit + 1, 'a'));
  write_bytes(dir / "empty.md", "");
  write_bytes(dir / "bom.json", "\xEF\xBB\xBF{}\r\n");
  write_bytes(dir / "utf16.txt", std::string("\xff\xfeh\0i\0", 6));
  write_bytes(dir / "bad.csv", "ok\xC0\xAFno");
  write_bytes(dir / "x.gif", "GIF89a");

  // A file of exactly kPlainTextLimit bytes is returned in full.
  const auto limit = extract_index_text(dir / "limit.txt", "txt", kPlainTextLimit);
  EXPECT_EQ(limit.status, ExtractionStatus::Text);
  EXPECT_EQ(limit.text.size(), kPlainTextLimit);
  // One byte over the limit gives TitleOnly with empty text, without reading.
  const auto over = extract_index_text(dir / "over.txt", "txt", kPlainTextLimit + 1);
  EXPECT_EQ(over.status, ExtractionStatus::TitleOnly);
  EXPECT_EQ(over.text, "");
  // An empty file is a success with empty text, not Unreadable.
  const auto empty = extract_index_text(dir / "empty.md", "md", 0);
  EXPECT_EQ(empty.status, ExtractionStatus::Text);
  EXPECT_EQ(empty.text, "");
  // Plain text is returned byte for byte: the leading byte order mark and the CRLF are kept.
  EXPECT_EQ(extract_index_text(dir / "bom.json", "json", 7).text, "\xEF\xBB\xBF{}\r\n");
  // UTF-16 and invalid UTF-8 bytes, as well as a missing file, are Unreadable rather than
  // TitleOnly.
  EXPECT_EQ(extract_index_text(dir / "utf16.txt", "txt", 6).status, ExtractionStatus::Unreadable);
  EXPECT_EQ(extract_index_text(dir / "bad.csv", "csv", 8).status, ExtractionStatus::Unreadable);
  EXPECT_EQ(extract_index_text(dir / "missing.log", "log", 1).status, ExtractionStatus::Unreadable);

  // Extensions are matched exactly, so "PDF" and "Txt" fall into the same title-only group as
  // images, audio, archives and an empty extension. The file's content is never looked at.
  for (const char* ext : {"PDF", "Txt", "gif", "wav", "mp3", "m4a", "aac", "zip", ""}) {
    EXPECT_EQ(extract_index_text(dir / "x.gif", ext, 6).status, ExtractionStatus::TitleOnly) << ext;
  }
  // Over the limit of the kind: not opened at all (the file does not exist).
  EXPECT_EQ(extract_index_text(dir / "nowhere.png", "png", kImageLimit + 1).status, ExtractionStatus::TitleOnly);
  // Each kind has its own size limit, and these files do not exist, so TitleOnly here proves that
  // none of them was opened.
  EXPECT_EQ(extract_index_text(dir / "nowhere.pdf", "pdf", kPdfLimit + 1).status, ExtractionStatus::TitleOnly);
  EXPECT_EQ(extract_index_text(dir / "nowhere.docx", "docx", kOfficeFileLimit + 1).status,
            ExtractionStatus::TitleOnly);
  // A file that grew past its kind's limit after it was listed is not read.
  EXPECT_EQ(extract_index_text(dir / "over.txt", "txt", 10).status, ExtractionStatus::Unreadable);
  // Statuses have stable string names; TitleOnly maps to "title_only".
  EXPECT_EQ(extraction_status_text(ExtractionStatus::TitleOnly), "title_only");
}

// A symlink, a FIFO and a directory, all with a .txt name, must each be refused.
TEST(ExtractIndexText, OpensRegularFilesOnly) {
  ScratchDir dir;
  write_bytes(dir / "real.txt", "secret");
  std::filesystem::create_symlink(dir / "real.txt", dir / "link.txt");
  ASSERT_EQ(::mkfifo((dir / "pipe.txt").c_str(), 0600), 0);
  std::filesystem::create_directory(dir / "folder.txt");
  // A FIFO would block an ordinary open until a writer appears.
  for (const char* name : {"link.txt", "pipe.txt", "folder.txt"}) {
    const auto result = extract_index_text(dir / name, "txt", 6);
    EXPECT_EQ(result.status, ExtractionStatus::Unreadable) << name;
  }
  // A character device is refused even when its listed size is 0.
  EXPECT_EQ(extract_index_text("/dev/zero", "txt", 0).status, ExtractionStatus::Unreadable);
  // The FIFO is also refused on the Office and PDF paths, so the file-type check holds for those
  // kinds as well, not just plain text.
  EXPECT_EQ(extract_index_text(dir / "pipe.txt", "docx", 6).status, ExtractionStatus::Unreadable);
  EXPECT_EQ(extract_index_text(dir / "pipe.txt", "pdf", 6).status, ExtractionStatus::Unreadable);
}

// ---- the helper process ---------------------------------------------------

TEST(ExtractHelper, CrashesAndTimeOutsAreFailuresAndTheNextJobWorks) {
  ScratchDir dir;
  const auto hang = dir / "hang.sh";
  const auto crash = dir / "crash.sh";
  // exec keeps the same process, so killing the helper's pid ends the sleep itself.
  write_bytes(hang, "#!/bin/sh\nexec sleep 30\n");
  // The script sends SIGSEGV to its own pid, which the caller sees as death by signal.
  write_bytes(crash, "#!/bin/sh\nkill -SEGV $$\n");
  std::filesystem::permissions(hang, std::filesystem::perms::owner_all);
  std::filesystem::permissions(crash, std::filesystem::perms::owner_all);

  const auto started = std::chrono::steady_clock::now();
  // The arguments are the job kind, the input bytes, the time limit and the helper executable.
  const auto timed_out = run_helper_job(HelperJob::PdfText, "x", std::chrono::milliseconds(300), hang);
  EXPECT_EQ(timed_out.error(), "文本提取超时");
  // Returning well inside 10 s, against the 30 s sleep, shows that the helper was ended rather
  // than waited for.
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));

  const auto crashed = run_helper_job(HelperJob::PdfText, "x", std::chrono::seconds(10), crash);
  EXPECT_EQ(crashed.error(), "文本提取进程意外结束");
  EXPECT_FALSE(run_helper_job(HelperJob::PdfText, "x", std::chrono::seconds(10), dir / "missing"));

  // The default helper with junk input must fail as an ordinary refusal, not a crash. This shows
  // the earlier failed jobs left nothing behind that breaks the next one.
  const auto fine = run_helper_job(HelperJob::PdfText, "%PDF junk");
  ASSERT_FALSE(fine);
  EXPECT_NE(fine.error(), "文本提取进程意外结束");
  EXPECT_TRUE(std::filesystem::exists(default_helper_path()));
}

// A helper's frame: kind, 64-bit length, body.
std::string frame(char kind, const std::string& body) {
  std::string out(1, kind);
  // The length is written as eight bytes, big-endian. For the body "ab" that is seven zero bytes,
  // then 0x02, then "ab".
  for (int shift = 56; shift >= 0; shift -= 8) out.push_back(static_cast<char>((body.size() >> shift) & 0xFF));
  return out + body;
}
// The 'N' frame's body is the page count as eight big-endian bytes.
std::string page_count(std::uint8_t count) { return frame('N', std::string(7, '\0') + static_cast<char>(count)); }

// What a PDF's pages come to when the helper stops answering after some of
// them: the pages read stand, marked as pages of a longer document when
// more were announced.
TEST(ExtractHelper, PdfPagesReadBeforeTheHelperStopsStand) {
  ScratchDir dir;
  struct Case {
    const char* name;
    std::string frames;
    const char* then;  // the shell's last command
    std::string answer;
  };
  // From these cases: 'N' announces the page count, 'P' carries one page's text, 'T' ends the
  // answer with no more waiting, and 'F' carries a refusal message. An empty 'P' still uses up its
  // page number. With no page read, the time-out message stands. With only blank pages, the answer
  // is kPdfNoText.
  const Case cases[] = {
      {"time-out", page_count(3) + frame('P', "a"), "exec sleep 30", "[PDF 第 1 页] a"},
      {"time-out on the last page", page_count(1) + frame('P', "a b"), "exec sleep 30", "[PDF 正文] a b"},
      {"crash", page_count(3) + frame('P', "a") + frame('P', "b"), "kill -SEGV $$", "[PDF 第 1 页] a [PDF 第 2 页] b"},
      {"enough text", page_count(3) + frame('P', "a") + frame('T', ""), "exec sleep 30", "[PDF 第 1 页] a"},
      {"all pages", page_count(2) + frame('P', "") + frame('P', "b") + frame('T', ""), "exit 0", "[PDF 第 2 页] b"},
      {"no page yet", page_count(2), "exec sleep 30", "文本提取超时"},
      {"blank pages", page_count(2) + frame('P', " \n"), "exec sleep 30", std::string(kPdfNoText)},
      {"refused", page_count(2) + frame('P', "a") + frame('F', "无法读取 PDF 页面"), "exec sleep 30", "无法读取 PDF 页面"},
  };
  for (const auto& c : cases) {
    const auto helper = dir / (std::string(c.name) + ".sh");
    write_bytes(dir / (std::string(c.name) + ".frames"), c.frames);
    // ${0%.sh} strips ".sh" from the script's own path, so each script cats the .frames file
    // written beside it, then runs its last command.
    write_bytes(helper, "#!/bin/sh\ncat \"${0%.sh}.frames\"\n" + std::string(c.then) + "\n");
    std::filesystem::permissions(helper, std::filesystem::perms::owner_all);
    // 2000 ms is enough for the frames to arrive, while the sleeping cases still end by time-out.
    const auto answer = run_helper_job(HelperJob::PdfText, "%PDF", std::chrono::milliseconds(2000), helper);
    EXPECT_EQ(answer ? *answer : answer.error(), c.answer) << c.name;
  }
}

// The helpers this process started, read from /proc.
std::vector<std::string> helper_pids() {
  std::vector<std::string> pids;
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string pid = entry.path().filename().string();
    // Skips /proc entries that are not process ids, such as self.
    if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "PID (COMM) STATE PPID ..."; the name may hold spaces, so read after its ')'.
    const auto close = line.rfind(')');
    // The kernel keeps only the first 15 characters of a command name, so the match is on that
    // prefix.
    if (close == std::string::npos || line.find("(quorvellin-extr") == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 1));
    std::string state, ppid;
    // After the ')', the fields are state and then parent pid.
    rest >> state >> ppid;
    // Only direct children of this test process count.
    if (ppid == std::to_string(::getpid())) pids.push_back(pid);
  }
  return pids;
}

std::string read_text(const std::filesystem::path& path) {
  // The file is read through stream iterators rather than by its stat size, because /proc files
  // report size 0.
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The limits are the helper's own, set in it before it reads a job: a
// decoding bomb fails at 4 GiB of address space, leaves no core file, and the
// recognition engine runs one thread.
TEST(ExtractHelper, LimitsAreInForceInTheHelperProcess) {
  (void)run_helper_job(HelperJob::PdfText, "%PDF junk");
  // Exactly one helper is expected to be running after the job returns, so the helper outlives a
  // single job.
  const auto pids = helper_pids();
  ASSERT_EQ(pids.size(), 1u);
  const std::filesystem::path proc = "/proc/" + pids.front();
  const std::string limits = read_text(proc / "limits");
  // 4294967296 bytes is expected as both the soft and the hard limit.
  EXPECT_THAT(limits, ::testing::ContainsRegex("Max address space +4294967296 +4294967296 +bytes"));
  EXPECT_THAT(limits, ::testing::ContainsRegex("Max core file size +0 +0 +bytes"));
  std::string environment = read_text(proc / "environ");
  std::replace(environment.begin(), environment.end(), '\0', '\n');
  EXPECT_THAT(environment, ::testing::ContainsRegex("(^|\n)OMP_THREAD_LIMIT=1\n"));
  // Searching again after the first match shows that OMP_THREAD_LIMIT is set once, with no second
  // entry overriding the first.
  EXPECT_EQ(environment.find("OMP_THREAD_LIMIT=", environment.find("OMP_THREAD_LIMIT=") + 1), std::string::npos);

  // A helper busy past the time limit is ended, not left running.
  const auto started = std::chrono::steady_clock::now();
  // A 32 << 20 (32 MiB) input under a 1 ms limit cannot be finished in time.
  EXPECT_EQ(run_helper_job(HelperJob::PdfText, std::string(32 << 20, 'x'), std::chrono::milliseconds(1)).error(),
            "文本提取超时");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  // After the time-out, no helper child is left at all.
  EXPECT_TRUE(helper_pids().empty());
}

}  // namespace
}  // namespace quorvellin::evidence
