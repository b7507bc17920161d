// Resolves the student's folder through the workspace area (workspace/folders.hpp).
#include "workspace_index/search.hpp"

#include <algorithm>
#include <array>
#include <memory>

#include "core/helpers.hpp"
#include "core/unicode.hpp"
#include "db/pool.hpp"
#include "core/unicode.hpp"
#include "shell/app_context.hpp"
#include "workspace/folders.hpp"
#include "workspace/path_rule.hpp"
#include "workspace_index/file_index.hpp"
#include "workspace_index/student_index.hpp"

namespace quorvellin::workspace_index {
namespace {

using unicode::is_white_space;
using unicode::next_scalar;

// Code points that end a token besides white space: ASCII punctuation and brackets plus their
// full-width and CJK counterparts, so a query typed with Chinese punctuation splits the same way
// as one typed in ASCII.
constexpr std::array<char32_t, 29> kSeparators = {
    U',', U'!', U'?', U';', U':', U'/', U'\\', U'|', U'(', U')', U'[', U']', U'<', U'>', U'"', U'\'',
    U'\uFF0C', U'\u3002', U'\uFF01', U'\uFF1F', U'\uFF1B', U'\uFF1A', U'\uFF08', U'\uFF09', U'\u3010', U'\u3011',
    U'\u300A', U'\u300B', U'\u3001'};

// Matched against whole tokens and whole windows only, never as substrings, so a stop word inside
// a longer token stays searchable.
constexpr std::array<std::string_view, 15> kStopWords = {"请", "帮我", "一下", "这个", "那个", "孩子", "学生", "最近",
                                                         "如何", "可以", "需要", "进行", "看看", "分析", "怎么办"};

bool is_separator(char32_t c) {
  return unicode::is_white_space(c) || std::find(kSeparators.begin(), kSeparators.end(), c) != kSeparators.end();
}

bool is_stop_word(std::string_view text) {
  return std::find(kStopWords.begin(), kStopWords.end(), text) != kStopWords.end();
}

}  // namespace

std::vector<std::string> split_search_terms(std::string_view query) {
  const std::string lowered = unicode::to_lower(query);
  std::vector<std::string> tokens;
  std::string current;
  std::size_t pos = 0;
  while (pos < lowered.size()) {
    const std::size_t start = pos;
    // next_scalar moves pos past one encoded code point, so start..pos holds that code point's
    // bytes and a multi-byte character is never cut.
    const char32_t c = unicode::next_scalar(lowered, pos);
    if (is_separator(c)) {
      if (!current.empty()) tokens.push_back(std::move(current));
      current.clear();
    } else {
      current.append(lowered, start, pos - start);
    }
  }
  if (!current.empty()) tokens.push_back(std::move(current));

  std::vector<std::string> list;
  for (const std::string& token : tokens) {
    if (!is_stop_word(token)) list.push_back(token);
    // Character boundaries of the token, and whether it holds a CJK ideograph.
    std::vector<std::size_t> bounds;
    bool has_cjk = false;
    for (std::size_t p = 0; p < token.size();) {
      bounds.push_back(p);
      const char32_t c = unicode::next_scalar(token, p);
      has_cjk = has_cjk || (c >= 0x3400 && c <= 0x9FFF);
    }
    bounds.push_back(token.size());
    const std::size_t chars = bounds.size() - 1;
    // Only tokens of four or more characters that hold a code point in U+3400..U+9FFF get windows;
    // a four-ideograph token adds its two 3-character windows, then its three 2-character ones,
    // after the token itself.
    if (chars > 3 && has_cjk) {
      bool full = false;
      for (const std::size_t window : {std::size_t{3}, std::size_t{2}}) {
        for (std::size_t i = 0; i + window <= chars; ++i) {
          const std::string piece = token.substr(bounds[i], bounds[i + window] - bounds[i]);
          if (!is_stop_word(piece)) list.push_back(piece);
          // The cap counts entries before duplicates drop out, so the final list can hold fewer
          // than kMaxSearchTerms distinct terms.
          if (list.size() >= kMaxSearchTerms) {
            full = true;
            break;
          }
        }
        if (full) break;
      }
    }
    if (list.size() >= kMaxSearchTerms) break;
  }

  std::vector<std::string> terms;
  // Keeps the first occurrence of each entry in its original order, so earlier tokens come before
  // their own windows.
  for (auto& entry : list) {
    if (std::find(terms.begin(), terms.end(), entry) == terms.end()) terms.push_back(std::move(entry));
    if (terms.size() == kMaxSearchTerms) break;
  }
  return terms;
}

std::string compact_snippet(std::string_view text) {
  std::string snippet;
  std::size_t chars = 0;
  bool pending_blank = false;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t start = pos;
    const char32_t c = unicode::next_scalar(text, pos);
    if (unicode::is_white_space(c)) {
      // Runs of white space fold into one pending blank, set only after visible text, so leading
      // blanks vanish and a trailing run is never written.
      pending_blank = !snippet.empty();
      continue;
    }
    // A pending blank costs one character on top of the visible one; chars counts code points, not
    // bytes.
    const std::size_t needed = pending_blank ? 2 : 1;
    if (chars + needed > kSnippetLength) {
      // The folded text goes on past the cut; a blank alone at the cut point
      // still counts as a character of the text.
      if (pending_blank && chars < kSnippetLength) snippet.push_back(' ');
      snippet += "…";
      return snippet;
    }
    if (pending_blank) snippet.push_back(' ');
    pending_blank = false;
    snippet.append(text.substr(start, pos - start));
    chars += needed;
  }
  return snippet;
}

