// Voice in Chromium with a fake microphone that plays a WAV file: a single
// recording lands in the composer, a voice conversation submits what was
// said without a goal confirmation, speaks a completed run's answer and
// listens again, and ends when its run fails, and a page without the
// microphone permission shows the guidance text.
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { relayPath, serveMediaRoutes, transcriptionPath } from "../tools/fakes/aiService";
import { sseEvents, streamHeaders, textChunk } from "../tools/fakes/sse";
import { immediate } from "../apps/desktop/test/support/resultFixtures";
import { chromiumPath } from "./support/chromium";
import { consentGiven } from "./support/consent";
import { createProfile, programPath, startHost } from "./support/headlessHost";
import type { Profile, RunningHost } from "./support/headlessHost";
import { toneWav } from "./support/mediaFixtures";
import { startModelFakes } from "./support/modelFakes";
import type { ModelFakes } from "./support/modelFakes";
import { call, configureWorkspace, controller, openWithHook } from "./support/pageHook";

interface VoiceView {
  productStateLoaded: boolean;
  voiceInputStatus: string;
  recordingSeconds: number;
  voiceError: string;
  voiceConversationState: string;
  composerText: string;
  goalConfirmationTaskId: string | null;
  preparedRun: { plan: { runId: string } | null };
  conversationMessages: { role: string; content: string }[];
  runStatus: string;
}

interface SpeechLog {
  spoken: { text: string; lang: string; rate: number; endedAt: number }[];
  listenedAt: number[];
}

// The page's speech engine, replaced: headless Chromium may have none that
// ever finishes. It notes each utterance and ends it when the test says
// (`__endSpeech`); each microphone request is timed, to see the next turn's
// 250 ms pause.
function replaceSpeechEngine(): void {
  const log: SpeechLog = { spoken: [], listenedAt: [] };
  let speaking: { entry: SpeechLog["spoken"][number]; utterance: SpeechSynthesisUtterance } | null = null;
  const endSpeech = () => {
    if (speaking === null) return;
    const { entry, utterance } = speaking;
    speaking = null;
    entry.endedAt = performance.now();
    utterance.onend?.(new Event("end") as SpeechSynthesisEvent);
  };
  Object.assign(window, { __speechLog: log, __endSpeech: endSpeech });
  const engine = {
    getVoices: () => [],
    cancel: () => undefined,
    speak(utterance: SpeechSynthesisUtterance) {
      const entry = { text: utterance.text, lang: utterance.lang, rate: utterance.rate, endedAt: 0 };
      log.spoken.push(entry);
      speaking = { entry, utterance };
    },
  };
  Object.defineProperty(window, "speechSynthesis", { value: engine, configurable: true });
  const devices = navigator.mediaDevices;
  const getUserMedia = devices.getUserMedia.bind(devices);
  devices.getUserMedia = (constraints) => {
    log.listenedAt.push(performance.now());
    return getUserMedia(constraints);
  };
}

const said = "二次函数的顶点怎么求";
const planner = {
  skillId: "immediate-learning",
  contextKind: "student-education",
  taskSummary: "求二次函数的顶点",
  subject: "数学",
  knowledgePoint: "二次函数",
  complexity: "multi_step",
  deliverables: ["顶点的求法"],
  completionCriteria: ["说清配方的步骤"],
};

// An answer longer than the 1,800 characters that are spoken, with line breaks.
const longExplanation = { method: "类比", content: "先配方：\n  y = (x - 1)^2 - 1，\n\n顶点是 (1, -1)。".repeat(90) };

