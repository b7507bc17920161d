/*
 * Finds, checks and remembers the folder that holds the students' workspaces. The chosen root is
 * kept as JSON in the application data directory, and load_workspace_location reads it anew on
 * each call. The command functions build on that: the status command reports the root with a
 * recommended one, configure takes a typed path, and choose takes a folder from the dialog,
 * turning a file URL into a path and adding the default folder name. Every save runs
 * check_workspace_root against the forbidden folders first, then creates the student trees, and
 * only then writes the file, so a rejected root is never remembered.
 */
#include "workspace/location.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "core/atomic_file.hpp"
#include "core/helpers.hpp"
#include "platform/documents_folder.hpp"
#include "platform/folder_dialog.hpp"
#include "shell/app_context.hpp"
#include "core/unicode.hpp"

namespace quorvellin::workspace {
namespace fs = std::filesystem;

namespace {

// Reads in 16 KiB chunks until read returns 0, the end of the file, so a file of any size is read
// whole.
Result<std::string> read_whole_file(const fs::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(std::strerror(errno));
  std::string content;
  std::array<char, 16384> buffer{};
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n == 0) break;
    if (n < 0) {
      // A read cut short by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      // errno is saved before close, which may overwrite it, so the message names the read error.
      const int saved = errno;
      ::close(fd);
      return fail(std::strerror(saved));
    }
    content.append(buffer.data(), static_cast<std::size_t>(n));
  }
  ::close(fd);
  return content;
}

Result<fs::path> data_directory(const shell::AppContext& app) {
  // An empty data directory fails here, so callers never build the location file's path relative
  // to the working directory.
  if (app.data_dir.empty()) return fail("application data directory is unavailable");
  return app.data_dir;
}

// A NUL would cut the path short at every system call, so a text holding one
// names no usable folder.
bool is_absolute_root(std::string_view root) {
  return root.starts_with('/') && root.find('\0') == std::string_view::npos;
}

