/*
 * Declares the lesson export's request and result, the helper that writes the page, and their JSON
 * mappings. When the request is read from JSON, openInBrowser is optional and every other member
 * is required. The lesson member is kept as a raw JSON value, so it can be checked and then
 * embedded unchanged. WrittenFile carries the two paths that write_lesson_file produces: the
 * relative one goes back in the result, and the absolute one is what gets opened.
 */
#pragma once
// export_interactive_lesson: checks the lesson, writes its page into the
// student's folder (90_生成产物/互动讲解) and, on request, opens it in the
// default browser.
#include <filesystem>
#include <optional>
#include <string>

#include "core/record.hpp"
#include "core/result.hpp"

namespace quorvellin::db {
class Pool;
}
namespace quorvellin::shell {
struct AppContext;
}

namespace quorvellin::exports {

// The subfolder, under the generated-output folder, that holds every exported lesson page.
inline constexpr std::string_view kLessonFolder = "互动讲解";

struct InteractiveLessonExportRequest {
  std::string workspaceId;
  std::string studentId;
  std::string artifactId;
  std::string title;
  // Held unparsed. Only render_interactive_lesson decides whether it is a valid version-1 or
  // version-2 lesson.
  json::Value lesson;
  // Left empty when the caller omits it, which the export treats as false.
  std::optional<bool> openInBrowser;
};

struct InteractiveLessonExportResult {
  bool saved = true;
  std::string relativePath;
  // True only when opening was requested and succeeded, because a failed open turns the whole call
  // into an error.
  bool opened = false;
};

struct WrittenFile {
  std::string relative_path;
  // The relative form is joined from folder names. The absolute form is the actual file written on
  // disk.
  std::filesystem::path absolute_path;
};

// Names the page "<title, 60 characters>-<artifact id, 48 characters>.html"
// and replaces any earlier page of that name in one rename.
Result<WrittenFile> write_lesson_file(const std::filesystem::path& root, std::string_view display_name,
                                      std::string_view title, std::string_view artifact_id, std::string_view page);

Result<InteractiveLessonExportResult> export_interactive_lesson(const shell::AppContext& app, db::Pool& pool,
                                                                const InteractiveLessonExportRequest& request);

}  // namespace quorvellin::exports

template <>
struct quorvellin::json::Record<quorvellin::exports::InteractiveLessonExportRequest> {
  using T = quorvellin::exports::InteractiveLessonExportRequest;
  static constexpr std::string_view name = "InteractiveLessonExportRequest";
  static constexpr auto members =
      std::tuple{required("workspaceId", &T::workspaceId), required("studentId", &T::studentId),
                 required("artifactId", &T::artifactId),   required("title", &T::title),
                 required("lesson", &T::lesson),           optional("openInBrowser", &T::openInBrowser)};
};

template <>
struct quorvellin::json::Record<quorvellin::exports::InteractiveLessonExportResult> {
  using T = quorvellin::exports::InteractiveLessonExportResult;
  static constexpr std::string_view name = "InteractiveLessonExportResult";
  static constexpr auto members = std::tuple{required("saved", &T::saved), required("relativePath", &T::relativePath),
                                             required("opened", &T::opened)};
};
