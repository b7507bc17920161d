/*
 * Finds the user's Documents folder: GLib's XDG documents directory when it is set, otherwise
 * Documents under HOME, falling back to GLib's home directory when HOME is unset or empty.
 */
#include "platform/documents_folder.hpp"

#include <cstdlib>

#include <glib.h>

namespace quorvellin::platform {

Result<std::filesystem::path> documents_folder() {
  if (const gchar* documents = g_get_user_special_dir(G_USER_DIRECTORY_DOCUMENTS);
      documents != nullptr && *documents != '\0') {
    return std::filesystem::path(documents);
  }
  const char* home = std::getenv("HOME");
  if (home == nullptr || *home == '\0') home = g_get_home_dir();
  if (home == nullptr || *home == '\0') return fail("unknown path");
  return std::filesystem::path(home) / "Documents";
}

}  // namespace quorvellin::platform
