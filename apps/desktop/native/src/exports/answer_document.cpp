/*
 * Decodes answer-document blocks from JSON in either object or array form, writes them back in
 * object form, and checks a decoded document against its bounds. Each block kind has a small
 * Fields record whose Record specialisation lists that kind's members in order. from_value takes
 * the kind word from the `type` member or from the array's first value, reads that kind's Fields
 * through the generic codec, then moves the members into the flat ExportAnswerDocumentBlock.
 * check_answer_document's last bound measures the serialized document.
 */
#include "exports/answer_document.hpp"

#include "core/unicode.hpp"

namespace quorvellin::exports {
namespace {

// The members of each kind of block, in declaration order.
struct ParagraphFields {
  std::string text;
};
struct CalloutFields {
  std::string tone;
  std::string text;
};
struct NumberedListFields {
  std::string heading;
  std::vector<ExportAnswerDocumentItem> items;
};

}  // namespace
}  // namespace quorvellin::exports

template <>
struct quorvellin::json::Record<quorvellin::exports::ParagraphFields> {
  using T = quorvellin::exports::ParagraphFields;
  static constexpr std::string_view name = "paragraph";
  // In array form the members are read by position in this tuple's order, so ["paragraph",
  // "hello"] sets text to "hello".
  static constexpr auto members = std::tuple{required("text", &T::text)};
};
template <>
struct quorvellin::json::Record<quorvellin::exports::CalloutFields> {
  using T = quorvellin::exports::CalloutFields;
  static constexpr std::string_view name = "callout";
  // Array form is ["callout", tone, text]; swapping the two tuple entries would swap what each
  // position fills.
  static constexpr auto members = std::tuple{required("tone", &T::tone), required("text", &T::text)};
};
template <>
struct quorvellin::json::Record<quorvellin::exports::NumberedListFields> {
  using T = quorvellin::exports::NumberedListFields;
  static constexpr std::string_view name = "numbered-list";
  // Array form is ["numbered-list", heading, [item, ...]], where each item is read through the
  // ExportAnswerDocumentItem record.
  static constexpr auto members = std::tuple{required("heading", &T::heading), required("items", &T::items)};
};

namespace quorvellin::json::detail {

using quorvellin::exports::BlockKind;
using quorvellin::exports::CalloutFields;
using quorvellin::exports::NumberedListFields;
using quorvellin::exports::ParagraphFields;

namespace {

// Reads the kind's members from the object (the `type` member is ignored
// like any undeclared one) or from the array's values after the type word.
template <class Fields>
bool read_fields(const nlohmann::json& value, Fields& fields, std::string& error) {
  // Precondition: from_value has already ensured an object or a non-empty array, so begin() + 1
  // below never runs past an empty array.
  if (value.is_object()) return Codec<Fields>::object_from_value(value, fields, error);
  // Copies every value after the type word into a fresh array, so ["callout", "warn", "x"] reaches
  // the positional reader as ["warn", "x"].
  const nlohmann::json rest(value.begin() + 1, value.end());
  return Codec<Fields>::array_from_value(rest, fields, error);
}

}  // namespace

// Only objects and arrays are accepted; a string, number or null fails with an invalid-type
// message naming the expected enum.
bool Codec<exports::ExportAnswerDocumentBlock>::from_value(const nlohmann::json& value, Block& out, std::string& error) {
  const nlohmann::json* tag = nullptr;
  if (value.is_object()) {
    const auto it = value.find("type");
    if (it == value.end()) {
      error = "missing field `type`";
      return false;
    }
    tag = &*it;
  } else if (value.is_array()) {
    // An empty array has no type word, so it is rejected before value[0] is read.
    if (value.empty()) {
      error = "invalid length 0, expected tuple variant";
      return false;
    }
    tag = &value[0];
  } else {
    error = invalid_type(describe_value(value), expected());
    return false;
  }
  // Both forms require a string tag, so {"type": 3} or [3, "x"] fails here.
  if (!tag->is_string()) {
    error = invalid_type(describe_value(*tag), "variant identifier");
    return false;
  }
  const auto& word = tag->get_ref<const std::string&>();
  // Each branch fills only its own kind's members and leaves the rest empty; a callout, for
  // example, keeps an empty heading and no items.
  if (word == "paragraph") {
    ParagraphFields fields;
    if (!read_fields(value, fields, error)) return false;
    // The aggregate order is kind, tone, text, heading, items, matching the struct's declaration.
    out = Block{BlockKind::Paragraph, {}, std::move(fields.text), {}, {}};
  } else if (word == "callout") {
    CalloutFields fields;
    if (!read_fields(value, fields, error)) return false;
    out = Block{BlockKind::Callout, std::move(fields.tone), std::move(fields.text), {}, {}};
  } else if (word == "numbered-list") {
    NumberedListFields fields;
    if (!read_fields(value, fields, error)) return false;
    out = Block{BlockKind::NumberedList, {}, {}, std::move(fields.heading), std::move(fields.items)};
  } else {
    error = fmt::format("unknown variant `{}`, expected one of `paragraph`, `callout`, `numbered-list`", word);
    return false;
  }
  return true;
}

// Indent and level are ignored, so blocks and their items are always written compact, with `type`
// as the first member.
void Codec<exports::ExportAnswerDocumentBlock>::write(std::string& out, const Block& block, int, int) {
  // The comma always comes first because `type` has already opened the object.
  const auto member = [&](std::string_view name, std::string_view text) {
    out += ',';
    append_json_string(out, name);
    out += ':';
    append_json_string(out, text);
  };
  switch (block.kind) {
    case BlockKind::Paragraph:
      out += R"({"type":"paragraph")";
      member("text", block.text);
      break;
    case BlockKind::Callout:
      out += R"({"type":"callout")";
      member("tone", block.tone);
      member("text", block.text);
      break;
    case BlockKind::NumberedList:
      out += R"({"type":"numbered-list")";
      member("heading", block.heading);
      out += R"(,"items":)";
      Codec<std::vector<exports::ExportAnswerDocumentItem>>::write(out, block.items, 0, 0);
      break;
  }
  out += '}';
}

}  // namespace quorvellin::json::detail

namespace quorvellin::exports {

// Checks run in order and the first failure is returned. The title counts Unicode scalars, not
// bytes, so 200 CJK characters taking 600 bytes still pass. The block count must lie between 1 and
// 100 inclusive.
Status check_answer_document(const ExportAnswerDocument& document) {
  if (document.version != 1) return fail("暂不支持这个成果文档版本");
  if (unicode::trim_white_space(document.title).empty() || unicode::scalar_count(document.title) > 200) {
    return fail("成果标题无效");
  }
  if (document.blocks.empty() || document.blocks.size() > 100) return fail("成果正文为空或过长");
  // Serializes the whole document only to measure it, after the cheaper checks; exactly
  // kMaxAnswerDocumentJsonBytes still passes.
  if (json::to_text(document).size() > kMaxAnswerDocumentJsonBytes) return fail("成果内容过长，无法导出");
  return {};
}

}  // namespace quorvellin::exports
