#pragma once
// A small pull reader for the XML parts of Office packages. It reports
// general references by name instead of resolving them, and text runs split
// at every piece of markup or reference, because the extracted text depends
// on exactly those splits. No tree is built; attribute values are skipped.
#include <string>
#include <string_view>
#include <vector>

namespace quorvellin::evidence {

enum class XmlEventKind {
  StartTag,
  EndTag,
  EmptyTag,
  Text,         // a run, trimmed of space, tab, CR and LF; never empty
  CData,        // the section's content, unchanged
  Comment,
  Declaration,  // <?xml ...?>
  ProcessingInstruction,
  Doctype,
  Reference,    // name between '&' and ';', e.g. "amp" or "#20013"
  End,
  Error,
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::End;
  // Qualified name for tags, the run for Text/CData, the name for Reference,
  // the message for Error; empty otherwise.
  std::string_view value;
};

class XmlPullReader {
 public:
  // `text` must outlive the reader; a leading byte-order mark is skipped.
  explicit XmlPullReader(std::string_view text);

  // After End or Error every further call answers the same event again.
  XmlEvent next();

 private:
  XmlEvent markup();
  XmlEvent reference();
  XmlEvent error(std::string message);

  std::string_view text_;
  std::size_t pos_ = 0;
  std::vector<std::string_view> open_;
  std::string message_;
  bool finished_ = false;
  XmlEvent last_;
};

// The part of a qualified name after its first ':' (the whole name without one).
std::string_view xml_local_name(std::string_view qualified_name);

}  // namespace quorvellin::evidence
