// The DOCX package of an answer document: five one-line XML parts composed
// by string building and zipped in memory with fixed entry settings, so one
// document always gives the same bytes.
#include <zip.h>

#include <array>
#include <memory>
#include <string_view>

#include "core/unicode.hpp"
#include "exports/answer_document.hpp"

namespace quorvellin::exports {
namespace {

// Every one of the five parts starts with this same declaration.
constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";
constexpr std::string_view kWordNamespace = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";

// Each package entry must be covered here: the .rels entries match the rels Default, and the
// document and styles parts have Overrides. A new part needs its own Override or a matching
// Default.
const std::string kContentTypes = std::string(kDeclaration) +
    R"(<Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
    R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
    R"(<Default Extension="xml" ContentType="application/xml"/>)"
    R"(<Override PartName="/word/document.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.document.main+xml"/>)"
    R"(<Override PartName="/word/styles.xml" ContentType="application/vnd.openxmlformats-officedocument.wordprocessingml.styles+xml"/>)"
    R"(</Types>)";

// The Target must equal the entry name given to zip_entries for the document part, or the package
// has no main document.
const std::string kPackageRelationships = std::string(kDeclaration) +
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument" Target="word/document.xml"/>)"
    R"(</Relationships>)";

// Style ids Title and Heading1 must match the style strings in kTitle and kListHeading. Sizes are
// in half-points, so 22 is 11 pt, 36 is 18 pt and 28 is 14 pt.
const std::string kStyles = std::string(kDeclaration) + R"(<w:styles xmlns:w=")" + std::string(kWordNamespace) + R"(">)" +
    R"(<w:style w:type="paragraph" w:default="1" w:styleId="Normal"><w:name w:val="Normal"/><w:rPr><w:rFonts w:ascii="Arial" w:hAnsi="Arial" w:eastAsia="等线"/><w:sz w:val="22"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Title"><w:name w:val="Title"/><w:basedOn w:val="Normal"/><w:qFormat/><w:rPr><w:b/><w:sz w:val="36"/><w:color w:val="7A211C"/></w:rPr></w:style>)"
    R"(<w:style w:type="paragraph" w:styleId="Heading1"><w:name w:val="heading 1"/><w:basedOn w:val="Normal"/><w:qFormat/><w:rPr><w:b/><w:sz w:val="28"/><w:color w:val="7A211C"/></w:rPr></w:style>)"
    R"(</w:styles>)";

// Without this relationship no word processor finds the styles part, and the
// Title and heading styles would be ignored.
const std::string kDocumentRelationships = std::string(kDeclaration) +
    R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
    R"(<Relationship Id="rId1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/styles" Target="styles.xml"/>)"
    R"(</Relationships>)";

// Appends the text with the five predefined entities. Control characters
// that XML 1.0 cannot carry (all below U+0020 but tab, line feed and carriage
// return, and U+FFFE, U+FFFF) are left out: a word processor refuses a part
// holding them.
void append_text(std::string& out, std::string_view text) {
  // `run` marks the first byte not yet copied. replace appends the pending slice, then the
  // substitute, then moves run past the replaced bytes, so untouched stretches go out in one
  // append. For "a<b", it appends "a" and "&lt;", sets run to 2, and the final append adds "b".
  std::size_t run = 0;
  const auto replace = [&](std::size_t at, std::size_t length, std::string_view with) {
    out.append(text, run, at - run);
    out += with;
    run = at + length;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Read as unsigned, so UTF-8 lead and continuation bytes (0x80 and above) are never taken for
    // control characters below 0x20 and pass through unchanged.
    const auto c = static_cast<unsigned char>(text[i]);
    switch (c) {
      case '&': replace(i, 1, "&amp;"); break;
      case '<': replace(i, 1, "&lt;"); break;
      case '>': replace(i, 1, "&gt;"); break;
      case '"': replace(i, 1, "&quot;"); break;
      case '\'': replace(i, 1, "&apos;"); break;
      case '\t':
      case '\n':
      case '\r': break;
      case 0xEF:
        // EF BF BE and EF BF BF are the UTF-8 forms of U+FFFE and U+FFFF. The bounds test makes
        // sure both following bytes exist, and i += 2 plus the loop's ++i steps past all three.
        // Other EF sequences, which cover many CJK characters, are kept.
        if (i + 2 < text.size() && text[i + 1] == '\xBF' && (text[i + 2] == '\xBE' || text[i + 2] == '\xBF')) {
          replace(i, 3, "");
          i += 2;
        }
        break;
      default:
        // An empty substitute drops the byte. DEL (0x7F) is not below 0x20, so it is kept.
        if (c < 0x20) replace(i, 1, "");
        break;
    }
  }
  // Appends the tail after the last replacement, or the whole text when nothing was replaced.
  out.append(text, run, std::string_view::npos);
}

// An empty style leaves out pStyle. The size goes into both sz and szCs, so complex-script text
// gets the same size.
struct ParagraphLook {
  std::string_view style;  // empty: none
  bool bold = false;
  int size = 22;           // half-points
};

// The run repeats bold and size directly, and run properties take precedence over the paragraph
// style. These values must therefore stay in step with the Title and Heading1 styles, or the run
// silently overrides them.
constexpr ParagraphLook kTitle{"Title", true, 36};
constexpr ParagraphLook kMeta{"", false, 20};
constexpr ParagraphLook kBody{"", false, 22};
constexpr ParagraphLook kCallout{"", false, 21};
constexpr ParagraphLook kListHeading{"Heading1", true, 28};
constexpr ParagraphLook kFooter{"", false, 18};

// Writes one paragraph holding one run. xml:space="preserve" keeps leading and trailing spaces in
// the text.
void append_paragraph(std::string& out, std::string_view text, const ParagraphLook& look) {
  out += "<w:p><w:pPr>";
  if (!look.style.empty()) {
    out += R"(<w:pStyle w:val=")";
    out += look.style;
    out += R"("/>)";
  }
  out += R"(<w:spacing w:after="160" w:line="360" w:lineRule="auto"/></w:pPr><w:r><w:rPr>)";
  if (look.bold) out += "<w:b/>";
  const std::string size = std::to_string(look.size);
  out += R"(<w:rFonts w:eastAsia="等线"/><w:sz w:val=")" + size + R"("/><w:szCs w:val=")" + size + R"("/>)";
  out += R"(</w:rPr><w:t xml:space="preserve">)";
  append_text(out, text);
  out += "</w:t></w:r></w:p>";
}

