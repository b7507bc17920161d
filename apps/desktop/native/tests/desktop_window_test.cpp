// The desktop program as a person sees it, under Xvfb with a private session
// bus: the window, its page and bridge, close-to-tray and the tray menu.
#include <signal.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>

#include "core/record.hpp"
#include "support/child_process.hpp"
#include "support/desktop_session.hpp"

namespace fs = std::filesystem;
using namespace quorvellin;
using namespace quorvellin::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* kTitle = "澄栎";
constexpr const char* kIndicator = "quorvellin-main";

class Window : public ::testing::Test {
 protected:
  TempDir root;
  DesktopHome desktop{root.path()};
  fs::path log = root.path() / "program.log";
  std::unique_ptr<DesktopSession> session;

  void SetUp() override {
    if (const auto missing = missing_display_server()) GTEST_SKIP() << missing->c_str();
    session = std::make_unique<DesktopSession>();
  }

  // Where a probe script is written, and where the window writes its result.
  fs::path probe = root.path() / "probe.js";
  fs::path result = probe.string() + ".result";

  // The environment of a window in the profile `name` that runs `script`
  // after each load, with FAKE the origin of a fake the bridge admits.
  std::map<std::string, std::optional<std::string>> probed(const std::string& name, const std::string& fake_origin,
                                                           std::string_view script) {
    std::ofstream(probe) << "const FAKE = \"" << fake_origin << "\";\n" << script;
    auto vars = desktop.env(desktop.profile(name));
    vars["QUORVELLIN_VALIDATION_PAGE_PROBE"] = probe.string();
    vars["QUORVELLIN_VALIDATION_HTTP_ALLOW"] = fake_origin;
    return vars;
  }

  std::unique_ptr<DesktopProgram> spawn(const std::map<std::string, std::optional<std::string>>& vars) {
    return std::make_unique<DesktopProgram>(*session, std::vector<std::string>{binary("quorvellin")}, vars, log);
  }

  // Starts the program and waits for its window. Under a heavily loaded
  // machine a fresh Xvfb has been seen to refuse a client now and then; such
  // a start is retried (at most twice) rather than failing the test.
  std::unique_ptr<DesktopProgram> start(const std::map<std::string, std::optional<std::string>>& vars) {
    for (int attempt = 0;; ++attempt) {
      const auto before = fs::exists(log) ? fs::file_size(log) : 0;
      auto program = spawn(vars);
      std::optional<int> exited;
      eventually([&] {
        if (find_window(session->display(), program->pid(), kTitle)) return true;
        exited = program->wait_exit(std::chrono::milliseconds(0));
        return exited.has_value();
      });
      const std::string output = read_file(log).substr(before);
      if (!exited || attempt == 2 || output.find("cannot open the display") == std::string::npos) return program;
    }
  }

  WindowState wait_window(const DesktopProgram& program, bool mapped = true) {
    std::optional<WindowState> state;
    const bool seen = eventually([&] {
      state = find_window(session->display(), program.pid(), kTitle);
      return state && state->mapped == mapped;
    });
    EXPECT_TRUE(seen) << "window " << (mapped ? "shown" : "hidden") << "; log: " << read_file(log);
    return state.value_or(WindowState{});
  }

  TrayView wait_tray(const DesktopProgram& program) {
    std::optional<TrayView> tray;
    EXPECT_TRUE(eventually([&] {
      tray = read_tray(session->bus_address(), program.pid(), kIndicator);
      return tray && tray->items.size() == 2;
    })) << read_file(log);
    return tray.value_or(TrayView{});
  }
};

// A loopback service the page reaches through the HTTP bridge, and that
// counts what reaches it any other way.
struct PageFake {
  httplib::Server server;
  std::thread thread;
  int port = 0;
  std::atomic<int> direct{0};
  std::atomic<int> navigated{0};
  // Bodies of /endless being sent.
  std::atomic<int> endless{0};
  std::atomic<bool> stopping{false};

  PageFake() {
    // Endless bodies hold a thread each.
    server.new_task_queue = [] { return new httplib::ThreadPool(80); };
    server.Get("/endless", [this](const httplib::Request&, httplib::Response& response) {
      ++endless;
      response.set_chunked_content_provider(
          "text/plain",
          [this](std::size_t, httplib::DataSink& sink) {
            std::this_thread::sleep_for(50ms);
            return !stopping && sink.write("e", 1);
          },
          [this](bool) { --endless; });
    });
    server.Get("/slow", [](const httplib::Request&, httplib::Response& response) {
      std::this_thread::sleep_for(1500ms);
      response.set_content("slow", "text/plain");
    });
    server.Get("/fast", [](const httplib::Request&, httplib::Response& response) {
      response.set_content("fast body", "text/plain");
    });
    server.Get("/direct", [this](const httplib::Request&, httplib::Response& response) {
      ++direct;
      response.set_header("Access-Control-Allow-Origin", "*");
      response.set_content("direct", "text/plain");
    });
    server.Get("/navigate", [this](const httplib::Request&, httplib::Response& response) {
      ++navigated;
      response.set_content("<p>away</p>", "text/html");
    });
    port = server.bind_to_any_port("127.0.0.1");
    thread = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(1ms);
  }
  ~PageFake() {
    stopping = true;
    server.stop();
    thread.join();
  }
  std::string origin() const { return "http://127.0.0.1:" + std::to_string(port); }
};

