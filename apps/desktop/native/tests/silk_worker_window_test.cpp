// The SILK decoder's worker in the desktop window under Xvfb: WebKit gives
// the dedicated worker the policy of its own response, so the decoder's glue
// may build its functions there while the page still may not.
#include <fstream>

#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/record.hpp"
#include "shell/embedded.hpp"
#include "shell/frontend_assets.hpp"
#include "support/child_process.hpp"
#include "support/desktop_session.hpp"

namespace fs = std::filesystem;
using namespace quorvellin;
using namespace quorvellin::testing;
using namespace std::chrono_literals;

namespace {

// A script run in the page. The test puts WORKER and VOICE before it. It records whether new
// Function is refused on the page and the worker's Content-Security-Policy header, then sends one
// decode request to the worker. The reply is reduced to id, failed flag, duration and byte count.
// A 20-second timer answers "no answer" if the worker stays silent.
constexpr const char* kProbe = R"JS(
const out = {};
try { new Function("return 1"); out.pageEval = "allowed"; } catch (e) { out.pageEval = String(e.name); }
out.workerPolicy = (await fetch(WORKER)).headers.get("content-security-policy");
const worker = new Worker(WORKER, {type: "module"});
const answer = await new Promise((resolve) => {
  worker.onmessage = (event) => resolve(event.data);
  worker.onerror = (event) => resolve({error: String(event.message || "worker error")});
  worker.postMessage({id: 1, bytes: Uint8Array.from(atob(VOICE), (c) => c.charCodeAt(0)), sampleRate: 24000});
  setTimeout(() => resolve({error: "no answer"}), 20000);
});
worker.terminate();
out.answer = answer.error ? answer : {id: answer.id, failed: answer.failed === true, duration: answer.duration, bytes: answer.data && answer.data.length};
return out;
)JS";

// Answers the URL path of the first embedded asset under assets/silk-worker-, or the empty text
// when the front end has no such asset.
std::string silk_worker_path() {
  for (const auto& asset : shell::embedded_assets()) {
    if (asset.path.starts_with("assets/silk-worker-")) return "/" + std::string(asset.path);
  }
  return {};
}

TEST(SilkWorkerWindow, TheWorkerDecodesUnderItsOwnPolicyAndThePageStillRefusesEval) {
  // The test needs a display server and is skipped without one.
  if (const auto missing = missing_display_server()) GTEST_SKIP() << missing->c_str();
  const std::string worker = silk_worker_path();
  if (worker.empty()) GTEST_SKIP() << "the front end is not built";
  TempDir root;
  const DesktopHome desktop(root.path());
  const fs::path log = root.path() / "program.log";
  const fs::path probe = root.path() / "probe.js";
  const fs::path voice = fs::path(QUORVELLIN_SOURCE_DIR) / "tests/fixtures/voice/one-second-tone.silk";
  // The probe file defines the worker path and the voice fixture as base64, then the script
  // itself.
  std::ofstream(probe) << "const WORKER = \"" << worker << "\";\nconst VOICE = \"" << base64_encode(read_file(voice))
                       << "\";\n"
                       << kProbe;
  // The test waits for this file to appear next to the probe and then reads the script's result
  // from it.
  const fs::path result = probe.string() + ".result";

  DesktopSession session;
  auto vars = desktop.env(desktop.profile("silk"));
  // This variable points the program at the probe to run in its page.
  vars["QUORVELLIN_VALIDATION_PAGE_PROBE"] = probe.string();
  DesktopProgram program(session, {binary("quorvellin")}, vars, log);
  // Waits up to 120 seconds; on timeout the program's log is shown.
  ASSERT_TRUE(eventually([&] { return fs::exists(result); }, 120s)) << read_file(log);

  const auto page = json::parse(read_file(result)).value();
  EXPECT_EQ(page.value("pageEval", std::string()), "EvalError") << json::dump(page);
  EXPECT_EQ(page.value("workerPolicy", std::string()), shell::kSilkWorkerSecurityPolicy) << json::dump(page);
  const auto& answer = page["answer"];
  ASSERT_FALSE(answer.contains("error")) << json::dump(page);
  EXPECT_FALSE(answer["failed"].get<bool>()) << json::dump(page);
  // One second of 24 kHz 16-bit samples; the codec works in 20 ms frames.
  EXPECT_NEAR(answer["duration"].get<double>(), 1000, 60) << json::dump(page);
  // At 24000 samples per second and 2 bytes each, one second is 48000 bytes, or 48 bytes per
  // millisecond. The 60 ms tolerance, three 20 ms frames, is therefore 2880 bytes.
  EXPECT_NEAR(answer["bytes"].get<double>(), 48000, 48 * 60) << json::dump(page);
}

}  // namespace