constexpr std::string_view kSeparator = " · ";

// A label made only of white space counts as absent, so the item is printed without the label and
// its full-width colon.
bool has_visible_character(const std::optional<std::string>& label) {
  return label && !unicode::trim_white_space(*label).empty();
}

}  // namespace

// The body order is fixed: the title, the meta line, each block in order, the footer, then the
// section properties. The reserve is only a starting size, and the string grows past it as needed.
std::string answer_document_xml(const ExportAnswerDocument& document) {
  std::string out;
  out.reserve(4096 + document.title.size());
  out += kDeclaration;
  out += R"(<w:document xmlns:w=")";
  out += kWordNamespace;
  out += R"("><w:body>)";
  append_paragraph(out, document.title, kTitle);
  // One scratch string is reused for every composed line; each use starts with append on an empty
  // string or with assign, so nothing carries over.
  std::string line;
  // With eyebrow "A", methodTag "B" and sourceCount 3, the line reads "A · B · 引用 3 条资料".
  line.append(document.eyebrow).append(kSeparator).append(document.methodTag).append(" · 引用 ");
  line.append(std::to_string(document.sourceCount)).append(" 条资料");
  append_paragraph(out, line, kMeta);
  for (const auto& block : document.blocks) {
    switch (block.kind) {
      case BlockKind::Paragraph: append_paragraph(out, block.text, kBody); break;
      case BlockKind::Callout:
        // Only the exact tone "notice" gets "说明"; any other tone, the empty one included, gets
        // "提示".
        line.assign(block.tone == "notice" ? "说明" : "提示").append("：").append(block.text);
        append_paragraph(out, line, kCallout);
        break;
      case BlockKind::NumberedList: {
        append_paragraph(out, block.heading, kListHeading);
        // Numbering restarts at 1 for each list. An item with label "甲" and text "x" becomes "1.
        // 甲：x".
        std::size_t number = 0;
        for (const auto& item : block.items) {
          line.assign(std::to_string(++number)).append(". ");
          if (has_visible_character(item.label)) line.append(*item.label).append("：");
          line.append(item.text);
          append_paragraph(out, line, kBody);
        }
        break;
      }
    }
  }
  line.assign(document.outcomeLabel).append(" · 保存位置：").append(document.destination);
  append_paragraph(out, line, kFooter);
  // The section properties close the body after every paragraph.
  out += R"(<w:sectPr><w:pgSz w:w="11906" w:h="16838"/><w:pgMar w:top="1440" w:right="1440" w:bottom="1440" w:left="1440"/></w:sectPr>)";
  out += "</w:body></w:document>";
  return out;
}

