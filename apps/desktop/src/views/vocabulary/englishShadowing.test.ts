import { describe, expect, it } from "vitest";
import { compareShadowingAttempt, shadowingWords } from "./englishShadowing";
import { ShadowingRecorder } from "./shadowingRecorder";
import type { ShadowingMedia, ShadowingView } from "./shadowingRecorder";

describe("shadowing words", () => {
  it.each([
    ["apostrophes and case", "Don't STOP, 'Tis it's", ["don't", "stop", "tis", "it's"]],
    ["hyphens, digits and curly apostrophes", "well-known 3rd don’t café", ["well", "known", "rd", "don", "t", "caf"]],
    ["only digits and Chinese", "123 你好", []],
  ])("splits %s", (_name, text, words) => {
    expect(shadowingWords(text)).toEqual(words);
  });

  it("names the missing words and grades the attempt", () => {
    const partial = compareShadowingAttempt("She remained calm after the setback.", "she remained calm after the set back");
    expect(partial.wordsToPractice).toEqual(["setback"]);
    expect(partial.summary).toBe("大部分内容已经能识别。下面这些词可以放慢速度再练一次。");
    const full = compareShadowingAttempt("the cat, the hat", "  Hat the cat and more  ");
    expect(full).toEqual({
      summary: "这次已经能完整识别，可以再听一次标准发音，留意重音和停顿。",
      recognizedText: "Hat the cat and more",
      wordsToPractice: [],
    });
    expect(compareShadowingAttempt("123", "123").summary).toBe("这次识别到的内容还不完整。建议先听标准发音，再分短语跟读。");
  });
});

function fakeMedia(options: { deny?: boolean } = {}) {
  let clock = 0;
  const stopped: string[] = [];
  const recorder = {
    state: "inactive",
    mimeType: "",
    ondataavailable: null as ((event: { data: Blob }) => void) | null,
    onstop: null as (() => void) | null,
    start() {
      this.state = "recording";
    },
    stop() {
      this.state = "inactive";
      this.ondataavailable?.({ data: new Blob(["x"]) });
      this.onstop?.();
    },
  };
  const media: ShadowingMedia = {
    getMicrophone: () =>
      options.deny ? Promise.reject(new Error("denied")) : Promise.resolve({ getTracks: () => [{ stop: () => stopped.push("track") }] }),
    createRecorder: () => recorder,
    createObjectURL: () => "blob:1",
    revokeObjectURL: (url) => stopped.push(`revoke ${url}`),
    now: () => clock,
    setTimeout: () => 1,
    clearTimeout: () => undefined,
  };
  return { media, recorder, stopped, advance: (ms: number) => (clock += ms) };
}

describe("shadowing recorder", () => {
  it("reports a denied microphone with its text", async () => {
    const views: ShadowingView[] = [];
    const { media } = fakeMedia({ deny: true });
    const recorder = new ShadowingRecorder("Hello", media, { encodeRecordingAsWav: async (b) => b, transcribeAudio: async () => ({ text: "" }) }, (view) => views.push(view));
    await recorder.start();
    expect(views.at(-1)).toMatchObject({
      status: "failed",
      errorText: "没有获得麦克风权限。请在系统设置中允许澄栎使用麦克风后重试。",
    });
  });

  it("sends a short recording as 250 ms and releases the microphone", async () => {
    const durations: number[] = [];
    const views: ShadowingView[] = [];
    const { media, stopped, advance } = fakeMedia();
    const recorder = new ShadowingRecorder(
      "Hello there",
      media,
      { encodeRecordingAsWav: async (blob) => blob, transcribeAudio: async (_wav, ms) => (durations.push(ms), { text: "hello there" }) },
      (view) => views.push(view),
    );
    await recorder.start();
    expect(views.at(-1)?.status).toBe("recording");
    advance(100);
    recorder.stop();
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(durations).toEqual([250]);
    expect(stopped).toContain("track");
    expect(views.at(-1)).toMatchObject({ status: "ready", playbackUrl: "blob:1" });
  });

  it("drops a transcript that arrives after the target changed", async () => {
    let answer!: (value: { text: string }) => void;
    const views: ShadowingView[] = [];
    const { media, stopped } = fakeMedia();
    const recorder = new ShadowingRecorder(
      "first",
      media,
      { encodeRecordingAsWav: async (blob) => blob, transcribeAudio: () => new Promise((resolve) => (answer = resolve)) },
      (view) => views.push(view),
    );
    await recorder.start();
    recorder.stop();
    await new Promise((resolve) => setTimeout(resolve, 0));
    recorder.retarget("second");
    answer({ text: "first" });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(views.at(-1)).toMatchObject({ status: "idle", attemptResult: null, playbackUrl: "" });
    expect(stopped).toContain("revoke blob:1");
  });
});
