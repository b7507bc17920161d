import { createCipheriv } from "node:crypto";
import { encode } from "silk-wasm";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { watchWeixinCommands } from "../../../src/controller/weixin/weixinCommands";
import type { WeixinCommandServices, WeixinRunView } from "../../../src/controller/weixin/weixinCommands";
import { emergencyStopWeixin } from "../../../src/controller/weixin/weixinBinding";
import { patchWeixin } from "../../../src/controller/weixin/weixinContext";
import type { ImportedLocalEvidence } from "../../../src/infrastructure/nativeCommandTypes";
import type { WeixinRemoteCommand } from "../../../src/rules/weixin/weixinRemoteControl";
import { weixinResponse } from "../../support/weixin/fakeWeixinFetch";
import { binding, scope } from "../../support/weixin/fixtures";
import { boundWeixinHarness, settle, weixinInterruptions } from "./weixinHarness";
import type { Harness } from "./weixinHarness";

const command = (id: string, extra: Partial<WeixinRemoteCommand> = {}): WeixinRemoteCommand => ({
  providerMessageId: id,
  text: `任务${id}`,
  contextToken: `ctx-${id}`,
  fromUserId: "owner@im",
  ...extra,
});

let h: Harness;
let run: WeixinRunView;
let consent: boolean;
let submissions: Array<{ text: string; images: number; texts: string[] }>;
let nextSubmission: () => { runId: string | null; assistantText: string };
let imported: Partial<ImportedLocalEvidence>;
let importedInto: string[];
let decisions: string[];
let transcript: string;
let stop: () => void;
const state = () => h.context.store.getState();
const sentTexts = () => h.ilink.sent.map((sent) => sent.text);

function setRun(change: Partial<WeixinRunView>) {
  run = { ...run, ...change };
  h.setHost({});
}

beforeEach(async () => {
  h = await boundWeixinHarness();
  run = { runStatus: "idle", runId: null, approvalRunId: null, answerText: "", runNotice: "", resultPresentation: null, preparedRunWaiting: false, supplementInFlight: false, submissionUnderWay: false };
  consent = true;
  submissions = [];
  decisions = [];
  transcript = "转写";
  imported = {};
  importedInto = [];
  let runs = 0;
  nextSubmission = () => ({ runId: `run-${++runs}`, assistantText: "" });
  const services: WeixinCommandServices = {
    run: () => run,
    cloudConsent: () => consent,
    setRun: (patch) => setRun(patch),
    submitPrompt: (text, attachments) => {
      submissions.push({ text, images: attachments.imageEvidence.length, texts: attachments.textEvidence.map((e) => e.text) });
      const submission = nextSubmission();
      if (submission.runId !== null) setRun({ runId: submission.runId, runStatus: "running" });
      return Promise.resolve(submission);
    },
    approvePendingAction: () => Promise.resolve(void decisions.push("approve")).then(() => true),
    declinePendingAction: () => Promise.resolve(void decisions.push("decline")).then(() => true),
    importRemoteEvidence: (request) =>
      Promise.resolve(void importedInto.push(request.studentId)).then(() => ({
        evidence: { id: "e1", displayName: request.displayName },
        mediaType: "image/png",
        dataBase64: request.dataBase64,
        extractionStatus: "text",
        sha256: "ab",
        byteLength: 3,
        importedAt: request.importedAt,
        storedRelativePath: "00_收件箱/微信资料/x",
        ...imported,
      }) as ImportedLocalEvidence),
    transcribeAudio: () => Promise.resolve({ text: transcript }),
    transcribeAudioSegments: () => Promise.resolve({ text: "", failedSegments: [1] }),
  };
  stop = watchWeixinCommands(h.context, services);
});
afterEach(() => {
  stop();
  vi.useRealTimers();
});