WorkspaceSearchHit search_hit_from_row(std::string_view relative_path, std::string_view title,
                                       std::string_view content_text, std::string_view indexed_at,
                                       const std::vector<std::string>& terms, std::string_view lowered_query) {
  const std::string title_l = unicode::to_lower(title);
  const std::string text_l = unicode::to_lower(content_text);
  const bool title_has_query = title_l.find(lowered_query) != std::string::npos;
  const bool text_has_query = text_l.find(lowered_query) != std::string::npos;
  std::uint32_t title_terms = 0;
  std::uint32_t text_terms = 0;
  for (const auto& term : terms) {
    if (title_l.find(term) != std::string::npos) ++title_terms;
    if (text_l.find(term) != std::string::npos) ++text_terms;
  }
  // A title holding the whole query and one term, and a text holding one term only, scores 100 +
  // 20 + 5 = 125.
  const std::uint32_t score =
      20 * title_terms + 5 * text_terms + (title_has_query ? 100 : 0) + (text_has_query ? 40 : 0);
  const bool title_matched = title_has_query || title_terms > 0;
  const bool text_matched = text_has_query || text_terms > 0;
  WorkspaceSearchHit hit;
  hit.id = "workspace-file:" + std::string(relative_path);
  hit.kind = "file";
  hit.title = std::string(title);
  hit.snippet = compact_snippet(content_text);
  hit.location = std::string(relative_path);
  hit.score = score;
  // Picks the both-sides reason, the title-only reason, or otherwise the text-only reason, which
  // is also given when neither side matched under this lower-casing.
  hit.matchReason = title_matched && text_matched ? "文件名与正文匹配" : title_matched ? "文件名匹配" : "正文匹配";
  hit.indexedAt = std::string(indexed_at);
  return hit;
}

Result<std::vector<WorkspaceSearchHit>> search_workspace(shell::AppContext& app, const SearchWorkspaceRequest& request) {
  QV_CHECK(validate_identifier(request.workspaceId, "workspace id"));
  QV_CHECK(validate_identifier(request.studentId, "student id"));
  // Invalid UTF-8 gets the same message as an empty or overlong query; it is checked first because
  // trimming and counting walk the text as code points.
  if (!unicode::is_valid_utf8(request.query)) return fail("搜索内容为空或过长");
  const std::string_view query = unicode::trim_white_space(request.query);
  // Length is counted in code points after trimming, so the byte size of the characters does not
  // matter.
  if (query.empty() || unicode::scalar_count(query) > kMaxQueryLength) return fail("搜索内容为空或过长");
  const std::vector<std::string> terms = split_search_terms(query);
  // A query made only of stop words and separators has no terms and returns no hits before the
  // index or database is touched.
  if (terms.empty()) return std::vector<WorkspaceSearchHit>{};

  QV_CHECK(refresh_index_of_student(app, request.workspaceId, request.studentId, "搜索对应的学生空间不存在"));

  const auto grants = QV_TRY(workspace::resolve_directory_grants(request.allowedDirectories));

  // Each term adds two placeholders, one against title and one against text, so query text never
  // enters the SQL; two terms add four parameters after the two identifiers.
  std::string sql =
      "SELECT relative_path, title, content_text, indexed_at\n"
      "         FROM workspace_file_index WHERE workspace_id = ? AND student_id = ? AND (";
  std::vector<db::Param> params = {db::Param(request.workspaceId), db::Param(request.studentId)};
  for (std::size_t i = 0; i < terms.size(); ++i) {
    if (i > 0) sql += " OR ";
    sql += "instr(lower(title), ?) > 0 OR instr(lower(content_text), ?) > 0";
    params.emplace_back(terms[i]);
    params.emplace_back(terms[i]);
  }
  sql += ")";
  auto connection = QV_TRY(app.database->acquire());
  const auto rows = connection->fetch_all_with(sql, params);
  if (!rows) return fail(rows.error());

  const std::string lowered_query = unicode::to_lower(query);
  std::vector<WorkspaceSearchHit> hits;
  hits.reserve(rows->size());
  for (const auto& row : *rows) {
    auto path = row.get<std::string>(0);
    auto title = row.get<std::string>(1);
    auto text = row.get<std::string>(2);
    auto indexed_at = row.get<std::string>(3);
    if (!path) return fail(path.error());
    if (!title) return fail(title.error());
    if (!text) return fail(text.error());
    if (!indexed_at) return fail(indexed_at.error());
    hits.push_back(search_hit_from_row(*path, *title, *text, *indexed_at, terms, lowered_query));
  }
  // Higher score first; equal scores fall back to path order, so the ranking repeats run to run.
  std::stable_sort(hits.begin(), hits.end(), [](const WorkspaceSearchHit& a, const WorkspaceSearchHit& b) {
    if (a.score != b.score) return a.score > b.score;
    return a.location < b.location;
  });
  const std::size_t wanted =
      request.limit == 0 ? 1 : static_cast<std::size_t>(std::min<std::uint64_t>(request.limit, kMaxSearchHits));
  if (hits.size() > wanted) hits.resize(wanted);
  // Filtering runs only when grants holds a value; then a hit stays only if its relative path lies
  // in a granted directory.
  if (grants) {
    std::erase_if(hits, [&](const WorkspaceSearchHit& hit) {
      return !workspace::is_in_granted_directory(hit.location, *grants);
    });
  }
  return hits;
}

}  // namespace quorvellin::workspace_index
