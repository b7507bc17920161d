#pragma once
// The searchable text of one file, by the kind its extension names. Never
// fails: every problem becomes a status.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace quorvellin::evidence {

enum class ExtractionStatus { Text, TitleOnly, Unreadable };

// "text", "title_only" or "unreadable".
std::string_view extraction_status_text(ExtractionStatus status);

struct ExtractionResult {
  std::string text;  // empty unless the status is Text
  ExtractionStatus status = ExtractionStatus::TitleOnly;
};

enum class ExtractionKind { PlainText, Pdf, Office, Image };

inline constexpr std::uint64_t kPlainTextLimit = 2'097'152;
inline constexpr std::uint64_t kPdfLimit = 33'554'432;
inline constexpr std::uint64_t kImageLimit = 8'388'608;

// The kind of an extension (lower case, without the dot), if it is read at all.
std::optional<ExtractionKind> extraction_kind(std::string_view extension);
// The largest size in bytes accepted for a kind.
std::uint64_t extraction_size_limit(ExtractionKind kind);

// `extension` is compared byte for byte; `size_bytes` is the only size
// consulted for the limit of the kind.
ExtractionResult extract_index_text(const std::filesystem::path& path, std::string_view extension,
                                    std::uint64_t size_bytes);

// The readers behind it.
Result<std::string> read_plain_text(const std::filesystem::path& path);
Result<std::string> extract_pdf_text(const std::filesystem::path& path);
Result<std::string> recognize_image_text(const std::filesystem::path& path);

}  // namespace quorvellin::evidence
