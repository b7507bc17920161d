// The back end's floors, checked over the #include lines of src/: a folder
// includes only its own floor and those below (see src/README.md).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "support/child_process.hpp"

namespace fs = std::filesystem;
using quorvellin::testing::TempDir;

namespace {

// The order of the enumerators is the order of the floors, since may_include compares them with
// <=. Area lies between Platform and Desktop, so an area may include any other area and every
// floor below it, but never desktop, app or entry.
enum class Floor { Core, Db, Shell, Platform, Area, Desktop, App, Entry };

// Every folder not named here is an area (snapshot, runs, workspace, ...).
Floor floor_of(const std::string& folder) {
  if (folder == "core") return Floor::Core;
  if (folder == "db") return Floor::Db;
  if (folder == "shell") return Floor::Shell;
  if (folder == "platform") return Floor::Platform;
  if (folder == "desktop") return Floor::Desktop;
  if (folder == "app") return Floor::App;
  if (folder == "entry") return Floor::Entry;
  return Floor::Area;
}

// Only the first folder of the header's path is compared. For a header with no slash, find gives
// npos and substr keeps the whole header, but layering_violations never passes such a header here.
// Example: from "platform", "shell/configuration.hpp" is allowed, "shell/app_context.hpp" is
// refused by the exception, and "db/pool.hpp" is refused because Db is none of Core, Platform or
// Shell.
bool may_include(const std::string& from, const std::string& header) {
  const std::string to = header.substr(0, header.find('/'));
  const Floor a = floor_of(from);
  const Floor b = floor_of(to);
  switch (a) {
    case Floor::Core: return b == Floor::Core;
    case Floor::Db: return b <= Floor::Db;
    case Floor::Shell: return b <= Floor::Shell;
    // The platform layer takes plain values: no database, no shell state.
    case Floor::Platform:
      return b == Floor::Core || b == Floor::Platform || (b == Floor::Shell && header != "shell/app_context.hpp");
    case Floor::Area: return b <= Floor::Area;
    case Floor::Desktop: return b <= Floor::Desktop;
    case Floor::App: return b <= Floor::App;
    case Floor::Entry: return true;
  }
  // Reached only by a value outside the enumerators, since every case above returns.
  return false;
}

// "file: header" for every include of a higher floor under `src`.
std::vector<std::string> layering_violations(const fs::path& src) {
  // Only the top-level folders of src count. An include whose first component names none of them
  // is skipped below, whether it is a generated header or a quoted header from elsewhere.
  std::set<std::string> folders;
  for (const auto& entry : fs::directory_iterator(src)) {
    if (entry.is_directory()) folders.insert(entry.path().filename().string());
  }
  // Matches the quoted form only, with any spaces before and after '#', so "  #  include" counts
  // and <vector> never does. Group 1 is the path between the quotes.
  const std::regex include_line(R"(^\s*#\s*include\s*"([^"]+)\")");
  std::vector<std::string> violations;
  for (const auto& entry : fs::recursive_directory_iterator(src)) {
    const auto ext = entry.path().extension();
    if (!entry.is_regular_file() || (ext != ".cpp" && ext != ".hpp")) continue;
    const auto relative = fs::relative(entry.path(), src);
    // The first component of the path relative to src is the including folder. A file placed
    // directly in src gets its own file name here, which floor_of treats as an area.
    const std::string from = relative.begin()->string();
    std::ifstream in(entry.path());
    std::string line;
    std::smatch match;
    while (std::getline(in, line)) {
      if (!std::regex_search(line, match, include_line)) continue;
      const std::string header = match[1];
      const auto slash = header.find('/');
      // Generated headers of the build folder have no folder of src/.
      if (slash == std::string::npos || !folders.contains(header.substr(0, slash))) continue;
      // generic_string writes '/' separators, so reports read "core/bad.hpp: db/pool.hpp" on every
      // platform.
      if (!may_include(from, header)) violations.push_back(relative.generic_string() + ": " + header);
    }
  }
  return violations;
}

void plant(const fs::path& file, const std::string& text) {
  fs::create_directories(file.parent_path());
  // The stream is a temporary that closes at the end of this statement, so the text is on disk
  // before any scan.
  std::ofstream(file) << text;
}

}  // namespace

TEST(Layering, NoFolderIncludesAHigherFloor) {
  // Each violation goes into the failure message on a line of its own.
  const auto violations = layering_violations(fs::path(QUORVELLIN_SOURCE_DIR) / "src");
  std::string listed;
  for (const auto& v : violations) listed += v + "\n";
  EXPECT_TRUE(violations.empty()) << listed;
}

TEST(Layering, PlantedUpwardIncludesAreFound) {
  TempDir tree;
  const fs::path src = tree.path() / "src";
  // The folders are created before any file, so each one is a known floor. "generated" is never
  // created, so the include of it further down is skipped.
  for (const char* folder : {"core", "db", "shell", "platform", "workspace", "runs", "desktop", "app", "entry"}) {
    fs::create_directories(src / folder);
  }
  // Both quoted includes are legal (area to area, area to platform), and <vector> is not matched
  // at all.
  plant(src / "runs/ok.cpp", "#include \"workspace/folders.hpp\"\n#include \"platform/opener.hpp\"\n#include <vector>\n");
  plant(src / "entry/main.cpp", "#include \"app/startup.hpp\"\n");
  plant(src / "platform/ok.cpp", "#include \"shell/configuration.hpp\"\n#include \"generated/assets.hpp\"\n");
  plant(src / "core/bad.hpp", "#pragma once\n#include \"db/pool.hpp\"\n");
  plant(src / "shell/bad.cpp", "  #  include \"workspace/location.hpp\"\n");
  plant(src / "workspace/bad.cpp", "#include \"app/command_registry.hpp\"\n");
  // One file with two bad includes yields two entries.
  plant(src / "platform/bad.cpp", "#include \"shell/app_context.hpp\"\n#include \"db/pool.hpp\"\n");
  plant(src / "desktop/bad.cpp", "#include \"app/startup.hpp\"\n");
  auto violations = layering_violations(src);
  // Sorted because recursive_directory_iterator gives no fixed order.
  std::sort(violations.begin(), violations.end());
  EXPECT_EQ(violations, (std::vector<std::string>{
                            "core/bad.hpp: db/pool.hpp",
                            "desktop/bad.cpp: app/startup.hpp",
                            "platform/bad.cpp: db/pool.hpp",
                            "platform/bad.cpp: shell/app_context.hpp",
                            "shell/bad.cpp: workspace/location.hpp",
                            "workspace/bad.cpp: app/command_registry.hpp",
                        }));
}