describe.skipIf(!existsSync(programPath))("voice with a fake microphone", () => {
  let runsComplete = false;
  let fakes: ModelFakes;
  let profile: Profile;
  let host: RunningHost;
  let browser: Browser;

  beforeAll(async () => {
    fakes = await startModelFakes();
    serveMediaRoutes(fakes.service, { transcript: said });
    fakes.service.standing(relayPath, (request) => {
      const text = request.body.toString("utf8");
      const { runId } = JSON.parse(text) as { runId: string };
      const answer = runId.startsWith("run-planner-")
        ? planner
        : runId.startsWith("review-")
          ? { decision: "confirmed", findings: ["顶点坐标正确"] }
          : runsComplete
            ? immediate({ sourceIds: [/note-run-[0-9a-f-]{36}/.exec(text)?.[0]], explanation: longExplanation })
            : null;
      return { headers: streamHeaders, body: [sseEvents(answer === null ? ["[DONE]"] : [textChunk(JSON.stringify(answer)), "[DONE]"])] };
    });
    profile = createProfile("voice");
    host = await startHost(profile, { env: fakes.env });
    await configureWorkspace(host, join(profile.home, "学习空间"));
    const microphone = join(profile.home, "说话.wav");
    writeFileSync(microphone, toneWav(5, 48_000));
    browser = await chromium.launch({
      executablePath: chromiumPath,
      headless: true,
      args: ["--no-sandbox", "--disable-gpu", "--no-first-run", "--disable-background-networking", "--disable-sync",
        "--use-fake-device-for-media-stream", `--use-file-for-fake-audio-capture=${microphone}`],
    });
  });

  afterAll(async () => {
    await browser?.close();
    await host?.stop();
    await fakes?.close();
    profile?.remove();
  });

  async function open(granted: boolean, speech = false): Promise<{ context: BrowserContext; page: Page }> {
    const context = await browser.newContext(granted ? { permissions: ["microphone"] } : {});
    if (speech) await context.addInitScript(replaceSpeechEngine);
    const page = await context.newPage();
    // The pause after speaking is stepped on the page's clock.
    if (speech) await page.clock.install();
    await consentGiven(page);
    await openWithHook(page, host.url);
    await expect.poll(async () => (await controller<VoiceView>(page)).productStateLoaded, { timeout: 15_000 }).toBe(true);
    return { context, page };
  }

  // Stops once the page has counted the seconds, however slowly the machine runs.
  async function recordFor(page: Page, seconds: number): Promise<void> {
    await expect.poll(async () => (await controller<VoiceView>(page)).voiceInputStatus, { timeout: 10_000 }).toBe("recording");
    await expect.poll(async () => (await controller<VoiceView>(page)).recordingSeconds).toBeGreaterThanOrEqual(seconds);
    await call(page, "stopRecording");
  }

  it("puts a recording's transcript into the composer below the typed text", async () => {
    const { context, page } = await open(true);
    await call(page, "setComposerText", "老师布置的题：");
    await call(page, "toggleVoiceInput");
    await recordFor(page, 2);
    await expect.poll(async () => (await controller<VoiceView>(page)).composerText, { timeout: 15_000 }).toBe(`老师布置的题：\n${said}`);
    expect((await controller<VoiceView>(page)).voiceInputStatus).toBe("idle");
    const sent = JSON.parse(fakes.service.requests.filter((r) => r.path === transcriptionPath).at(-1)!.body.toString("utf8")) as {
      mediaType: string;
      durationMs: number;
    };
    expect(sent.mediaType).toBe("audio/wav");
    expect(sent.durationMs).toBeGreaterThanOrEqual(1_000);
    await context.close();
  });

  it("a voice conversation submits what was said without a goal confirmation, and a failed run ends it", async () => {
    const { context, page } = await open(true);
    await call(page, "toggleVoiceConversation");
    await recordFor(page, 1);
    await expect.poll(async () => (await controller<VoiceView>(page)).preparedRun.plan?.runId ?? "", { timeout: 20_000 }).toMatch(/^run-/);
    const state = await controller<VoiceView>(page);
    expect(state.goalConfirmationTaskId).toBeNull();
    expect(state.conversationMessages.find((message) => message.role === "user")).toMatchObject({ content: said });
    // The fake model answers the run with nothing: the run fails and so does the conversation.
    await expect.poll(async () => (await controller<VoiceView>(page)).voiceConversationState, { timeout: 20_000 }).toBe("failed");
    expect((await controller<VoiceView>(page)).voiceError).toBe("这次语音任务没有完成，文字和资料都已保留。请点击语音对话重新开始。");
    await context.close();
  });

  it("speaks a completed run's answer in Chinese, cut to 1,800 characters, and listens again 250 ms later", async () => {
    runsComplete = true;
    const { context, page } = await open(true, true);
    await call(page, "toggleVoiceConversation");
    await recordFor(page, 1);
    await expect.poll(async () => (await controller<VoiceView>(page)).runStatus, { timeout: 30_000 }).toBe("completed");
    const log = () => page.evaluate(() => (window as unknown as { __speechLog: SpeechLog }).__speechLog);
    await expect.poll(async () => (await log()).spoken.length).toBe(1);
    // The answer is being spoken: the page's clock stands still, the speech
    // ends, and the clock steps up to the pause's end.
    await page.clock.pauseAt((await page.evaluate(() => Date.now())) + 60_000);
    await page.evaluate(() => (window as unknown as { __endSpeech(): void }).__endSpeech());
    await page.clock.runFor(249);
    expect((await log()).listenedAt).toHaveLength(1);
    await page.clock.runFor(1);
    expect((await log()).listenedAt).toHaveLength(2);
    await page.clock.resume();
    await expect.poll(async () => (await controller<VoiceView>(page)).voiceInputStatus, { timeout: 10_000 }).toBe("recording");
    const state = await controller<VoiceView>(page);
    expect(state.voiceConversationState).toBe("listening");

    const { spoken, listenedAt } = await log();
    const answer = state.conversationMessages.filter((message) => message.role === "assistant").at(-1)!.content;
    expect(answer.length).toBeGreaterThan(1_800);
    expect(spoken).toHaveLength(1);
    expect(spoken[0]).toMatchObject({ text: answer.replace(/\s+/g, " ").slice(0, 1_800).trim(), lang: "zh-CN" });
    expect(spoken[0]!.rate).toBeCloseTo(0.96);
    expect(listenedAt[1]! - spoken[0]!.endedAt).toBe(250);

    await call(page, "endVoiceConversation");
    await expect.poll(async () => (await controller<VoiceView>(page)).voiceConversationState).toBe("off");
    runsComplete = false;
    await context.close();
  });

  it("without the microphone permission shows how to allow it", async () => {
    const { context, page } = await open(false);
    await call(page, "toggleVoiceInput");
    await expect.poll(async () => (await controller<VoiceView>(page)).voiceInputStatus, { timeout: 10_000 }).toBe("failed");
    expect((await controller<VoiceView>(page)).voiceError).toBe("麦克风权限未开启，请在系统设置的“隐私 > 麦克风”中允许澄栎使用麦克风");
    await context.close();
  });
});
