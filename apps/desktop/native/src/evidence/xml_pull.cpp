/*
 * Pulls events one at a time from an XML text, and the text in each event is a view into the text
 * the reader holds. next splits character data from markup. markup recognizes comments, CDATA,
 * DOCTYPE, declarations, processing instructions and tags, checking each end tag against the open_
 * stack of start-tag names. Entity references come back by name without expansion, and attributes
 * are skipped. After an error or the end, every later call returns that same last event.
 */
#include "evidence/xml_pull.hpp"

#include <fmt/format.h>

namespace quorvellin::evidence {
namespace {

bool is_xml_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Characters that end a tag's name.
bool ends_name(char c) { return is_xml_blank(c) || c == '>' || c == '/'; }

std::string_view trim_xml_blanks(std::string_view s) {
  while (!s.empty() && is_xml_blank(s.front())) s.remove_prefix(1);
  while (!s.empty() && is_xml_blank(s.back())) s.remove_suffix(1);
  return s;
}

}  // namespace

std::string_view xml_local_name(std::string_view qualified_name) {
  const auto colon = qualified_name.find(':');
  return colon == std::string_view::npos ? qualified_name : qualified_name.substr(colon + 1);
}

XmlPullReader::XmlPullReader(std::string_view text) : text_(text) {
  // A leading three-byte mark is skipped, and the byte offsets in error messages still count it.
  if (text_.starts_with("\xEF\xBB\xBF")) pos_ = 3;
}

XmlEvent XmlPullReader::error(std::string message) {
  // pos_ has not moved past the failing construct yet, so the offset in the message is where that
  // construct begins.
  message_ = fmt::format("XML 格式错误（第 {} 字节）：{}", pos_, message);
  finished_ = true;
  last_ = XmlEvent{XmlEventKind::Error, message_};
  return last_;
}

XmlEvent XmlPullReader::next() {
  if (finished_) return last_;
  while (pos_ < text_.size()) {
    const char c = text_[pos_];
    if (c == '<') return markup();
    if (c == '&') return reference();
    const std::size_t end = text_.find_first_of("<&", pos_);
    const std::size_t stop = end == std::string_view::npos ? text_.size() : end;
    // Whitespace around character data is dropped, and a run of only whitespace produces no event,
    // so the loop continues to the next markup.
    const std::string_view run = trim_xml_blanks(text_.substr(pos_, stop - pos_));
    pos_ = stop;
    if (!run.empty()) return XmlEvent{XmlEventKind::Text, run};
  }
  finished_ = true;
  last_ = XmlEvent{XmlEventKind::End, {}};
  return last_;
}

XmlEvent XmlPullReader::reference() {
  // pos_ is at '&'; the name runs to the next ';', which must come before any
  // other '&' or '<'.
  const std::size_t end = text_.find_first_of(";&<", pos_ + 1);
  // "&amp;" gives Reference "amp", but in "&a <b>" the search reaches '<' first and fails.
  if (end == std::string_view::npos || text_[end] != ';') return error("“&” 之后缺少“;”");
  const std::string_view name = text_.substr(pos_ + 1, end - pos_ - 1);
  pos_ = end + 1;
  return XmlEvent{XmlEventKind::Reference, name};
}

XmlEvent XmlPullReader::markup() {
  const std::string_view rest = text_.substr(pos_);
  if (rest.starts_with("<!--")) {
    // The search starts at 4, so "<!-->" is not taken as a closed comment.
    const auto end = rest.find("-->", 4);
    if (end == std::string_view::npos) return error("注释没有结束");
    pos_ += end + 3;
    return XmlEvent{XmlEventKind::Comment, {}};
  }
  if (rest.starts_with("<![CDATA[")) {
    const auto end = rest.find("]]>", 9);
    if (end == std::string_view::npos) return error("CDATA 段没有结束");
    pos_ += end + 3;
    // CDATA content comes back as written, untrimmed, unlike text runs.
    return XmlEvent{XmlEventKind::CData, rest.substr(9, end - 9)};
  }
  if (rest.starts_with("<!DOCTYPE")) {
    // The internal subset may hold '>' inside brackets or quotes.
    int depth = 0;
    char quote = 0;
    for (std::size_t i = 9; i < rest.size(); ++i) {
      const char c = rest[i];
      if (quote) {
        if (c == quote) quote = 0;
      } else if (c == '"' || c == '\'') {
        quote = c;
      } else if (c == '[') {
        ++depth;
      } else if (c == ']') {
        // A stray ']' can make depth negative, and the next '>' then still ends the declaration
        // because the test is depth <= 0.
        --depth;
      } else if (c == '>' && depth <= 0) {
        pos_ += i + 1;
        return XmlEvent{XmlEventKind::Doctype, {}};
      }
    }
    return error("文档类型声明没有结束");
  }
  if (rest.starts_with("<!")) return error("无法识别的标记");
  if (rest.starts_with("<?")) {
    const auto end = rest.find("?>", 2);
    if (end == std::string_view::npos) return error("处理指令没有结束");
    const std::string_view body = rest.substr(2, end - 2);
    pos_ += end + 2;
    // Only the target "xml" followed by a blank or by "?>" counts as the declaration;
    // "xml-stylesheet" is a processing instruction.
    const bool declaration = body.starts_with("xml") && (body.size() == 3 || is_xml_blank(body[3]));
    return XmlEvent{declaration ? XmlEventKind::Declaration : XmlEventKind::ProcessingInstruction, {}};
  }
  if (rest.starts_with("</")) {
    std::size_t i = 2;
    while (i < rest.size() && !ends_name(rest[i])) ++i;
    const std::string_view name = rest.substr(2, i - 2);
    while (i < rest.size() && is_xml_blank(rest[i])) ++i;
    // Blanks are allowed between the name and '>', as in "</a >", but nothing else is.
    if (name.empty() || i >= rest.size() || rest[i] != '>') return error("结束标签格式错误");
    if (open_.empty()) return error(fmt::format("结束标签 </{}> 没有对应的开始标签", name));
    // Names are compared as written, prefix included, so <w:p> must close with </w:p> and not
    // </p>.
    if (open_.back() != name) {
      return error(fmt::format("结束标签 </{}> 与开始标签 <{}> 不一致", name, open_.back()));
    }
    open_.pop_back();
    pos_ += i + 1;
    return XmlEvent{XmlEventKind::EndTag, name};
  }
  std::size_t i = 1;
  while (i < rest.size() && !ends_name(rest[i])) ++i;
  const std::string_view name = rest.substr(1, i - 1);
  if (name.empty()) return error("标签缺少名称");
  // Attributes are skipped; only quotes matter, so '>' inside a value is text.
  char quote = 0;
  for (; i < rest.size(); ++i) {
    const char c = rest[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '<') {
      return error("标签中出现“<”");
    } else if (c == '>') {
      pos_ += i + 1;
      // Self-closing is decided by the byte just before '>', so <a/> and <a x="1"/> are empty tags
      // and are never pushed onto open_.
      if (rest[i - 1] == '/') return XmlEvent{XmlEventKind::EmptyTag, name};
      open_.push_back(name);
      return XmlEvent{XmlEventKind::StartTag, name};
    }
  }
  return error("标签没有结束");
}

}  // namespace quorvellin::evidence
