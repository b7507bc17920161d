// The evidence commands in the desktop window under Xvfb: a remote import of
// about 28 MB of Base64 crosses the page bridge both ways, and a real file
// dialog is shown by the window's main loop while the command waits.
#include <fstream>

#include <gtest/gtest.h>

#include "core/helpers.hpp"
#include "core/record.hpp"
#include "db/database.hpp"
#include "db/pool.hpp"
#include "support/child_process.hpp"
#include "support/desktop_session.hpp"

namespace fs = std::filesystem;
using namespace quorvellin;
using namespace quorvellin::testing;
using namespace std::chrono_literals;

namespace {

// "ID3" and then "AAA" repeated: 20,971,518 bytes, whose Base64 is "SUQz" and
// then "QUFB" repeated (27,962,024 characters).
constexpr long kTriples = 6'990'505;

// The probe file defines TRIPLES ahead of this script; each command's failure is caught into out
// so the script always returns a result, running the import first and the dialog second.
constexpr const char* kProbe = R"JS(
const post = (cmd, args) => window.webkit.messageHandlers.quorvellin.postMessage({cmd, args});
const out = {};
const data = "SUQz" + "QUFB".repeat(TRIPLES);
const scope = {workspaceId: "w1", studentId: "s1", importedAt: "t"};
try {
  const answer = await post("import_remote_evidence", {request: {...scope, displayName: "voice.mp3", dataBase64: data}});
  out.sha256 = answer.sha256;
  out.byteLength = answer.byteLength;
  out.sameBack = answer.dataBase64 === data;
} catch (e) { out.importError = String(e && e.message || e); }
try {
  out.picked = await post("import_text_evidence", {request: scope});
} catch (e) { out.dialogError = String(e && e.message || e); }
return out;
)JS";

// Skipped when no display server is available.
TEST(EvidenceWindow, LargeImportsAndARealDialog) {
  if (const auto missing = missing_display_server()) GTEST_SKIP() << missing->c_str();
  TempDir root;
  const DesktopHome desktop(root.path());
  const fs::path profile = desktop.profile("evidence");
  const fs::path workspace = root.path() / "ws";
  const fs::path log = root.path() / "program.log";
  const fs::path dialogs = root.path() / "dialogs.log";
  fs::create_directories(workspace);
  {
    // The seeding pool is released at the end of this block, before the program opens the same
    // profile.
    auto pool = db::open_and_migrate_database(profile).value().pool;
    ASSERT_TRUE(pool->execute("INSERT INTO workspaces (id, name, current_student_id, created_at, updated_at, "
                              "payload_json) VALUES ('w1', 'W', 's1', 't', 't', '{}')"));
    ASSERT_TRUE(pool->execute("INSERT INTO students (id, workspace_id, display_name, grade, created_at, updated_at, "
                              "payload_json) VALUES ('s1', 'w1', '张三', '高一', 't', 't', '{}')"));
  }
  // Points the program at the workspace folder, giving the import a configured root.
  std::ofstream(profile / "workspace-location.json")
      << R"({"rootPath":")" << workspace.string() << R"(","configuredAt":"1"})";
  const fs::path probe = root.path() / "probe.js";
  std::ofstream(probe) << "const TRIPLES = " << kTriples << ";\n" << kProbe;
  // The program writes the script's return value to this path.
  const fs::path result = probe.string() + ".result";

  DesktopSession session;
  auto vars = desktop.env(profile);
  vars["QUORVELLIN_VALIDATION_PAGE_PROBE"] = probe.string();
  vars["QUORVELLIN_TEST_DIALOG_LOG"] = dialogs.string();
  // Keeps GTK from handing the file dialog to a portal, so it appears as a window of this process,
  // found by its pid.
  vars["GTK_USE_PORTAL"] = "0";
  DesktopProgram program(session, {binary("quorvellin")}, vars, log);

  // The dialog is a window of its own, shown while the page waits for it.
  std::optional<WindowState> dialog;
  ASSERT_TRUE(eventually([&] {
    dialog = find_window(session.display(), program.pid(), "选择本地文字资料");
    return dialog && dialog->mapped;
  }, 120s)) << read_file(log);
  EXPECT_TRUE(find_window(session.display(), program.pid(), "澄栎").has_value());
  // Closing the dialog without a choice answers the command with null, checked below as picked.
  request_close(session.display(), dialog->id);
  ASSERT_TRUE(eventually([&] { return fs::exists(result); }, 60s)) << read_file(log);

  const auto page = json::parse(read_file(result)).value();
  // 3 + 3 × 6,990,505 = 20,971,518 bytes, two bytes under the 20 MiB document limit, so the import
  // passes the size rule.
  const std::string content = "ID3" + std::string(3 * kTriples, 'A');
  EXPECT_EQ(page["sha256"], sha256_hex(content)) << json::dump(page);
  EXPECT_EQ(page["byteLength"], content.size());
  // The Base64 returned for the audio equals the sent string character for character.
  EXPECT_EQ(page["sameBack"], true);
  EXPECT_TRUE(page.contains("picked") && page["picked"].is_null()) << json::dump(page);
  // The dialog log records the title, one filter for txt and md, and single selection.
  EXPECT_EQ(read_file(dialogs),
            "{\"title\":\"选择本地文字资料\",\"filters\":[{\"name\":\"文字资料\",\"extensions\":[\"txt\",\"md\"]}],"
            "\"multiple\":false}\n");
}

}  // namespace
