// The SILK decoder's worker in the desktop window under Xvfb: WebKit gives
// the dedicated worker the policy of its own response, so the decoder's glue
// may build its functions there while the page still may not.
#include <gtest/gtest.h>

#include "core/base64.hpp"
#include "core/record.hpp"
#include "shell/embedded.hpp"
#include "shell/frontend_assets.hpp"
#include "support/desktop_session.hpp"

namespace fs = std::filesystem;
using namespace quorvellin;
using namespace quorvellin::testing;

namespace {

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

std::string silk_worker_path() {
  for (const auto& asset : shell::embedded_assets()) {
    if (asset.path.starts_with("assets/silk-worker-")) return "/" + std::string(asset.path);
  }
  return {};
}

TEST(SilkWorkerWindow, TheWorkerDecodesUnderItsOwnPolicyAndThePageStillRefusesEval) {
  if (const auto missing = missing_display_server()) GTEST_SKIP() << missing->c_str();
  const std::string worker = silk_worker_path();
  if (worker.empty()) GTEST_SKIP() << "the front end is not built";
  const fs::path voice = fs::path(QUORVELLIN_SOURCE_DIR) / "tests/fixtures/voice/one-second-tone.silk";
  const PageProbeWindow window("silk", "const WORKER = \"" + worker + "\";\nconst VOICE = \"" +
                                           base64_encode(read_file(voice)) + "\";\n" + kProbe);
  const auto page = window.run_probe();
  ASSERT_TRUE(page.contains("answer")) << json::dump(page);
  EXPECT_EQ(page.value("pageEval", std::string()), "EvalError") << json::dump(page);
  EXPECT_EQ(page.value("workerPolicy", std::string()), shell::kSilkWorkerSecurityPolicy) << json::dump(page);
  const auto& answer = page["answer"];
  ASSERT_FALSE(answer.contains("error")) << json::dump(page);
  EXPECT_FALSE(answer["failed"].get<bool>()) << json::dump(page);
  // One second of 24 kHz 16-bit samples; the codec works in 20 ms frames.
  EXPECT_NEAR(answer["duration"].get<double>(), 1000, 60) << json::dump(page);
  EXPECT_NEAR(answer["bytes"].get<double>(), 48000, 48 * 60) << json::dump(page);
}

}  // namespace
