// platform_status, mark_frontend_ready and source_tree_build_manifest.
#include <string>

#include "core/record.hpp"
#include "shell/app_context.hpp"
#include "shell/command_table.hpp"
#include "shell/data_directory.hpp"
#include "shell/embedded.hpp"
#include "shell/readiness.hpp"

namespace quorvellin::app {
// The assembly sits on the shell's kernel and uses its names throughout.
using namespace shell;
namespace {

// Picked at compile time from the target's predefined macros; an unlisted architecture reports
// "unknown" rather than failing.
constexpr std::string_view build_arch() {
#if defined(__x86_64__)
  return "x86_64";
#elif defined(__aarch64__)
  return "aarch64";
#elif defined(__i386__)
  return "x86";
#else
  return "unknown";
#endif
}

}  // namespace

void register_shell_commands(CommandTable& table) {
  // Only arch depends on the build; platform and validationBuild are fixed here.
  table.add("platform_status", CommandMode::Sync, [](const CommandArgs&, AppContext&) -> Result<std::string> {
    json::Value status = json::Value::object();
    status["arch"] = build_arch();
    status["platform"] = "linux";
    status["validationBuild"] = true;
    return json::dump(status);
  });
  table.add("mark_frontend_ready", CommandMode::Sync, [](const CommandArgs&, AppContext&) -> Result<std::string> {
    // Outside validation mode nothing is written and the answer is false; inside it, a missing
    // data directory or a failed write answers as an error, not false.
    if (!validation_mode()) return std::string("false");
    const auto dir = QV_TRY(app_data_directory());
    QV_CHECK(write_file_in_place(dir / kFrontendReadyFile, frontend_ready_text()));
    return std::string("true");
  });
  table.add("source_tree_build_manifest", CommandMode::Sync,
            [](const CommandArgs&, AppContext&) -> Result<std::string> {
              // Round-tripped through the parser, so malformed manifest text answers as an error
              // instead of reaching the page unchecked.
              const auto manifest = QV_TRY(json::parse(source_tree_manifest_text()));
              return json::dump(manifest);
            });
}

}  // namespace quorvellin::app
