// The media flows in the page against the headless host and the fake AI
// service: a recording imported with one failing segment and retried alone
// after a reload, a confirmed picture generated and saved, and an English
// pack offered, downloaded and installed; and files dragged over the window
// and dropped into the task.
import { existsSync, readdirSync, statSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { imageAnswer, imagePath, serveMediaRoutes, servePacks, transcriptionAnswer, transcriptionPath } from "../tools/fakes/aiService";
import type { RecordedRequest } from "../tools/fakes/fakeServer";
import { consentGiven } from "./support/consent";
import { programPath } from "./support/headlessHost";
import { createPackSigner, pngOf, signedPack, toneWav } from "./support/mediaFixtures";
import { call, controller, openWithHook, screenshot } from "./support/pageHook";
import { useBrowserHostAndFakes } from "./support/suite";

interface Attachment {
  evidence: { id: string; displayName: string };
  text: string;
}

interface MediaView {
  productStateLoaded: boolean;
  workspaceUsable: boolean;
  runStatus: string;
  runNotice: string;
  evidenceImportStatus: string;
  evidenceImportMessage: string;
  attachedTextEvidence: Attachment[];
  pendingTranscriptions: { audio: { evidence: { id: string }; dataBase64: string | null }; failedSegments: number[] }[];
  imagePromptDraft: { prompt: string; aspectRatio: string } | null;
  generatedImage: { relativePath: string; dataUrl: string; taskId: string; width: number } | null;
  currentTask: { id: string; status: string; skillId: string } | null;
  conversationMessages: { role: string; content: string; taskId?: string }[];
}

/**
 * Lets the test play the window's native events: every event source the page
 * opens is kept, and `__hostEvent` dispatches a message on the open ones.
 */
function captureHostEvents(): void {
  const Native = window.EventSource;
  const sources: EventSource[] = [];
  window.EventSource = class extends Native {
    constructor(...args: ConstructorParameters<typeof EventSource>) {
      super(...args);
      sources.push(this);
    }
  };
  Object.assign(window, {
    __hostEvent: (name: string, payload: unknown) => {
      for (const source of sources) {
        if (source.readyState !== Native.CLOSED) source.dispatchEvent(new MessageEvent(name, { data: JSON.stringify(payload) }));
      }
    },
  });
}

const hostEvent = (page: Page, name: string, payload: unknown) =>
  page.evaluate(
    ([event, data]) => (window as unknown as { __hostEvent(name: string, payload: unknown): void }).__hostEvent(event, data),
    [name, payload] as const,
  );

const signer = createPackSigner();
const view = (page: Page) => controller<MediaView>(page);

async function ready(page: Page, url: string): Promise<void> {
  await openWithHook(page, url);
  await expect.poll(async () => {
    const state = await view(page);
    return state.productStateLoaded && state.workspaceUsable;
  }, { timeout: 15_000 }).toBe(true);
}

describe.skipIf(!existsSync(programPath))("media in the page", () => {
  const suite = useBrowserHostAndFakes("media", { QUORVELLIN_VALIDATION_PACK_PUBLIC_KEY: signer.publicKey });
  let root: string;

  beforeAll(async () => {
    serveMediaRoutes(suite.fakes.service);
    root = join(suite.profile.home, "学习空间");
    const configured = await suite.host.command("configure_workspace_location", {
      request: { rootPath: root, students: [{ id: "student-local", displayName: "孩子1" }] },
    });
    expect(configured.error).toBeUndefined();
  });

  it("imports a recording whose second segment fails, and retries that segment alone after a reload", async () => {
    const { browser, host, fakes } = suite;
    const recording = join(suite.profile.home, "课堂录音.wav");
    writeFileSync(recording, toneWav(65));
    let transcriptions = 0;
    fakes.service.standing(transcriptionPath, (request: RecordedRequest) => {
      transcriptions += 1;
      const { durationMs } = JSON.parse(request.body.toString("utf8")) as { durationMs: number };
      return transcriptions === 2 ? { status: 503, body: ["{}"] } : transcriptionAnswer(`第${transcriptions}段`, durationMs);
    });
    const page = await browser.newPage();
    await ready(page, host.url);
    await call(page, "importEvidenceFiles", [recording]);
    const imported = await view(page);
    expect(transcriptions).toBe(3);
    expect(imported.evidenceImportStatus).toBe("idle");
    expect(imported.evidenceImportMessage).toMatch(/^部分资料未能加入：课堂录音\.wav 的第 2 段暂未转写/);
    expect(imported.attachedTextEvidence).toHaveLength(1);
    expect(imported.attachedTextEvidence[0]?.text.split("\n")).toEqual([
      "音频资料“课堂录音.wav”分段转写：",
      expect.stringMatching(/^\[00:00-00:\d\d\] 第1段$/),
      expect.stringMatching(/^\[\d\d:\d\d-01:\d\d\] 第3段$/),
    ]);
    expect(imported.pendingTranscriptions).toMatchObject([{ failedSegments: [2] }]);
    const evidenceId = imported.pendingTranscriptions[0]!.audio.evidence.id;

    // The retry list outlives the page; the audio itself is read back from the student's folder.
    await page.reload();
    await ready(page, host.url);
    const reloaded = await view(page);
    expect(reloaded.pendingTranscriptions).toMatchObject([{ audio: { evidence: { id: evidenceId }, dataBase64: null }, failedSegments: [2] }]);
    await call(page, "retryAudioTranscription", evidenceId);
    const retried = await view(page);
    expect(transcriptions).toBe(4);
    expect(retried.pendingTranscriptions).toEqual([]);
    expect(retried.evidenceImportMessage).toBe("音频未完成片段已经补充转写。可继续发送本次资料。");
    expect(retried.attachedTextEvidence.at(-1)?.text.split("\n").slice(1).map((line) => line.replace(/^\[[^\]]+\] /, ""))).toEqual([
      "第1段",
      "第4段",
      "第3段",
    ]);
    await page.close();
  });

  it("draws the drop overlay while files are dragged over the window, and imports what is dropped without sending", async () => {
    const note = join(suite.profile.home, "错题笔记.txt");
    writeFileSync(note, "二次函数顶点式：y = a(x - h)^2 + k");
    const page = await suite.browser.newPage();
    await page.addInitScript(captureHostEvents);
    await ready(page, suite.host.url);
    const overlay = page.locator(".evidence-drop-overlay");
    expect(await overlay.count()).toBe(0);

    await hostEvent(page, "host.drag", { phase: "enter" });
    await overlay.waitFor();
    expect(await page.locator(".app-shell > :first-child").getAttribute("class")).toBe("evidence-drop-overlay");
    expect(await overlay.getAttribute("aria-live")).toBe("polite");
    expect(await overlay.innerText()).toBe("松手即可加入本次任务\n支持图片、文档和常见音频；不会自动发送。");
    expect(await overlay.evaluate((element) => getComputedStyle(element).pointerEvents)).toBe("none");
    await screenshot(page, "drop-overlay.png");
    await hostEvent(page, "host.drag", { phase: "leave" });
    await overlay.waitFor({ state: "detached" });

    await hostEvent(page, "host.drag", { phase: "enter" });
    await hostEvent(page, "host.drag", { phase: "over" });
    await overlay.waitFor();
    await hostEvent(page, "host.drop", { paths: [note] });
    await overlay.waitFor({ state: "detached" });
    await expect
      .poll(async () => (await view(page)).attachedTextEvidence.map((attachment) => attachment.evidence.displayName))
      .toEqual(["错题笔记.txt"]);
    const dropped = await view(page);
    expect(dropped.evidenceImportStatus).toBe("idle");
    expect(dropped.attachedTextEvidence[0]?.text).toContain("二次函数顶点式");
    expect(dropped.runStatus).toBe("idle");
    expect(dropped.conversationMessages).toEqual([]);
    await page.close();
  });

  it("generates a confirmed picture, saves it in the student's folder and completes its task", async () => {
    const { browser, host, fakes } = suite;
    fakes.service.standing(imagePath, imageAnswer({ width: 1024, height: 768, pngBytes: pngOf(1024, 768) }));
    const page = await browser.newPage();
    await consentGiven(page);
    await ready(page, host.url);
    const asked = "帮我画一张秋天校园的海报";
    await call(page, "submitPrompt", asked);
    expect((await view(page)).imagePromptDraft).toEqual({ prompt: asked, aspectRatio: "1:1" });
    await call(page, "runImageGeneration");
    const state = await view(page);
    expect(state.runStatus).toBe("completed");
    expect(state.generatedImage).toMatchObject({ width: 1024, taskId: state.currentTask?.id });
    expect(state.generatedImage?.dataUrl.startsWith("data:image/png;base64,iVBORw0KGgo")).toBe(true);
    expect(state.currentTask).toMatchObject({ status: "completed", skillId: "open-analysis" });
    expect(state.conversationMessages.slice(-2).map((message) => message.content)).toEqual([
      asked,
      `图片已经生成，并保存到本地资料库：${state.generatedImage?.relativePath}`,
    ]);
    const name = state.generatedImage?.relativePath.split("/").at(-1) ?? "";
    const saved = readdirSync(root, { recursive: true, encoding: "utf8" }).filter((path) => path.endsWith(name));
    expect(saved).toHaveLength(1);
    expect(statSync(join(root, saved[0]!)).size).toBe(4_096);
    const sent = JSON.parse(fakes.service.requests.filter((r) => r.path === imagePath).at(-1)!.body.toString("utf8")) as Record<string, unknown>;
    expect(Object.keys(sent)).toEqual(["version", "runId", "requestNonce", "prompt", "aspectRatio", "applicationVersion", "requestedAt"]);
    await page.close();
  });

  it("offers the signed English pack, then downloads and installs it", async () => {
    const { browser, host, fakes } = suite;
    servePacks(fakes.service, [signedPack(signer, "english-core-v1")]);
    const page = await browser.newPage();
    await ready(page, host.url);
    const offer = await call<{ installed: unknown; offered: { packId: string } | null; offeredStatus: { state: string } | null; error: string }>(
      page,
      "offerKnowledgePack",
    );
    expect(offer).toMatchObject({ offered: { packId: "english-core-v1" }, error: "" });
    expect(offer.offeredStatus?.state).not.toBe("ready");
    const installed = await call<{ status: { state: string; packId: string }; message: string }>(page, "installKnowledgePack", offer);
    expect(installed).toMatchObject({ status: { state: "ready", packId: "english-core-v1" }, message: "english-core-v1 词表已下载并通过签名校验，可以开始检索。" });
    const again = await call<{ installed: { state: string } | null }>(page, "offerKnowledgePack");
    expect(again).toMatchObject({ installed: { state: "ready" }, offered: { packId: "english-core-v1" }, offeredStatus: { state: "ready" } });
    await page.close();
  });
});
