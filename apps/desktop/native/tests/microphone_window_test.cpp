// The microphone in the desktop window under Xvfb, with WebKit's mock
// capture devices standing in for a microphone: audio alone is granted to
// the embedded page and records through Web Audio (the PCM recorder's road,
// since this web view refuses MediaRecorder); a camera is refused.
#include <fstream>

#include <gtest/gtest.h>

#include "core/record.hpp"
#include "support/child_process.hpp"
#include "support/desktop_session.hpp"

namespace fs = std::filesystem;
using namespace quorvellin;
using namespace quorvellin::testing;
using namespace std::chrono_literals;

namespace {

constexpr const char* kProbe = R"JS(
const out = {};
const name = (e) => String((e && e.name) || e);
try {
  const stream = await navigator.mediaDevices.getUserMedia({audio: {echoCancellation: true, noiseSuppression: true, channelCount: 1}});
  out.audioTracks = stream.getAudioTracks().length;
  const context = new AudioContext();
  const source = context.createMediaStreamSource(stream);
  const processor = context.createScriptProcessor(4096, 1, 1);
  let samples = 0;
  processor.onaudioprocess = (event) => { samples += event.inputBuffer.getChannelData(0).length; };
  source.connect(processor);
  processor.connect(context.destination);
  await new Promise((resolve) => setTimeout(resolve, 1500));
  out.samples = samples;
  processor.disconnect();
  source.disconnect();
  await context.close();
  stream.getTracks().forEach((track) => track.stop());
} catch (e) { out.audioError = name(e); }
try {
  await navigator.mediaDevices.getUserMedia({video: true});
  out.video = "allowed";
} catch (e) { out.video = name(e); }
try {
  await navigator.mediaDevices.getUserMedia({audio: true, video: true});
  out.audioAndVideo = "allowed";
} catch (e) { out.audioAndVideo = name(e); }
return out;
)JS";

TEST(MicrophoneWindow, MockMicrophoneRecordsAndTheCameraIsRefused) {
  if (const auto missing = missing_display_server()) GTEST_SKIP() << missing->c_str();
  TempDir root;
  const fs::path home = root.path() / "home";
  const fs::path temp = root.path() / "tmp";
  const fs::path profile = temp / "QuorvellinProfile-microphone";
  const fs::path log = root.path() / "program.log";
  for (const auto& folder : {home, profile}) fs::create_directories(folder);
  const fs::path probe = root.path() / "probe.js";
  std::ofstream(probe) << kProbe;
  const fs::path result = probe.string() + ".result";

  DesktopSession session;
  auto vars = probe_program_env(home, temp, profile, probe);
  vars["QUORVELLIN_TEST_MOCK_MEDIA_CAPTURE"] = "1";
  DesktopProgram program(session, {binary("quorvellin")}, vars, log);
  ASSERT_TRUE(eventually([&] { return fs::exists(result); }, 120s)) << read_file(log);

  const auto page = json::parse(read_file(result)).value();
  EXPECT_FALSE(page.contains("audioError")) << json::dump(page);
  EXPECT_EQ(page.value("audioTracks", 0), 1) << json::dump(page);
  EXPECT_GT(page.value("samples", 0), 0) << json::dump(page);
  EXPECT_EQ(page.value("video", std::string()), "NotAllowedError") << json::dump(page);
  EXPECT_EQ(page.value("audioAndVideo", std::string()), "NotAllowedError") << json::dump(page);
}

}  // namespace
