/*
 * Extracts the readable text of Word, PowerPoint and Excel packages with libzip and a pull XML
 * reader. The package is opened from memory. A first pass keeps the members whose names
 * is_office_text_member selects, that are stored or deflated and that open, and sorts their names
 * bytewise. A second pass reopens each member by name, reads it whole under a per-member bound and
 * a package-wide inflate bound, and folds its XML into text with member_text. Each member's text
 * is appended behind office_member_label's label until kExtractedTextLimit is reached.
 */
#include "evidence/office_text.hpp"

#include <zip.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "evidence/bounded_file.hpp"
#include "evidence/extracted_text.hpp"
#include "core/unicode.hpp"
#include "evidence/xml_pull.hpp"

namespace quorvellin::evidence {
namespace {

// For example, "ppt/slides/slide12.xml" passes. The part between the prefix and ".xml" is not
// checked to be digits.
bool numbered(std::string_view name, std::string_view prefix) {
  return name.starts_with(prefix) && name.ends_with(".xml");
}

// Keeps every digit of the whole name, in order. For example, "word/header2.xml" gives "2" and
// "xl/worksheets/sheet10.xml" gives "10"; a name without digits gives an empty string.
std::string digits_of(std::string_view name) {
  std::string digits;
  for (const char c : name) {
    if (c >= '0' && c <= '9') digits.push_back(c);
  }
  return digits;
}

struct ArchiveCloser {
  // zip_discard closes the archive without writing anything back, which fits the read-only open.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct MemberCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using Archive = std::unique_ptr<zip_t, ArchiveCloser>;
using Member = std::unique_ptr<zip_file_t, MemberCloser>;

// Turns a libzip error code into its message through a temporary zip_error_t. It is used when a
// member fails the method check in the second pass.
std::string zip_error_text(int code) {
  zip_error_t error;
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

// Stored and deflated members only: other methods are outside the format the
// documents use and only widen what a hostile package can make us run.
bool plain_method(const zip_stat_t& stat) {
  return (stat.valid & ZIP_STAT_COMP_METHOD) && (stat.comp_method == ZIP_CM_STORE || stat.comp_method == ZIP_CM_DEFLATE);
}

// Reads an opened member to its end (where its CRC-32 is checked), holding
// at most one byte more than its recorded size.
Result<std::string> read_member(zip_file_t* file, std::uint64_t recorded, std::uint64_t& inflated) {
  std::string data;
  // The reserve is bounded because the caller skips members recording more than
  // kOfficeMemberLimit.
  data.reserve(static_cast<std::size_t>(recorded));
  char buffer[65536];
  while (true) {
    const zip_int64_t got = zip_fread(file, buffer, sizeof buffer);
    if (got < 0) return fail(zip_file_strerror(file));
    if (got == 0) break;
    inflated += static_cast<std::uint64_t>(got);
    // inflated is passed by reference and shared across members, so the package-wide limit counts
    // every member read so far.
    if (inflated > kOfficeInflateLimit) return fail("Office 资料解压后的内容过大");
    data.append(buffer, static_cast<std::size_t>(got));
    if (data.size() > recorded) return fail("Office 资料成员的内容比记录的大小更长");
  }
  return data;
}

// One member's text: runs and references folded, paragraph and row ends as
// line feeds.
Result<std::string> member_text(std::string_view xml) {
  std::string text;
  XmlPullReader reader(xml);
  while (true) {
    const XmlEvent event = reader.next();
    switch (event.kind) {
      case XmlEventKind::Error:
        // An XML error fails the whole extraction, not just this member.
        return fail(std::string(event.value));
      case XmlEventKind::End:
        return text;
      case XmlEventKind::Text:
      case XmlEventKind::CData:
        append_extracted_text(text, event.value);
        break;
      // Only the five predefined entity names become characters; any other reference adds nothing.
      case XmlEventKind::Reference:
        if (event.value == "lt") append_extracted_text(text, "<");
        else if (event.value == "gt") append_extracted_text(text, ">");
        else if (event.value == "amp") append_extracted_text(text, "&");
        else if (event.value == "quot") append_extracted_text(text, "\"");
        else if (event.value == "apos") append_extracted_text(text, "'");
        break;
      case XmlEventKind::EndTag: {
        const std::string_view local = xml_local_name(event.value);
        // Local names are compared, so prefixed tags such as "w:p" also match. The check for a
        // trailing line feed keeps empty paragraphs from stacking blank lines.
        if ((local == "p" || local == "tr" || local == "row") && (text.empty() || text.back() != '\n')) {
          text.push_back('\n');
        }
        break;
      }
      default:
        break;
    }
    // The size is checked after every event, so reading a member stops soon after its text reaches
    // the limit.
    if (text.size() >= kExtractedTextLimit) return text;
  }
}

}  // namespace

// Any extension other than the three selects no member. Extraction then finds nothing and fails
// with kOfficeNoText.
bool is_office_text_member(std::string_view extension, std::string_view name) {
  if (extension == "docx") {
    return name == "word/document.xml" || name.starts_with("word/header") || name.starts_with("word/footer") ||
           name == "word/footnotes.xml" || name == "word/endnotes.xml";
  }
  if (extension == "pptx") {
    return numbered(name, "ppt/slides/slide") || numbered(name, "ppt/notesSlides/notesSlide");
  }
  if (extension == "xlsx") return name == "xl/sharedStrings.xml" || numbered(name, "xl/worksheets/sheet");
  return false;
}

// A name that matches none of the extension's patterns gets an empty label.
std::string office_member_label(std::string_view extension, std::string_view name) {
  if (extension == "docx") {
    if (name == "word/document.xml") return "[Word 正文]";
    if (name.starts_with("word/header")) return "[Word 页眉 " + digits_of(name) + "]";
    if (name.starts_with("word/footer")) return "[Word 页脚 " + digits_of(name) + "]";
    if (name == "word/footnotes.xml") return "[Word 脚注]";
    if (name == "word/endnotes.xml") return "[Word 尾注]";
  } else if (extension == "pptx") {
    if (name.starts_with("ppt/slides/slide")) return "[幻灯片 " + digits_of(name) + "]";
    if (name.starts_with("ppt/notesSlides/notesSlide")) return "[幻灯片备注 " + digits_of(name) + "]";
  } else if (extension == "xlsx") {
    if (name == "xl/sharedStrings.xml") return "[Excel 共享文本]";
    if (name.starts_with("xl/worksheets/sheet")) return "[工作表 " + digits_of(name) + "]";
  }
  return {};
}

Result<std::string> extract_office_text(const std::filesystem::path& path, std::string_view extension) {
  // The package is read whole, up to kOfficeFileLimit, and a read failure is returned unchanged.
  const auto package = read_regular_file(path, kOfficeFileLimit);
  return package ? extract_office_text_from_bytes(*package, extension) : package;
}

Result<std::string> extract_office_text_from_bytes(std::string_view package, std::string_view extension) {
  zip_error_t error;
  zip_error_init(&error);
  // With freep 0, libzip does not take the buffer. package must outlive the archive, which it does
  // because both live only in this call.
  zip_source_t* source = zip_source_buffer_create(package.data(), package.size(), 0, &error);
  if (source == nullptr) {
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  Archive archive(zip_open_from_source(source, ZIP_RDONLY, &error));
  if (!archive) {
    // When the open fails, the source is still owned here and must be freed. On success, the
    // archive owns the source and zip_discard releases it.
    zip_source_free(source);
    std::string text = zip_error_strerror(&error);
    zip_error_fini(&error);
    return fail(text);
  }
  zip_error_fini(&error);

  // The member list: every member that opens, whose name the filter selects.
  std::vector<std::string> names;
  const zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    const auto position = static_cast<zip_uint64_t>(index);
    zip_stat_t stat;
    // A member whose stat fails or has no name is skipped in this pass, not reported.
    if (zip_stat_index(archive.get(), position, 0, &stat) != 0 || !(stat.valid & ZIP_STAT_NAME)) continue;
    if (!plain_method(stat)) continue;
    const std::string_view name = stat.name;
    if (!is_office_text_member(extension, name)) continue;
    // The member is opened only to prove that it opens, and is closed again at the end of the
    // iteration.
    const Member member(zip_fopen_index(archive.get(), position, 0));
    if (!member) continue;
    names.emplace_back(name);
  }
  // Bytewise order puts "slide10.xml" before "slide2.xml", so numbered parts are not read in
  // numeric order.
  std::sort(names.begin(), names.end());

  std::string document;
  std::uint64_t inflated = 0;
  for (const std::string& name : names) {
    // In this pass, a member that can no longer be located, stat'ed or opened fails the whole
    // extraction instead of being skipped.
    const zip_int64_t found = zip_name_locate(archive.get(), name.c_str(), 0);
    if (found < 0) return fail(zip_strerror(archive.get()));
    const auto position = static_cast<zip_uint64_t>(found);
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), position, 0, &stat) != 0) return fail(zip_strerror(archive.get()));
    if (!plain_method(stat)) return fail(zip_error_text(ZIP_ER_COMPNOTSUPP));
    const Member member(zip_fopen_index(archive.get(), position, 0));
    if (!member) return fail(zip_strerror(archive.get()));
    // A member without a recorded size is skipped as well, after being opened.
    if (!(stat.valid & ZIP_STAT_SIZE) || stat.size > kOfficeMemberLimit) continue;

    const auto xml = read_member(member.get(), stat.size, inflated);
    if (!xml) return xml;
    // A member that is not valid UTF-8 fails the extraction rather than being skipped.
    if (!unicode::is_valid_utf8(*xml)) return fail("Office 资料成员不是 UTF-8 文本");
    const auto text = member_text(*xml);
    if (!text) return text;
    append_extracted_text(document, office_member_label(extension, name));
    // Each member's text is trimmed of surrounding white space before it follows its label.
    append_extracted_text(document, unicode::trim_white_space(*text));
    if (document.size() >= kExtractedTextLimit) break;
  }
  // The failure case covers a package where no member was selected or read, as well as one whose
  // assembled text is only white space.
  if (unicode::trim_white_space(document).empty()) return fail(std::string(kOfficeNoText));
  return document;
}

}  // namespace quorvellin::evidence
