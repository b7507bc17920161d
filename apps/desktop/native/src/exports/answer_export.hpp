#pragma once
// export_answer_document_docx: saves an artifact's answer document as a Word
// document where the user chooses in the save dialog.
#include <optional>
#include <string>

#include "core/record.hpp"
#include "core/result.hpp"
#include "exports/answer_document.hpp"

namespace quorvellin::db {
class Pool;
}
namespace quorvellin::shell {
struct AppContext;
}

namespace quorvellin::exports {

struct AnswerDocumentExportRequest {
  std::string workspaceId;
  std::string studentId;
  std::string artifactId;
  ExportAnswerDocument document;
};

struct AnswerDocumentExportResult {
  bool saved = false;
  std::optional<std::string> path;  // null when nothing was saved
};

// The name the dialog proposes: the title through the student-folder rule,
// its first 72 characters, then ".docx".
Result<std::string> proposed_document_name(std::string_view title);

Result<AnswerDocumentExportResult> export_answer_document_docx(const shell::AppContext& app, db::Pool& pool,
                                                               const AnswerDocumentExportRequest& request);

}  // namespace quorvellin::exports

template <>
struct quorvellin::json::Record<quorvellin::exports::AnswerDocumentExportRequest> {
  using T = quorvellin::exports::AnswerDocumentExportRequest;
  static constexpr std::string_view name = "AnswerDocumentExportRequest";
  static constexpr auto members =
      std::tuple{required("workspaceId", &T::workspaceId), required("studentId", &T::studentId),
                 required("artifactId", &T::artifactId), required("document", &T::document)};
};

template <>
struct quorvellin::json::Record<quorvellin::exports::AnswerDocumentExportResult> {
  using T = quorvellin::exports::AnswerDocumentExportResult;
  static constexpr std::string_view name = "AnswerDocumentExportResult";
  static constexpr auto members = std::tuple{required("saved", &T::saved), optional_or_null("path", &T::path)};
};
