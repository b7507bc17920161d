#pragma once
// The answer document that the front end builds from an artifact, as the
// DOCX export accepts it: records read in object or array form (a block as an
// object with its `type` anywhere, or as an array of the type word and the
// kind's values), its bounds, and the DOCX package it becomes.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"

namespace quorvellin::exports {

struct ExportAnswerDocumentItem {
  std::optional<std::string> label;
  std::string text;
};

enum class BlockKind : std::uint8_t { Paragraph, Callout, NumberedList };

struct ExportAnswerDocumentBlock {
  BlockKind kind = BlockKind::Paragraph;
  std::string tone;     // callout
  std::string text;     // paragraph, callout
  std::string heading;  // numbered list
  std::vector<ExportAnswerDocumentItem> items;
};

struct ExportAnswerDocument {
  std::uint32_t version = 0;
  std::string eyebrow;
  std::string title;
  std::string methodTag;
  std::vector<ExportAnswerDocumentBlock> blocks;
  std::uint32_t sourceCount = 0;
  std::string destination;
  std::string outcomeLabel;
};

inline constexpr std::size_t kMaxAnswerDocumentJsonBytes = 1'048'576;

// The document checks, in order: version, title, blocks, then the compact
// JSON of the decoded document against kMaxAnswerDocumentJsonBytes.
Status check_answer_document(const ExportAnswerDocument& document);

// "word/document.xml" of the document.
std::string answer_document_xml(const ExportAnswerDocument& document);

// The checks, then the whole DOCX package: the same document always gives
// the same bytes.
Result<std::string> write_answer_document_docx(const ExportAnswerDocument& document);

}  // namespace quorvellin::exports

template <>
struct quorvellin::json::Record<quorvellin::exports::ExportAnswerDocumentItem> {
  using T = quorvellin::exports::ExportAnswerDocumentItem;
  static constexpr std::string_view name = "ExportAnswerDocumentItem";
  static constexpr auto members = std::tuple{optional_or_null("label", &T::label), required("text", &T::text)};
};

template <>
struct quorvellin::json::Record<quorvellin::exports::ExportAnswerDocument> {
  using T = quorvellin::exports::ExportAnswerDocument;
  static constexpr std::string_view name = "ExportAnswerDocument";
  static constexpr auto members = std::tuple{
      required("version", &T::version),         required("eyebrow", &T::eyebrow),
      required("title", &T::title),             required("methodTag", &T::methodTag),
      required("blocks", &T::blocks),           required("sourceCount", &T::sourceCount),
      required("destination", &T::destination), required("outcomeLabel", &T::outcomeLabel)};
};

// A block is a tagged choice, so it has a codec of its own rather than a
// member table.
template <>
struct quorvellin::json::detail::Codec<quorvellin::exports::ExportAnswerDocumentBlock> {
  using Block = quorvellin::exports::ExportAnswerDocumentBlock;
  static std::string expected() { return "enum ExportAnswerDocumentBlock"; }
  static bool from_value(const nlohmann::json& value, Block& out, std::string& error);
  // From text: the next value parsed, then read as above; a failure is
  // positioned after it.
  static bool from_text(TextReader& r, Block& out) {
    nlohmann::json value;
    if (!r.read_value(value)) return false;
    std::string error;
    return from_value(value, out, error) || r.fail_here(error);
  }
  static void write(std::string& out, const Block& block, int indent, int level);
};