// Resolves ".." and the links of the part that exists; the rest is normalised
// by its text.
Result<fs::path> normalise_for_comparison(const fs::path& path) {
  std::error_code ec;
  // weakly_canonical accepts a path that does not exist yet, so a root that is still to be created
  // can be compared too.
  fs::path normalised = fs::weakly_canonical(path, ec);
  if (ec) return fail(ec.message());
  return normalised;
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // A '%' needs two characters after it to be decoded; a short or non-hex escape is copied as
    // text, so "%4" and "%zz" stay as they are.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int hi = hex_value(text[i + 1]);
      const int lo = hex_value(text[i + 2]);
      if (hi >= 0 && lo >= 0) {
        // Two hex digits give one byte, for example "%20" gives 2*16+0 = 32, a space.
        out.push_back(static_cast<char>(hi * 16 + lo));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

}  // namespace

Result<std::optional<WorkspaceLocationConfig>> load_workspace_location(const shell::AppContext& app) {
  const fs::path file = QV_TRY(data_directory(app)) / kLocationFileName;
  std::error_code ec;
  // A missing file, or one whose status cannot be read, means no root is remembered and is not an
  // error.
  if (!fs::exists(fs::status(file, ec)) || ec) return std::optional<WorkspaceLocationConfig>{};
  const std::string text = QV_TRY(read_whole_file(file));
  WorkspaceLocationConfig config = QV_TRY(json::from_text<WorkspaceLocationConfig>(text));
  // A stored root is checked again on load, so a hand-edited file with a relative path or a NUL
  // fails instead of being used.
  if (!is_absolute_root(config.rootPath)) return fail("学习空间配置不是绝对路径");
  return std::optional<WorkspaceLocationConfig>{std::move(config)};
}

Result<WorkspaceLocationConfig> require_workspace_location(const shell::AppContext& app,
                                                           std::string_view missing_text) {
  auto location = QV_TRY(load_workspace_location(app));
  if (!location) return fail(std::string(missing_text));
  return std::move(*location);
}

bool is_existing_directory(const fs::path& path) {
  std::error_code ec;
  return fs::is_directory(path, ec);
}

std::vector<fs::path> forbidden_root_folders() {
  std::vector<fs::path> folders;
  const char* home_value = std::getenv("HOME");
  const std::string_view home = home_value != nullptr ? home_value : "";
  struct UserFolder {
    const char* variable;
    const char* below_home;
  };
  static constexpr std::array<UserFolder, 4> kUserFolders = {{{"XDG_CONFIG_HOME", ".config"},
                                                              {"XDG_DATA_HOME", ".local/share"},
                                                              {"XDG_CACHE_HOME", ".cache"},
                                                              {"XDG_STATE_HOME", ".local/state"}}};
  for (const auto& folder : kUserFolders) {
    const char* value = std::getenv(folder.variable);
    // An empty or relative value is ignored, as the desktop's own rules say,
    // and the default below the home folder applies.
    if (value != nullptr && value[0] == '/') {
      folders.emplace_back(value);
    } else if (home.starts_with('/')) {
      folders.push_back(fs::path(home) / folder.below_home);
    }
  }
  // The system folders are always forbidden, whatever the environment holds.
  for (const char* system : {"/usr", "/etc", "/bin", "/sbin", "/lib", "/lib64", "/boot", "/dev", "/proc", "/sys",
                             "/run", "/var", "/opt"}) {
    folders.emplace_back(system);
  }
  return folders;
}

Status check_workspace_root(std::string_view root) {
  if (!is_absolute_root(root)) return fail("学习空间必须使用绝对路径");
  // The candidate is normalised once; a normalising error fails the whole check instead of letting
  // the root through unchecked.
  const fs::path candidate = QV_TRY(normalise_for_comparison(fs::path(std::string(root))));
  for (const fs::path& folder : forbidden_root_folders()) {
    // Compared in the same normalised form, so /bin and /usr/bin, or a link
    // into ~/.config, cannot slip past each other.
    auto normalised = normalise_for_comparison(folder);
    // A forbidden folder that cannot be normalised is still compared by its text form, so it is
    // never dropped from the list.
    const fs::path forbidden = normalised ? *normalised : folder.lexically_normal();
    if (path_is_inside(candidate, forbidden)) {
      return fail("学习空间不能创建在系统、程序或应用数据目录中");
    }
  }
  return {};
}

Result<std::pair<std::string, std::string>> recommended_workspace_root() {
  auto documents = platform::documents_folder();
  if (!documents) return fail("unknown path");
  return std::pair{path_text(*documents / kDefaultRootFolderName), std::string(kRecommendationReason)};
}

Result<WorkspaceLocationStatus> save_workspace_location(const shell::AppContext& app, std::string_view root,
                                                        const std::vector<WorkspaceStudentSeed>& students) {
  // The root is checked before anything is created, so a rejected root leaves no folders behind.
  QV_CHECK(check_workspace_root(root));
  const fs::path root_path{std::string(root)};
  // The student trees are created before the location is written, so a root whose folders cannot
  // be made is never remembered.
  QV_CHECK(ensure_student_workspace_tree(root_path, students));
  const fs::path directory = QV_TRY(data_directory(app));
  QV_CHECK(create_folder(directory));
  const WorkspaceLocationConfig config{path_text(root_path), unix_millis_string()};
  // One rename replaces the old file, so a reader on another thread always
  // finds either the old location or the new one.
  QV_CHECK(write_file_atomically(directory / kLocationFileName, json::to_pretty_text(config)));
  // If the recommendation fails here, the new location has already been written, yet the call
  // reports failure.
  auto [recommended, reason] = QV_TRY(recommended_workspace_root());
  return WorkspaceLocationStatus{true, true, config.rootPath, std::move(recommended), std::move(reason)};
}

Result<WorkspaceLocationStatus> workspace_location_status(const shell::AppContext& app) {
  const auto location = QV_TRY(load_workspace_location(app));
  auto [recommended, reason] = QV_TRY(recommended_workspace_root());
  WorkspaceLocationStatus status;
  status.configured = location.has_value();
  // A remembered root whose folder is gone, or is not a directory, counts as configured but not
  // available.
  status.available = location && is_existing_directory(location->rootPath);
  if (location) status.rootPath = location->rootPath;
  status.recommendedRoot = std::move(recommended);
  status.recommendationReason = std::move(reason);
  return status;
}

Result<WorkspaceLocationStatus> configure_workspace_location(const shell::AppContext& app,
                                                             const ConfigureWorkspaceLocationRequest& request) {
  // Surrounding white space in the typed path is trimmed before the root is checked.
  return save_workspace_location(app, unicode::trim_white_space(request.rootPath), request.students);
}

Result<std::optional<WorkspaceLocationStatus>> choose_workspace_location(
    const shell::AppContext& app, const ChooseWorkspaceLocationRequest& request) {
  const auto picked = QV_TRY(platform::pick_folder(app.validation_mode, kFolderDialogTitle));
  if (!picked) return std::optional<WorkspaceLocationStatus>{};
  // Some dialogs answer with a file URL and others with a plain path; a URL that cannot be turned
  // into a path fails the whole command.
  const std::string folder = picked->is_url ? QV_TRY(file_url_to_path(picked->text)) : picked->text;
  return std::optional<WorkspaceLocationStatus>{
      QV_TRY(save_workspace_location(app, root_for_picked_folder(folder), request.students))};
}

std::string root_for_picked_folder(std::string_view picked) {
  const fs::path folder{std::string(picked)};
  std::string_view last;
  std::size_t pos = 0;
  // Finds the last segment that is neither empty nor ".", so "/a/b/" and "/a/b/." both give "b".
  while (pos <= picked.size()) {
    const std::size_t next = std::min(picked.find('/', pos), picked.size());
    const std::string_view part = picked.substr(pos, next - pos);
    if (!part.empty() && part != ".") last = part;
    pos = next + 1;
  }
  // A folder already named kDefaultRootFolderName is used as is; "/home/u/Docs" becomes
  // "/home/u/Docs/" followed by that name.
  if (last == kDefaultRootFolderName) return std::string(picked);
  return (folder / kDefaultRootFolderName).native();
}

Result<std::string> file_url_to_path(std::string_view url) {
  const auto invalid = [] { return fail("URL is not a valid path"); };
  const std::size_t colon = url.find(':');
  // The scheme is compared without regard to case, so "FILE:" is accepted like "file:".
  if (colon == std::string_view::npos || ascii_lower(url.substr(0, colon)) != "file") return invalid();
  std::string_view rest = url.substr(colon + 1);
  // A query or fragment is cut off before the path is decoded.
  rest = rest.substr(0, std::min(rest.find_first_of("?#"), rest.size()));
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t slash = std::min(rest.find('/'), rest.size());
    const std::string host = ascii_lower(rest.substr(0, slash));
    // Network shares have no path of their own here.
    if (!host.empty() && host != "localhost") return invalid();
    rest.remove_prefix(slash);
    if (rest.empty()) rest = "/";
  }
  if (!rest.starts_with('/')) return invalid();
  std::string path;
  std::size_t pos = 1;
  while (pos <= rest.size()) {
    const std::size_t next = std::min(rest.find('/', pos), rest.size());
    // Each segment is decoded on its own, so "%2F" would yield a '/' inside a segment, which the
    // next check rejects together with a NUL or invalid UTF-8.
    const std::string segment = percent_decode(rest.substr(pos, next - pos));
    if (!unicode::is_valid_utf8(segment) || segment.find('/') != std::string::npos ||
        segment.find('\0') != std::string::npos) {
      return invalid();
    }
    path.push_back('/');
    path += segment;
    pos = next + 1;
  }
  return path;
}

}  // namespace quorvellin::workspace