namespace {

// The entry only views its bytes and never owns them. They must stay alive until zip_close,
// because the buffer sources below are neither copied nor freed by the archive.
struct Entry {
  const char* name;
  std::string_view bytes;
};

// The message is copied into a std::string before zip_error_fini releases the error's resources.
std::string zip_error_text(zip_error_t& error) {
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// The archive in memory: deflate at the default level, DOS time 1980-01-01
// 00:00, no comment.
Result<std::string> zip_entries(const std::array<Entry, 5>& entries) {
  zip_error_t error;
  zip_error_init(&error);
  // An empty, writable buffer source; the archive is written into it and read back at the end.
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) return fail(zip_error_text(error));
  // Frees the buffer on every return path. When zip_open_from_source fails, the buffer is still
  // the caller's and is released here.
  const std::unique_ptr<zip_source_t, void (*)(zip_source_t*)> keep(buffer, zip_source_free);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (archive == nullptr) return fail(zip_error_text(error));
  // The extra reference keeps the buffer alive after zip_close or zip_discard drops the archive's
  // reference; `keep` then releases the last one.
  zip_source_keep(buffer);  // it outlives the archive: its bytes are the answer
  // The message is read before zip_discard frees the archive. Discarding writes nothing into the
  // buffer.
  const auto abandon = [&] {
    std::string text = zip_strerror(archive);
    zip_discard(archive);
    return fail(std::move(text));
  };
  for (const Entry& entry : entries) {
    zip_source_t* source = zip_source_buffer(archive, entry.bytes.data(), entry.bytes.size(), 0);
    if (source == nullptr) return abandon();
    const zip_int64_t index = zip_file_add(archive, entry.name, source, 0);
    if (index < 0) {
      // When zip_file_add fails, the source still belongs to the caller and must be freed here;
      // after a success the archive owns it.
      zip_source_free(source);
      return abandon();
    }
    const auto at = static_cast<zip_uint64_t>(index);
    // Each entry gets the same compression method and the fixed time, so the output depends only
    // on the entry names and their bytes.
    if (zip_set_file_compression(archive, at, ZIP_CM_DEFLATE, 0) != 0 || zip_file_set_dostime(archive, at, 0, 0x0021, 0) != 0) {
      return abandon();
    }
  }
  // zip_close writes the whole archive into the buffer. If it fails, the archive is still open, so
  // abandon discards it.
  if (zip_close(archive) != 0) return abandon();

  zip_stat_t stat;
  zip_stat_init(&stat);
  // The stat gives the size of the finished archive, and opening the source starts reading from
  // its first byte.
  if (zip_source_stat(buffer, &stat) != 0 || zip_source_open(buffer) != 0) {
    return fail(zip_error_strerror(zip_source_error(buffer)));
  }
  std::string bytes(static_cast<std::size_t>(stat.size), '\0');
  // The archive is read in one call; a short or failed read is an error rather than a truncated
  // package.
  const zip_int64_t read = zip_source_read(buffer, bytes.data(), bytes.size());
  zip_source_close(buffer);
  if (read < 0 || static_cast<zip_uint64_t>(read) != stat.size) return fail(zip_error_strerror(zip_source_error(buffer)));
  return bytes;
}

}  // namespace

// The checks run first, so an invalid document never reaches zip_entries. The entry list has a
// fixed order, which keeps the bytes the same from run to run. `body` stays alive through the
// whole zip_entries call, as its non-owning Entry requires.
Result<std::string> write_answer_document_docx(const ExportAnswerDocument& document) {
  QV_CHECK(check_answer_document(document));
  const std::string body = answer_document_xml(document);
  return zip_entries({Entry{"[Content_Types].xml", kContentTypes}, Entry{"_rels/.rels", kPackageRelationships},
                      Entry{"word/styles.xml", kStyles}, Entry{"word/document.xml", body},
                      Entry{"word/_rels/document.xml.rels", kDocumentRelationships}});
}

}  // namespace quorvellin::exports