// Runs in the page after it loads; its result is written beside the script.
constexpr const char* kProbe = R"JS(
const post = (cmd, args) => window.webkit.messageHandlers.quorvellin.postMessage({cmd, args});
const text = (e) => (e instanceof Error ? e.message : String(e));
const out = {uri: location.href};
out.stored = localStorage.getItem("probe");
localStorage.setItem("probe", "kept");
out.status = await post("platform_status", {});
try { await post("no_such_command", {}); } catch (e) { out.unknown = text(e); }
out.nullArgs = (await post("platform_status", null)).platform;
try { await post("platform_status", [1]); } catch (e) { out.listArgs = text(e); }
try { await window.webkit.messageHandlers.quorvellin.postMessage({args: {}}); } catch (e) { out.noCmd = text(e); }
try { await post("host.http.fetch", {url: "http://example.com/"}); } catch (e) { out.refused = text(e); }

const slow = await post("host.http.fetch", {url: FAKE + "/slow"});
const fast = await post("host.http.fetch", {url: FAKE + "/fast"});
out.order = [];
await Promise.all([
  post("host.http.response", {id: slow.id}).then((r) => out.order.push("slow " + r.status)),
  post("host.http.response", {id: fast.id}).then((r) => out.order.push("fast " + r.status)),
]);
out.fastBody = atob((await post("host.http.read", {id: fast.id})).chunk);

out.violations = [];
document.addEventListener("securitypolicyviolation", (e) => out.violations.push(e.effectiveDirective));
const inline = document.createElement("script");
inline.textContent = "window.inlineRan = true";
document.body.append(inline);
out.inlineRan = window.inlineRan === true;
try { await fetch(FAKE + "/direct"); out.direct = "reached"; } catch (e) { out.direct = "blocked"; }
try { out.policy = (await fetch(location.href)).headers.get("content-security-policy"); } catch (e) { out.policy = text(e); }

location.href = FAKE + "/navigate";
await new Promise((resolve) => setTimeout(resolve, 700));
out.after = location.href;
return out;
)JS";

TEST_F(Window, ValidationWindowPageBridgePolicyAndStorage) {
  PageFake fake;
  const auto vars = probed("window", fake.origin(), kProbe);
  auto program = start(vars);
  const WindowState window = wait_window(*program);
  EXPECT_EQ(window.width, 1440);
  EXPECT_EQ(window.height, 900);
  EXPECT_EQ(window.min_width, 1120);
  EXPECT_EQ(window.min_height, 720);
  ASSERT_TRUE(eventually([&] { return fs::exists(result); })) << read_file(log);
  const auto page = json::parse(read_file(result)).value();

  EXPECT_EQ(page["uri"], "qv-asset://localhost/index.html");
  EXPECT_TRUE(page["stored"].is_null());
  EXPECT_EQ(json::dump(page["status"]), R"({"arch":"x86_64","platform":"linux","validationBuild":true})");
  EXPECT_EQ(page["unknown"], "Command no_such_command not found");
  EXPECT_EQ(page["nullArgs"], "linux");
  EXPECT_EQ(page["listArgs"], "the arguments of platform_status must be a JSON object");
  EXPECT_EQ(page["noCmd"], "a bridge message is an object {cmd, args}");
  EXPECT_EQ(page["refused"], "URL not allowed by the HTTP bridge: http://example.com/");
  // The slower call was made first and answered last.
  EXPECT_EQ(json::dump(page["order"]), R"(["fast 200","slow 200"])");
  EXPECT_EQ(page["fastBody"], "fast body");
  // The policy rides on every page and is enforced: no inline script, no
  // direct connection elsewhere, no navigation away.
  EXPECT_FALSE(page["inlineRan"].get<bool>());
  EXPECT_EQ(page["direct"], "blocked");
  EXPECT_EQ(fake.direct, 0);
  const std::string policy = page["policy"].is_string() ? page["policy"].get<std::string>() : "";
  EXPECT_TRUE(policy.starts_with("default-src 'self'; img-src 'self' data: ")) << policy;
  EXPECT_NE(policy.find("; script-src 'self'"), std::string::npos) << policy;
  EXPECT_EQ(policy.find("wasm-unsafe-eval"), std::string::npos) << policy;
  EXPECT_EQ(page["after"], "qv-asset://localhost/index.html");
  EXPECT_EQ(fake.navigated, 0);

  const fs::path artifacts = fs::path(QUORVELLIN_BINARY_DIR).parent_path() / "test-artifacts";
  fs::create_directories(artifacts);
  const fs::path shot = artifacts / "desktop-window.png";
  const std::string grab = "DISPLAY=" + session->display() + " import -window " + std::to_string(window.id) + " '" +
                           shot.string() + "' 2>/dev/null";
  // The page paints a moment after it has loaded; a blank picture is small.
  EXPECT_TRUE(eventually([&] {
    return std::system(grab.c_str()) == 0 && fs::exists(shot) && fs::file_size(shot) > 1000u;
  })) << "no painted screenshot at " << shot;

  // Validation mode: closing ends the program.
  request_close(session->display(), window.id);
  EXPECT_EQ(program->wait_exit(30s), std::optional<int>(0)) << read_file(log);

  // Local storage is still there at the next start.
  fs::remove(result);
  auto again = start(vars);
  ASSERT_TRUE(eventually([&] { return fs::exists(result); })) << read_file(log);
  EXPECT_EQ(json::parse(read_file(result)).value()["stored"], "kept");
}