describe("queue runner and result reply", () => {
  it("runs one command at a time and answers each once", async () => {
    patchWeixin(h.context, { weixinCommandQueue: [command("1"), command("2")] });
    await settle();
    expect(submissions.map((s) => s.text)).toEqual(["任务1"]);
    expect(state().activeWeixinCommand?.providerMessageId).toBe("1");
    setRun({ runStatus: "completed", answerText: "导数复习完成" });
    await settle();
    expect(h.ilink.sent[0]).toMatchObject({ contextToken: "ctx-1", text: expect.stringMatching(/^已完成：\n\n任务已经完成。\n\n导数复习完成/) });
    expect(submissions.map((s) => s.text)).toEqual(["任务1", "任务2"]);
    setRun({ runStatus: "failed", runNotice: "模型暂时不可用" });
    await settle();
    expect(sentTexts()[1]).toBe("遇到问题：模型暂时不可用\n\n您可以直接在微信里补充要求后重试。");
    expect(h.ilink.sent).toHaveLength(2);
  });

  it("never answers a run started at the computer, and ends once its own run cannot come back", async () => {
    patchWeixin(h.context, { weixinCommandQueue: [command("1")] });
    await settle();
    setRun({ runStatus: "waiting", approvalRunId: "run-1" });
    setRun({ runId: "typed-run", runStatus: "completed", answerText: "别的结果" });
    await settle();
    expect(h.ilink.sent).toHaveLength(0);
    expect(state().activeWeixinCommand).not.toBeNull();
    setRun({ approvalRunId: null });
    await settle();
    expect(sentTexts()).toEqual(["遇到问题：任务已停止\n\n您可以直接在微信里补充要求后重试。"]);
    expect(state().activeWeixinCommand).toBeNull();
  });

  it("ends a command that starts no run with one reply", async () => {
    nextSubmission = () => ({ runId: null, assistantText: "" });
    patchWeixin(h.context, { weixinCommandQueue: [command("1")] });
    await settle();
    expect(sentTexts()).toEqual(["这项请求需要在电脑上继续处理，本次微信任务已结束。"]);
    expect(state().activeWeixinCommand).toBeNull();
  });

  it.each([
    ["missing consent", () => (consent = false), "请先在电脑上同意启用云端 AI 处理，再从微信发送任务"],
    ["a foreign sender", () => undefined, "微信长期信任状态已失效，请重新连接后再试"],
  ])("fails before submission on %s with one reply", async (name, arrange, failure) => {
    arrange();
    const from = name === "a foreign sender" ? "someone" : "owner@im";
    patchWeixin(h.context, { weixinCommandQueue: [command("1", { fromUserId: from })] });
    await settle();
    expect(submissions).toEqual([]);
    expect(run).toMatchObject({ runStatus: "failed", runNotice: failure });
    expect(sentTexts()).toEqual([`遇到问题：这份微信资料没有处理成功。${failure}`]);
  });

  it("waits while the binding is paused", async () => {
    patchWeixin(h.context, { weixinBinding: { ...binding, state: "paused" }, weixinCommandQueue: [command("1")] });
    await settle();
    expect(submissions).toEqual([]);
  });
});

describe("approvals from the chat", () => {
  const pending = {
    id: "r1",
    signature: "s1",
    ...scope,
    actionLabel: "更新记忆",
    detail: "记下薄弱点",
    argumentSummary: "学习记忆",
    reversible: true,
    expiresAt: "2026-03-01T09:10:00.000Z",
  };

  it("sends the code once, applies the decision and answers it", async () => {
    patchWeixin(h.context, { weixinCommandQueue: [command("1")] });
    await settle();
    setRun({ runStatus: "waiting" });
    h.setHost({ pendingApproval: pending });
    await settle();
    h.setHost({});
    await settle();
    expect(sentTexts()).toHaveLength(1);
    expect(sentTexts()[0]).toMatch(/^等待确认：任务进行到“更新记忆”时需要您确认。\n/);
    const challenge = state().weixinChallenge;
    expect(challenge?.code).toMatch(/^\d{6}$/);
    patchWeixin(h.context, { weixinDecision: { requestId: "r1", decision: "decline", command: command("2") } });
    await settle();
    expect(decisions).toEqual(["decline"]);
    expect(h.ilink.sent.at(-1)).toEqual({ to: "owner@im", contextToken: "ctx-2", text: "您已在微信中拒绝。本次操作没有执行，任务已停止。" });
    expect(state()).toMatchObject({ activeWeixinCommand: null, weixinChallenge: null, weixinDecision: null });
  });

  it("leaves another student's approval to the computer: the queue goes on and no code is sent for it", async () => {
    h.setHost({ pendingApproval: { ...pending, studentId: "student-2" } });
    patchWeixin(h.context, { weixinCommandQueue: [command("1")] });
    await settle();
    expect(submissions.map((s) => s.text)).toEqual(["任务1"]);
    expect([sentTexts(), state().weixinChallenge]).toEqual([[], null]);
    setRun({ runStatus: "completed", answerText: "顶点在 (1, -4)" });
    await settle();
    expect(sentTexts()).toEqual([expect.stringMatching(/^已完成：/)]);
    // The current student's own approval still holds the queue.
    h.setHost({ pendingApproval: pending });
    patchWeixin(h.context, { weixinCommandQueue: [command("2")] });
    await settle();
    expect(submissions).toHaveLength(1);
  });

  it("discards a decision for another request", async () => {
    h.setHost({ pendingApproval: pending });
    patchWeixin(h.context, { weixinDecision: { requestId: "old", decision: "approve", command: command("2") } });
    await settle();
    expect(decisions).toEqual([]);
    expect(state().weixinDecision).toBeNull();
  });
});

