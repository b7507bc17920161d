/*
 * Declares the two records of a read, the size rule by extension and the read call, and binds both
 * records to JSON names for the calls that carry them. The request names the workspace, the
 * student, a path relative to the student's folder and optionally the directories the caller is
 * granted. The answer pairs the text with what the index holds about the file, such as its hash,
 * byte length, modification time, extraction status and extractor revision. Both records are read
 * and written through the json::Record specializations at the end.
 */
#pragma once
// Reading one indexed file of a student's folder for the harness: checked
// against the path rule, grants, links, size and changes since indexing.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.hpp"
#include "core/result.hpp"

namespace quorvellin::shell {
struct AppContext;
}

namespace quorvellin::workspace_index {

struct ReadWorkspaceFileRequest {
  std::string workspaceId;
  std::string studentId;
  std::string relativePath;
  // Bound as defaulted below, so a request that leaves this out reads as an empty list.
  std::vector<std::string> allowedDirectories;
};

struct WorkspaceFileContent {
  std::string evidenceId;
  std::string title;
  std::string relativePath;
  std::string extension;
  std::string extractionStatus;
  std::int64_t extractorRevision = 0;
  std::string content;
  std::string contentRef;
  std::string sha256;
  std::uint64_t byteLength = 0;
  std::int64_t modifiedMillis = 0;
  std::string indexedAt;
};

// The largest file of a readable extension, or nothing when it is not readable.
std::optional<std::uint64_t> readable_size_limit(std::string_view extension);

Result<WorkspaceFileContent> read_student_file(shell::AppContext& app, const ReadWorkspaceFileRequest& request);

}  // namespace quorvellin::workspace_index

template <>
struct quorvellin::json::Record<quorvellin::workspace_index::ReadWorkspaceFileRequest> {
  using R = quorvellin::workspace_index::ReadWorkspaceFileRequest;
  static constexpr std::string_view name = "ReadWorkspaceFileRequest";
  // Only allowedDirectories may be absent from the incoming JSON; the three identifying members
  // must be present.
  static constexpr auto members =
      std::tuple{required("workspaceId", &R::workspaceId), required("studentId", &R::studentId),
                 required("relativePath", &R::relativePath), defaulted("allowedDirectories", &R::allowedDirectories)};
};

template <>
struct quorvellin::json::Record<quorvellin::workspace_index::WorkspaceFileContent> {
  using R = quorvellin::workspace_index::WorkspaceFileContent;
  static constexpr std::string_view name = "WorkspaceFileContent";
  // Every member is required, so each field of the answer is written out and must be present when
  // the answer is read back.
  static constexpr auto members = std::tuple{
      required("evidenceId", &R::evidenceId),         required("title", &R::title),
      required("relativePath", &R::relativePath),     required("extension", &R::extension),
      required("extractionStatus", &R::extractionStatus), required("extractorRevision", &R::extractorRevision),
      required("content", &R::content),               required("contentRef", &R::contentRef),
      required("sha256", &R::sha256),                 required("byteLength", &R::byteLength),
      required("modifiedMillis", &R::modifiedMillis), required("indexedAt", &R::indexedAt)};
};
