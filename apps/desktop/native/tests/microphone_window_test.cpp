// The microphone in the desktop window under Xvfb, with WebKit's mock
// capture devices standing in for a microphone: audio alone is granted to
// the embedded page and records through Web Audio (the PCM recorder's road,
// since this web view refuses MediaRecorder); a camera is refused; and voice
// input driven through the page hook transcribes a WAV recording into the
// composer, with the AI service played by the fake server.
#include <sstream>

#include <gtest/gtest.h>

#include "core/record.hpp"
#include "support/desktop_session.hpp"
#include "support/update_fixtures.hpp"

using namespace quorvellin;
using namespace quorvellin::testing;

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

// Steps of a probe (see page_hook_probe) that drive voice input as a person
// would: consent, a typed line, the microphone for 1.5 s, then wait for the
// transcription to settle.
constexpr const char* kVoiceInputProbe = R"JS(
  await hook.call("acceptCloudConsent");
  await hook.call("setComposerText", "老师布置的题：");
  await hook.call("toggleVoiceInput");
  out.recording = await until((view) => view.voiceInputStatus === "recording", 15000);
  await sleep(1500);
  await hook.call("stopRecording");
  await until((view) => view.voiceInputStatus !== "recording" && view.voiceInputStatus !== "transcribing", 60000);
  const view = hook.controller();
  Object.assign(out, {composerText: view.composerText, voiceInputStatus: view.voiceInputStatus, voiceError: view.voiceError});
)JS";

// The page under WebKit's mock capture devices.
struct MockCaptureWindow : PageProbeWindow {
  explicit MockCaptureWindow(const std::string& probe_text) : PageProbeWindow("microphone", probe_text) {
    vars["QUORVELLIN_TEST_MOCK_MEDIA_CAPTURE"] = "1";
  }
};

TEST(MicrophoneWindow, VoiceInputRecordsAWavIntoTheComposer) {
  if (const auto missing = missing_display_server()) GTEST_SKIP() << missing->c_str();
  const std::string said = "二次函数的顶点怎么求";
  FakeUpdateServer service;
  service.put("/v1/speech/transcriptions", R"({"version":"1","text":")" + said + R"(","durationMs":1500})");
  MockCaptureWindow window(page_hook_probe(kVoiceInputProbe));
  for (const auto& [name, value] : service.routes()) window.vars[name] = value;
  window.vars["QUORVELLIN_VALIDATION_PAGE_TEST_HOOKS"] = "1";

  const auto page = window.run_probe();
  EXPECT_FALSE(page.contains("error")) << json::dump(page);
  EXPECT_TRUE(page.value("recording", false)) << json::dump(page);
  EXPECT_EQ(page.value("composerText", std::string()), "老师布置的题：\n" + said) << json::dump(page);
  EXPECT_EQ(page.value("voiceInputStatus", std::string()), "idle") << json::dump(page);

  // The recording went out as a WAV of the PCM recorder, under a grant for its own run.
  std::optional<json::Value> grant;
  std::optional<json::Value> transcription;
  std::istringstream lines(service.requests());
  for (std::string line; std::getline(lines, line);) {
    auto request = json::parse(line).value();
    const auto path = request.value("path", std::string());
    if (path == "/v1/model-access/grants") grant = request;
    if (path == "/v1/speech/transcriptions") transcription = request;
  }
  ASSERT_TRUE(grant && transcription) << service.requests().substr(0, 2000);
  const auto& sent = (*transcription)["body"];
  EXPECT_EQ(sent.value("mediaType", std::string()), "audio/wav");
  EXPECT_TRUE(sent.value("audioBase64", std::string()).starts_with("UklGR"));  // "RIFF"
  EXPECT_GE(sent.value("durationMs", 0), 1000);
  EXPECT_EQ(sent.value("runId", std::string()), (*grant)["body"].value("runId", std::string("?")));
  EXPECT_EQ((*transcription)["headers"].value("authorization", std::string()), "Bearer grant-token-0123456789abcdef");
}

TEST(MicrophoneWindow, MockMicrophoneRecordsAndTheCameraIsRefused) {
  if (const auto missing = missing_display_server()) GTEST_SKIP() << missing->c_str();
  const auto page = MockCaptureWindow(kProbe).run_probe();
  EXPECT_FALSE(page.contains("audioError")) << json::dump(page);
  EXPECT_EQ(page.value("audioTracks", 0), 1) << json::dump(page);
  EXPECT_GT(page.value("samples", 0), 0) << json::dump(page);
  EXPECT_EQ(page.value("video", std::string()), "NotAllowedError") << json::dump(page);
  EXPECT_EQ(page.value("audioAndVideo", std::string()), "NotAllowedError") << json::dump(page);
}

}  // namespace