describe("skill commands from the chat", () => {
  const install = "请安装这个 skill https://github.com/a/b/blob/main/SKILL.md";

  const approved = ["您已在微信中确认。本次授权已经记录，任务会继续执行；它不会变成其他操作的永久放行。"];
  it.each([
    ["approve", "approve", approved, [install], null],
    ["decline", "decline", ["您已在微信中拒绝。本次操作没有执行，任务已停止。"], [], null],
    ["approve while another student's approval waits", "approve", approved, [install], "student-2"],
  ] as const)("wait behind a code: %s", async (_case, decision, replies, submitted, otherStudent) => {
    nextSubmission = () => ({ runId: null, assistantText: "“b”已经安装并启用。" });
    if (otherStudent !== null) {
      const request = { id: "r-other", signature: "s", workspaceId: scope.workspaceId, studentId: otherStudent, actionLabel: "删除记忆" };
      h.setHost({ pendingApproval: { ...request, detail: "d", argumentSummary: "a", reversible: false, expiresAt: "2026-03-01T09:10:00.000Z" } });
    }
    patchWeixin(h.context, { weixinCommandQueue: [command("1", { text: install })] });
    await settle();
    expect(submissions).toEqual([]);
    expect(sentTexts()[0]?.split("\n").slice(0, 3)).toEqual([
      "等待确认：任务进行到“安装或启用 Skill”时需要您确认。",
      install,
      "操作范围：当前学生的 Skill",
    ]);
    const requestId = state().weixinChallenge?.requestId ?? "";
    patchWeixin(h.context, { weixinDecision: { requestId, decision, command: command("2") } });
    await settle();
    expect(sentTexts().slice(1, 2)).toEqual(replies);
    expect(submissions.map((s) => s.text)).toEqual(submitted);
    if (decision === "approve") expect(sentTexts()[2]).toBe("“b”已经安装并启用。");
    expect(state().activeWeixinCommand).toBeNull();
  });

  it("installs nothing when stopped while the approval's answer is being sent", async () => {
    patchWeixin(h.context, { weixinCommandQueue: [command("1", { text: install })] });
    await settle();
    const inner = h.ilink.fetch;
    let release = () => undefined as void;
    h.context.services.fetch = async (url, init) => {
      if (url.endsWith("/ilink/bot/sendmessage")) await new Promise<void>((resolve) => (release = resolve));
      return inner(url, init);
    };
    const requestId = state().weixinChallenge?.requestId ?? "";
    patchWeixin(h.context, { weixinDecision: { requestId, decision: "approve", command: command("2") } });
    await settle();
    emergencyStopWeixin(h.context);
    release();
    await settle();
    expect(submissions).toEqual([]);
  });
});