// Fills the bridge with transfers of a body that never ends, then reloads
// (as the default context menu's reload item does); the new page fetches.
constexpr const char* kReloadProbe = R"JS(
const post = (cmd, args) => window.webkit.messageHandlers.quorvellin.postMessage({cmd, args});
if (sessionStorage.getItem("full") === null) {
  for (let i = 0; i < 64; ++i) await post("host.http.fetch", {url: FAKE + "/endless"});
  let full = "open";
  try { await post("host.http.fetch", {url: FAKE + "/fast"}); } catch (e) { full = e.message; }
  sessionStorage.setItem("full", full);
  location.reload();
  return {reloading: true};
}
const out = {full: sessionStorage.getItem("full")};
try {
  const fast = await post("host.http.fetch", {url: FAKE + "/fast"});
  await post("host.http.response", {id: fast.id});
  out.body = atob((await post("host.http.read", {id: fast.id})).chunk);
} catch (e) { out.error = e.message; }
return out;
)JS";

TEST_F(Window, AReloadCancelsTheOpenTransfersOfThePageItReplaces) {
  PageFake fake;
  auto program = start(probed("reload", fake.origin(), kReloadProbe));
  json::Value page;
  ASSERT_TRUE(eventually(
      [&] {
        auto parsed = json::parse(read_file(result));
        if (parsed && !parsed->contains("reloading")) page = *parsed;
        return !page.is_null();
      },
      60s))
      << read_file(log);
  // Before the reload every transfer was taken.
  EXPECT_EQ(page["full"], "too many HTTP requests are open") << json::dump(page);
  EXPECT_EQ(page["body"], "fast body") << json::dump(page);
  // The cancelled transfers closed their connections.
  EXPECT_TRUE(eventually([&] { return fake.endless == 0; }, 15s)) << fake.endless << " bodies still streaming";
}

TEST_F(Window, NormalModeHidesToTheTrayAndKeepsOneInstance) {
  auto program = start(desktop.env());
  WindowState window = wait_window(*program);
  const TrayView tray = wait_tray(*program);
  EXPECT_EQ(tray.title, "澄栎 · 成长助力与陪伴");
  ASSERT_EQ(tray.items.size(), 2u);
  EXPECT_EQ(tray.items[0].label, "打开澄栎");
  EXPECT_EQ(tray.items[1].label, "完全退出");

  // Closing hides the window; the program and its tray stay.
  request_close(session->display(), window.id);
  wait_window(*program, false);
  EXPECT_FALSE(program->wait_exit(500ms));

  // A second start on the same data directory brings the window back and ends.
  auto second = spawn(desktop.env());
  EXPECT_EQ(second->wait_exit(30s), std::optional<int>(0)) << read_file(log);
  wait_window(*program, true);

  // "打开澄栎" shows the hidden window again.
  request_close(session->display(), window.id);
  wait_window(*program, false);
  ASSERT_TRUE(click_tray_item(session->bus_address(), program->pid(), kIndicator, tray.items[0].id));
  wait_window(*program, true);

  // "完全退出" ends the program with 0, also while hidden.
  request_close(session->display(), window.id);
  wait_window(*program, false);
  ASSERT_TRUE(click_tray_item(session->bus_address(), program->pid(), kIndicator, tray.items[1].id));
  EXPECT_EQ(program->wait_exit(30s), std::optional<int>(0)) << read_file(log);
}

TEST_F(Window, AnotherValidationDirectoryRunsAsItsOwnInstance) {
  const fs::path first = desktop.profile("one");
  const fs::path second = desktop.profile("two");
  auto one = start(desktop.env(first));
  auto two = start(desktop.env(second));
  wait_window(*one);
  wait_window(*two);
  EXPECT_FALSE(two->wait_exit(300ms));
}

}  // namespace
