// Voice in Chromium with a fake microphone that plays a WAV file: a single
// recording lands in the composer, a voice conversation submits what was
// said without a goal confirmation and ends when its run fails, and a page
// without the microphone permission shows the guidance text.
import { existsSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { chromium } from "playwright-core";
import type { Browser, BrowserContext, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { relayPath, serveMediaRoutes, transcriptionPath } from "../tools/fakes/aiService";
import { sseEvents, streamHeaders, textChunk } from "../tools/fakes/sse";
import { chromiumPath } from "./support/chromium";
import { consentGiven } from "./support/consent";
import { createProfile, programPath, startHost } from "./support/headlessHost";
import type { Profile, RunningHost } from "./support/headlessHost";
import { toneWav } from "./support/mediaFixtures";
import { startModelFakes } from "./support/modelFakes";
import type { ModelFakes } from "./support/modelFakes";
import { call, controller, openWithHook } from "./support/pageHook";

interface VoiceView {
  productStateLoaded: boolean;
  voiceInputStatus: string;
  voiceError: string;
  voiceConversationState: string;
  composerText: string;
  goalConfirmationTaskId: string | null;
  preparedRun: { plan: { runId: string } | null };
  conversationMessages: { role: string; content: string }[];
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

describe.skipIf(!existsSync(programPath))("voice with a fake microphone", () => {
  let fakes: ModelFakes;
  let profile: Profile;
  let host: RunningHost;
  let browser: Browser;

  beforeAll(async () => {
    fakes = await startModelFakes();
    serveMediaRoutes(fakes.service, { transcript: said });
    fakes.service.standing(relayPath, (request) => {
      const { runId } = JSON.parse(request.body.toString("utf8")) as { runId: string };
      const body = runId.startsWith("run-planner-") ? [textChunk(JSON.stringify(planner)), "[DONE]"] : ["[DONE]"];
      return { headers: streamHeaders, body: [sseEvents(body)] };
    });
    profile = createProfile("voice");
    host = await startHost(profile, { env: fakes.env });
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

  async function open(granted: boolean): Promise<{ context: BrowserContext; page: Page }> {
    const context = await browser.newContext(granted ? { permissions: ["microphone"] } : {});
    const page = await context.newPage();
    await consentGiven(page);
    await openWithHook(page, host.url);
    await expect.poll(async () => (await controller<VoiceView>(page)).productStateLoaded, { timeout: 15_000 }).toBe(true);
    return { context, page };
  }

  async function recordFor(page: Page, ms: number): Promise<void> {
    await expect.poll(async () => (await controller<VoiceView>(page)).voiceInputStatus, { timeout: 10_000 }).toBe("recording");
    await page.waitForTimeout(ms);
    await call(page, "stopRecording");
  }

  it("puts a recording's transcript into the composer below the typed text", async () => {
    const { context, page } = await open(true);
    await call(page, "setComposerText", "老师布置的题：");
    await call(page, "toggleVoiceInput");
    await recordFor(page, 1_500);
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
    await recordFor(page, 1_000);
    await expect.poll(async () => (await controller<VoiceView>(page)).preparedRun.plan?.runId ?? "", { timeout: 20_000 }).toMatch(/^run-/);
    const state = await controller<VoiceView>(page);
    expect(state.goalConfirmationTaskId).toBeNull();
    expect(state.conversationMessages.find((message) => message.role === "user")).toMatchObject({ content: said });
    // The fake model answers the run with nothing: the run fails and so does the conversation.
    await expect.poll(async () => (await controller<VoiceView>(page)).voiceConversationState, { timeout: 20_000 }).toBe("failed");
    expect((await controller<VoiceView>(page)).voiceError).toBe("这次语音任务没有完成，文字和资料都已保留。请点击语音对话重新开始。");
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