describe("media", () => {
  const key = Buffer.from("00112233445566778899aabbccddeeff", "hex");
  const png = Buffer.from("89504e470d0a1a0a", "hex");
  function encrypted(bytes: Buffer): Uint8Array {
    const cipher = createCipheriv("aes-128-ecb", key, null);
    return new Uint8Array(Buffer.concat([cipher.update(bytes), cipher.final()]));
  }
  const image = { kind: "image" as const, fileName: "微信图片.jpg", mediaType: "image/jpeg", encryptedQueryParam: "", fullUrl: "https://cdn.weixin.qq.com/img", aesKey: key.toString("hex"), aesKeyEncoding: "hex" as const };

  const downloads: string[] = [];
  function serveMedia(body: Uint8Array) {
    const inner = h.ilink.fetch;
    downloads.length = 0;
    h.context.services.fetch = (url, init) => {
      if (!url.startsWith("https://cdn.weixin.qq.com/")) return inner(url, init);
      downloads.push(url);
      return Promise.resolve(weixinResponse({ body }));
    };
  }

  it.each([
    ["a picture's caption, before anything is downloaded", { ...image }, "请安装这个 skill https://github.com/a/b/blob/main/SKILL.md"],
    ["a voice message's transcript", { ...image, kind: "voice" as const, fileName: "微信语音.silk", mediaType: "audio/silk" }, ""],
  ])("holds a skill command in %s behind the code", async (name, attachment, caption) => {
    const install = "请安装这个 skill https://github.com/a/b/blob/main/SKILL.md";
    transcript = install;
    const pcm = new Int16Array(8000).map((_, i) => Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / 8000)));
    serveMedia(encrypted(Buffer.from((await encode(new Uint8Array(pcm.buffer), 8000)).data)));
    const text = caption || "请根据我从微信发来的这段语音继续处理。";
    patchWeixin(h.context, { weixinCommandQueue: [command("1", { text, attachment })] });
    await vi.waitFor(() => expect(state().weixinChallenge).not.toBeNull());
    await settle();
    expect(submissions).toEqual([]);
    expect(sentTexts()[0]?.split("\n").slice(0, 2)).toEqual(["等待确认：任务进行到“安装或启用 Skill”时需要您确认。", install]);
    expect(downloads).toHaveLength(caption ? 0 : 1);
  });

  it("imports a decrypted image and hands it to the model", async () => {
    serveMedia(encrypted(png));
    patchWeixin(h.context, { weixinCommandQueue: [command("1", { attachment: image })] });
    await settle();
    expect(submissions).toEqual([{ text: "任务1", images: 1, texts: [] }]);
    expect(state().weixinMediaStatus).toBe("idle");
  });

  it.each([
    [{ mediaType: "image/bmp" }, image, "微信图片已保存，但图片格式暂时无法交给模型识别"],
    [{ mediaType: "application/pdf", extractedText: "  " }, { ...image, kind: "file" as const }, "文件已安全保存到“00_收件箱/微信资料/x”，但没有提取到可读文字；请换成未加密的 PDF、Word、PPT、Excel 或文字文件后再试。"],
    [{ mediaType: "audio/mpeg" }, { ...image, kind: "file" as const }, "音频原件已经安全保存，但本次所有片段都未能转写；请稍后在电脑端重试未完成片段"],
  ])("fails an import answer %j", async (answer, attachment, failure) => {
    imported = answer;
    serveMedia(encrypted(png));
    patchWeixin(h.context, { weixinCommandQueue: [command("1", { attachment })] });
    await settle();
    expect(sentTexts()).toEqual([`遇到问题：这份微信资料没有处理成功。${failure}`]);
  });

  it("cuts a long file text at 60000 characters", async () => {
    imported = { mediaType: "text/plain", extractedText: "字".repeat(70000) };
    serveMedia(encrypted(png));
    patchWeixin(h.context, { weixinCommandQueue: [command("1", { attachment: { ...image, kind: "file" } })] });
    await settle();
    expect(submissions[0]?.texts[0]).toBe(`${"字".repeat(60000)}\n\n[文件较长，本次先读取前 60000 个字符]`);
  });

  // The command is cleared while its download is still on its way: when the
  // media arrives it must go nowhere, least of all into another student.
  it.each(weixinInterruptions)("drops a command whose download ends after %s", async (name, interrupt) => {
    const inner = h.ilink.fetch;
    let deliver = () => undefined as void;
    h.context.services.fetch = (url, init) => {
      if (!url.startsWith("https://cdn.weixin.qq.com/")) return inner(url, init);
      return new Promise((resolve) => {
        deliver = () => resolve(weixinResponse({ body: encrypted(png) }));
      });
    };
    patchWeixin(h.context, { weixinCommandQueue: [command("1", { attachment: image })] });
    await settle();
    expect(state().weixinMediaStatus).toBe("downloading");
    await interrupt(h);
    deliver();
    await settle();
    expect(importedInto).toEqual([]);
    expect(submissions).toEqual([]);
    expect(sentTexts()).toEqual([]);
    expect(run.runStatus).toBe("idle");
  });
});
