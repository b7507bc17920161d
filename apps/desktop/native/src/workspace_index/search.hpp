#pragma once
// Free-text search over one student's file index: the database selects the
// rows whose title or text holds a term, the hits are scored and ordered here.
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

inline constexpr std::size_t kMaxQueryLength = 200;
inline constexpr std::size_t kMaxSearchTerms = 32;
inline constexpr std::size_t kMaxSearchHits = 50;
inline constexpr std::size_t kSnippetLength = 220;

struct SearchWorkspaceRequest {
  std::string workspaceId;
  std::string studentId;
  std::string query;
  std::uint64_t limit = 0;
  std::vector<std::string> allowedDirectories;
};

struct WorkspaceSearchHit {
  std::string id;
  std::string kind;
  std::string title;
  std::string snippet;
  std::string location;
  std::uint32_t score = 0;
  std::string matchReason;
  std::string indexedAt;
};

// The query's terms: lower-cased tokens (cut at white space and separators)
// that are not stop words, with 3- and 2-character windows of long CJK
// tokens; distinct, at most 32.
std::vector<std::string> split_search_terms(std::string_view query);

// The first 220 characters of the text with its white space folded, and "…"
// when there was more.
std::string compact_snippet(std::string_view text);

WorkspaceSearchHit search_hit_from_row(std::string_view relative_path, std::string_view title,
                                       std::string_view content_text, std::string_view indexed_at,
                                       const std::vector<std::string>& terms, std::string_view lowered_query);

Result<std::vector<WorkspaceSearchHit>> search_workspace(shell::AppContext& app, const SearchWorkspaceRequest& request);

}  // namespace quorvellin::workspace_index

template <>
struct quorvellin::json::Record<quorvellin::workspace_index::SearchWorkspaceRequest> {
  using R = quorvellin::workspace_index::SearchWorkspaceRequest;
  static constexpr std::string_view name = "SearchWorkspaceRequest";
  static constexpr auto members =
      std::tuple{required("workspaceId", &R::workspaceId), required("studentId", &R::studentId),
                 required("query", &R::query), required("limit", &R::limit),
                 defaulted("allowedDirectories", &R::allowedDirectories)};
};

template <>
struct quorvellin::json::Record<quorvellin::workspace_index::WorkspaceSearchHit> {
  using R = quorvellin::workspace_index::WorkspaceSearchHit;
  static constexpr std::string_view name = "WorkspaceSearchHit";
  static constexpr auto members =
      std::tuple{required("id", &R::id),           required("kind", &R::kind),
                 required("title", &R::title),     required("snippet", &R::snippet),
                 required("location", &R::location), required("score", &R::score),
                 required("matchReason", &R::matchReason), required("indexedAt", &R::indexedAt)};
};
