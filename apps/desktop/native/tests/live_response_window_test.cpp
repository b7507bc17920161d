// The live answer in the desktop window under Xvfb: while an answer streams
// and the conversation is kept at its end, "停止生成" is drawn where it can be
// clicked, at the window's first size and at the smallest it allows, and a
// click at that point stops the run.
#include <string>

#include <gtest/gtest.h>

#include "core/record.hpp"
#include "shell/configuration.hpp"
#include "support/desktop_session.hpp"
#include "support/update_fixtures.hpp"

using namespace quorvellin;
using namespace quorvellin::testing;

namespace {

// Steps of a probe (see page_hook_probe): submits a request, waits until the
// main run is answering (the fake streams its answer slowly), keeps the
// conversation at its end, then clicks the centre of the stop button as
// drawn: whatever the point hits takes the click.
constexpr const char* kProbe = R"JS(
  for (const end = Date.now() + 30000; Date.now() < end && (innerWidth !== SIZE[0] || innerHeight !== SIZE[1]);) await sleep(100);
  out.size = [innerWidth, innerHeight];

  await hook.call("acceptCloudConsent");
  await hook.call("submitPrompt", "帮我理解二次函数的顶点");
  if (hook.controller().goalConfirmationTaskId !== null) await hook.call("confirmTaskGoal");
  const answering = (view) => view.runStatus === "running" && view.preparedRun.plan !== null &&
    view.runActivities.some((activity) => activity.kind === "model" && activity.status === "active");
  out.streaming = await until(answering, 30000);
  await sleep(1000);
  // At the conversation's end, where the run's start puts it and where the latest step shows.
  const scroll = document.querySelector(".task-scroll");
  scroll.scrollTo({top: scroll.scrollHeight, behavior: "instant"});
  await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  out.scrolled = scroll.scrollTop > 0;

  const box = document.querySelector('button[aria-label="停止生成"]').getBoundingClientRect();
  const x = box.left + box.width / 2;
  const y = box.top + box.height / 2;
  const hit = document.elementFromPoint(x, y);
  const button = hit === null ? null : hit.closest("button");
  out.hit = hit === null ? "nothing" : button === null ? hit.className : button.getAttribute("aria-label") || button.textContent.trim();
  for (const type of ["mousedown", "mouseup", "click"]) {
    hit?.dispatchEvent(new MouseEvent(type, {bubbles: true, cancelable: true, view: window, clientX: x, clientY: y}));
  }
  await until((view) => view.runStatus !== "running", 15000);
  out.runStatus = hook.controller().runStatus;
)JS";

std::string sse_text(const std::string& content) {
  return "data: " + json::dump(json::Value{{"choices", json::Value::array({{{"index", 0}, {"delta", {{"content", content}}}}})}}) + "\n\n";
}

TEST(LiveResponseWindow, StopStaysWhereItCanBeClickedWhileAnAnswerStreams) {
  if (const auto missing = missing_display_server()) GTEST_SKIP() << missing->c_str();
  FakeUpdateServer service;
  // The planner answers at once; the main run streams for a minute unless stopped.
  const json::Value plan{{"skillId", "immediate-learning"}, {"contextKind", "student-education"},
                         {"taskSummary", "理解二次函数的顶点"}, {"subject", "数学"},
                         {"knowledgePoint", "二次函数"}, {"complexity", "quick"}};
  service.put("/v1/model-access/relay~run-planner-", sse_text(json::dump(plan)) + "data: [DONE]\n\n");
  std::string answer;
  for (int i = 0; i < 600; ++i) answer += sse_text("顶点");
  service.put("/v1/model-access/relay", answer + "data: [DONE]\n\n");
  service.put("/v1/model-access/relay.pace", "100");

  const struct {
    int width;
    int height;
  } sizes[] = {{shell::kWindowWidth, shell::kWindowHeight}, {shell::kWindowMinWidth, shell::kWindowMinHeight}};
  for (const auto& size : sizes) {
    SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height));
    PageProbeWindow window("stop-" + std::to_string(size.width),
                           page_hook_probe("const SIZE = [" + std::to_string(size.width) + ", " +
                                           std::to_string(size.height) + "];\n" + kProbe));
    for (const auto& [name, value] : service.routes()) window.vars[name] = value;
    window.vars["QUORVELLIN_VALIDATION_PAGE_TEST_HOOKS"] = "1";
    window.window_size = {size.width, size.height};
    // A configured workspace, so no first-start setup stands over the page.
    const std::string home = *window.vars.at("HOME");
    const json::Value setup{{"request",
                             {{"rootPath", home + "/学习空间"},
                              {"students", json::Value::array({{{"id", "student-local"}, {"displayName", "孩子1"}}})}}}};
    const auto configured =
        run_child({binary("quorvellin-cmd"), "configure_workspace_location", json::dump(setup)}, {home, window.vars});
    ASSERT_EQ(configured.exit_code, 0) << configured.err;

    const auto page = window.run_probe();
    ASSERT_FALSE(page.contains("error")) << json::dump(page);
    EXPECT_EQ(json::dump(page["size"]), "[" + std::to_string(size.width) + "," + std::to_string(size.height) + "]");
    ASSERT_TRUE(page.value("streaming", false)) << json::dump(page);
    EXPECT_TRUE(page.value("scrolled", false)) << json::dump(page);
    EXPECT_EQ(page.value("hit", std::string()), "停止生成") << json::dump(page);
    EXPECT_EQ(page.value("runStatus", std::string()), "cancelled") << json::dump(page);
  }
}

}  // namespace
