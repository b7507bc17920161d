// The WeChat bridge composed with the real controller: messages from the fake
// iLink service run through submitting, the start rule, the run's tool
// executor and the approvals, and the replies come back through the same
// fake. Only the model, the command wrappers and the chat are fakes.
import { createCipheriv } from "node:crypto";
import type { ModelRequest } from "@quorvellin/contracts";
import { afterEach, describe, expect, it, vi } from "vitest";
import { applyStartRule } from "../../../src/controller/runs/execution";
import { declinePendingAction } from "../../../src/controller/runs/approvals";
import { updatePreference } from "../../../src/controller/settings/updatePreference";
import { emergencyStopWeixin, loadCurrentWeixinBinding } from "../../../src/controller/weixin/weixinBinding";
import { watchWeixinCommands } from "../../../src/controller/weixin/weixinCommands";
import type { WeixinContext } from "../../../src/controller/weixin/weixinContext";
import { watchWeixinMessages } from "../../../src/controller/weixin/weixinMessageLoop";
import { weixinCommandServicesOf, weixinContextOf } from "../../../src/controller/weixin/weixinServices";
import { controllerTestHook } from "../../../src/controller/testHooks/testHookHandlers";
import { saveWeixinBinding } from "../../../src/rules/weixin/weixinRemoteControl";
import { immediate, json } from "../../support/resultFixtures";
import { addObservation, answer, completed, failed, runFixture, submitAndRun, toolRequest } from "../../support/runHarness";
import type { RunFixture, Script } from "../../support/runHarness";
import type { ImportedLocalEvidence } from "../../../src/infrastructure/nativeCommandTypes";
import { fakeIlink } from "../../support/weixin/fakeIlink";
import { weixinResponse } from "../../support/weixin/fakeWeixinFetch";
import type { FakeIlink } from "../../support/weixin/fakeIlink";
import { binding } from "../../support/weixin/fixtures";
import { settle } from "./weixinHarness";

vi.mock("../../../src/controller/results/artifacts", async (original) => ({
  ...(await original<object>()),
  saveRunResult: async () => true,
}));

const acknowledged = "处理中：已收到。您已启用长期信任，普通任务会直接开始，不用回到电脑确认；完成后我会把结果发回这里。";
const goodAnswer = (request: ModelRequest) => [
  { type: "text_delta" as const, text: json(immediate({ sourceIds: [`note-${request.runId}`] })) },
  completed,
];
const review = answer(json({ decision: "confirmed", findings: ["结论正确"] }));
const confirmCall = [toolRequest("memory.update", { observationId: "memory-1", action: "confirm" }), completed];

interface Wired {
  fixture: RunFixture;
  weixin: WeixinContext;
  ilink: FakeIlink;
  /** Sends a text message from the owner (or another sender). */
  message(id: string, body: string, from?: string): Promise<void>;
  sent(): string[];
  stop(): void;
}

let wired: Wired | undefined;
afterEach(() => {
  wired?.stop();
  wired = undefined;
  vi.useRealTimers();
});

async function wire(scripts: Record<string, Script | readonly Script[]>, options: { consent?: boolean } = {}): Promise<Wired> {
  vi.useFakeTimers();
  const fixture = runFixture({
    scripts: { "review-": review, ...scripts },
    consent: options.consent ?? true,
    commands: { read_secret: () => "bot-token" },
  });
  const { context } = fixture;
  updatePreference(context, "permissionMode", "workspace-full");
  addObservation(fixture);
  const { workspace } = context.store.getState().product;
  saveWeixinBinding(fixture.storage, { ...binding, workspaceId: workspace.id, studentId: workspace.currentStudentId });
  const ilink = fakeIlink();
  const weixin = weixinContextOf(context);
  weixin.services.fetch = ilink.fetch;
  await loadCurrentWeixinBinding(weixin);
  // The start rule as the page's run hook applies it: after each change, on a later turn.
  const stops = [
    context.store.subscribe(() => void setTimeout(() => void applyStartRule(context), 0)),
    watchWeixinMessages(weixin),
    watchWeixinCommands(weixin, weixinCommandServicesOf(context)),
  ];
  await settle();
  const self: Wired = {
    fixture,
    weixin,
    ilink,
    async message(id, body, from = binding.ownerUserId) {
      ilink.pushUpdate({
        msgs: [{ from_user_id: from, message_type: 1, client_id: id, context_token: `ctx-${id}`, item_list: [{ type: 1, text_item: { text: body } }] }],
      });
      await settle();
    },
    sent: () => ilink.sent.map((sent) => sent.text),
    stop: () => stops.forEach((stop) => stop()),
  };
  wired = self;
  return self;
}

const observationState = (fixture: RunFixture) =>
  fixture.context.store.getState().product.memoryObservations.find((observation) => observation.id === "memory-1")?.verificationStatus;

describe("a command from the chat runs as a task", () => {
  it("is acknowledged, runs once and answers once, to its own context token", async () => {
    const w = await wire({ "run-": goodAnswer });
    await w.message("m1", "帮我理解二次函数的顶点");
    expect(w.ilink.sent.map((sent) => sent.contextToken)).toEqual(["ctx-m1", "ctx-m1"]);
    expect(w.sent()[0]).toBe(acknowledged);
    expect(w.sent()[1]).toMatch(/^已完成：\n\n/);
    const state = w.fixture.context.store.getState();
    expect(state.runStatus).toBe("completed");
    // No goal confirmation held the run back, and the chat's text is the student's message.
    expect(state.request.goalConfirmationTaskId).toBeNull();
    expect(state.product.messages.some((message) => message.role === "user" && message.content === "帮我理解二次函数的顶点")).toBe(true);
    expect(w.weixin.store.getState().activeWeixinCommand).toBeNull();
  });

  it("takes the next queued command after the first one's reply", async () => {
    const w = await wire({ "run-": goodAnswer });
    w.ilink.pushUpdate({
      msgs: ["m1", "m2"].map((id) => ({
        from_user_id: binding.ownerUserId,
        message_type: 1,
        client_id: id,
        context_token: `ctx-${id}`,
        item_list: [{ type: 1, text_item: { text: `任务 ${id}` } }],
      })),
    });
    await settle();
    const results = w.ilink.sent.filter((sent) => sent.text.startsWith("已完成："));
    expect(results.map((sent) => sent.contextToken)).toEqual(["ctx-m1", "ctx-m2"]);
  });

  it("never answers a run started at the computer, and asks nothing there in workspace-full mode", async () => {
    const w = await wire({ "run-": [confirmCall, goodAnswer] });
    await submitAndRun(w.fixture, "确认一下这条观察");
    await settle();
    expect(w.fixture.context.store.getState().runStatus).toBe("completed");
    expect(observationState(w.fixture)).toBe("confirmed");
    expect(w.sent()).toEqual([]);
  });

  it.each([
    ["a picture request", "画一张三角函数图像的海报", "这项请求需要在电脑上继续处理，本次微信任务已结束。"],
    [
      "a family skill with nothing to keep, after its code",
      "把这个方法整理成家庭私有 Skill",
      "还没有可沉淀的方法。先和我完成一次具体问题的讨论，确认方法有效后再告诉我整理成家庭私有 Skill。",
    ],
  ])("ends %s that starts no run with one reply", async (name, text, reply) => {
    const w = await wire({ "run-": goodAnswer });
    await w.message("m1", text);
    const code = w.weixin.store.getState().weixinChallenge?.code;
    if (code !== undefined) await w.message("m2", `确认 ${code}`);
    expect(w.sent().at(-1)).toBe(reply);
    expect(w.sent().filter((sent) => sent === reply)).toHaveLength(1);
    expect(w.weixin.store.getState().activeWeixinCommand).toBeNull();
    expect(w.fixture.registry.runIds().filter((id) => !id.startsWith("run-planner-"))).toEqual([]);
  });

  it("fails before submitting without the cloud consent, with one reply and no model call", async () => {
    const w = await wire({ "run-": goodAnswer }, { consent: false });
    await w.message("m1", "帮我理解二次函数的顶点");
    const failure = "请先在电脑上同意启用云端 AI 处理，再从微信发送任务";
    expect(w.sent()).toEqual([acknowledged, `遇到问题：这份微信资料没有处理成功。${failure}`]);
    expect(w.fixture.registry.requests).toEqual([]);
    const state = w.fixture.context.store.getState();
    expect([state.runStatus, state.request.runNotice, state.request.consentDialogOpen]).toEqual(["failed", failure, false]);
  });

  it("answers a run that fails once, with its notice", async () => {
    const w = await wire({ "run-": [[failed("http_500")]] });
    await w.message("m1", "帮我理解二次函数的顶点");
    expect(w.sent()).toEqual([acknowledged, "遇到问题：模型服务暂时不可用\n\n您可以直接在微信里补充要求后重试。"]);
    expect(w.weixin.store.getState().activeWeixinCommand).toBeNull();
  });
});

describe("the emergency stop", () => {
  it("aborts the chat's running task and sends nothing more", async () => {
    const w = await wire({ "run-": ["hold"] });
    await w.message("m1", "帮我理解二次函数的顶点");
    expect(w.fixture.context.store.getState().runStatus).toBe("running");
    emergencyStopWeixin(w.weixin);
    await settle();
    expect(w.fixture.context.store.getState().runStatus).toBe("cancelled");
    expect(w.weixin.store.getState()).toMatchObject({ activeWeixinCommand: null, weixinStatus: "stopped" });
    expect(w.sent()).toEqual([acknowledged]);
  });
});

describe("a picture from the chat", () => {
  const key = Buffer.from("00112233445566778899aabbccddeeff", "hex");
  const png = Buffer.from("89504e470d0a1a0a0000000d49484452", "hex");

  it("is decrypted, imported for the current student and handed to the run", async () => {
    const cipher = createCipheriv("aes-128-ecb", key, null);
    const body = new Uint8Array(Buffer.concat([cipher.update(png), cipher.final()]));
    const w = await wire({ "run-": answer(json(immediate({ sourceIds: ["evidence-wx-1"] }))) });
    const imported: Array<Record<string, unknown>> = [];
    w.fixture.calls.length = 0;
    const answers = w.fixture.context.backEnd.commands;
    answers.importRemoteEvidence = (request) => {
      imported.push({ ...request });
      return Promise.resolve({
        evidence: { id: "evidence-wx-1", displayName: request.displayName, kind: "image", immutable: true, contentRef: "evidence-wx-1" },
        mediaType: "image/png",
        dataBase64: request.dataBase64,
        extractionStatus: "title_only",
        sha256: "0".repeat(64),
        byteLength: png.length,
        importedAt: request.importedAt,
        storedRelativePath: "00_收件箱/微信资料/微信图片.jpg",
      } as ImportedLocalEvidence);
    };
    const ilinkFetch = w.ilink.fetch;
    w.weixin.services.fetch = (url, init) =>
      url.startsWith("https://cdn.weixin.qq.com/") ? Promise.resolve(weixinResponse({ body })) : ilinkFetch(url, init);
    w.ilink.pushUpdate({
      msgs: [
        {
          from_user_id: binding.ownerUserId,
          message_type: 1,
          client_id: "p1",
          context_token: "ctx-p1",
          item_list: [
            { type: 1, text_item: { text: "看看这道题" } },
            { type: 2, image_item: { aeskey: key.toString("hex"), media: { full_url: "https://cdn.weixin.qq.com/img" } } },
          ],
        },
      ],
    });
    await settle();
    const { workspace } = w.fixture.context.store.getState().product;
    expect(imported).toEqual([
      expect.objectContaining({ workspaceId: workspace.id, studentId: workspace.currentStudentId, dataBase64: png.toString("base64") }),
    ]);
    expect(w.fixture.context.store.getState().request.workContext?.evidenceLabels).toContain(imported[0]?.displayName);
    expect(w.sent()[0]).toBe("处理中：图片已收到，正在安全下载并放入当前学生的资料空间。");
    expect(w.sent()[1]).toMatch(/^已完成：/);
    expect(w.weixin.store.getState().weixinMediaStatus).toBe("idle");
  });
});

describe("a write in a run started from the chat", () => {
  it.each([
    ["确认", "您已在微信中确认。本次授权已经记录，任务会继续执行；它不会变成其他操作的永久放行。", "confirmed", "completed"],
    ["拒绝", "您已在微信中拒绝。本次操作没有执行，任务已停止。", "pending", "cancelled"],
  ])("waits for the code whatever the mode: %s", async (word, decisionReply, verification, runStatus) => {
    const w = await wire({ "run-": [confirmCall, confirmCall, goodAnswer] });
    await w.message("m1", "确认一下这条观察");
    const { context } = w.fixture;
    expect(context.store.getState().runStatus).toBe("waiting");
    expect(context.store.getState().preferences.pendingApproval?.toolName).toBe("memory.update");
    expect(observationState(w.fixture)).toBe("pending");
    const challenge = w.weixin.store.getState().weixinChallenge;
    expect(challenge?.contextToken).toBe("ctx-m1");
    expect(w.sent()[1]).toMatch(/^等待确认：任务进行到“.+”时需要您确认。\n/);
    expect(w.sent()[1]).toContain(`5 分钟内回复“确认 ${challenge?.code}”继续，`);

    await w.message("m2", `${word} ${challenge?.code}`);
    expect(observationState(w.fixture)).toBe(verification);
    expect(context.store.getState().runStatus).toBe(runStatus);
    const replies = w.ilink.sent.slice(2);
    expect(replies.slice(0, 2).map((sent) => sent.contextToken)).toEqual(["ctx-m2", "ctx-m2"]);
    expect(replies[1]?.text).toBe(decisionReply);
    if (word === "确认") {
      expect(replies.map((sent) => sent.contextToken)).toEqual(["ctx-m2", "ctx-m2", "ctx-m1"]);
      expect(replies[2]?.text).toMatch(/^已完成：/);
    } else {
      // The declined run's own stop is not sent as a second answer.
      expect(replies).toHaveLength(2);
    }
    expect(w.weixin.store.getState().activeWeixinCommand).toBeNull();
  });
});

describe("a chat's run left waiting while the family starts another task at the computer", () => {
  const stopped = "遇到问题：任务已停止\n\n您可以直接在微信里补充要求后重试。";

  /** The chat's run waits for its approval; the family then runs another task at the computer. */
  async function supersede(scripts: readonly Script[], computerMode: "workspace-full" | "ask" = "workspace-full") {
    const w = await wire({ "run-": scripts });
    await w.message("m1", "确认一下这条观察");
    const code = w.weixin.store.getState().weixinChallenge?.code ?? "";
    expect(w.fixture.context.store.getState().runStatus).toBe("waiting");
    const chatApproval = w.fixture.context.store.getState().preferences.pendingApproval;
    updatePreference(w.fixture.context, "permissionMode", computerMode);
    await submitAndRun(w.fixture, "帮我理解二次函数的顶点");
    await settle();
    return { w, code, chatApproval };
  }

  it("keeps the command while its approval can still be answered, and the code still carries it on", async () => {
    const { w, code } = await supersede([confirmCall, goodAnswer, confirmCall, goodAnswer]);
    // The computer's result is not the chat's.
    expect(w.sent()).toHaveLength(2);
    expect(w.weixin.store.getState().activeWeixinCommand?.providerMessageId).toBe("m1");
    await w.message("m2", `确认 ${code}`);
    expect(observationState(w.fixture)).toBe("confirmed");
    expect(w.ilink.sent.at(-1)).toMatchObject({ contextToken: "ctx-m1", text: expect.stringMatching(/^已完成：/) });
    expect(w.weixin.store.getState().activeWeixinCommand).toBeNull();
  });

  it.each([
    ["its approval is declined at the computer", [confirmCall, goodAnswer, goodAnswer], "workspace-full"],
    ["the computer's run asks an approval of its own", [confirmCall, confirmCall, goodAnswer], "ask"],
  ] as const)("ends the command with one reply once %s, and the queue moves on", async (name, scripts, mode) => {
    const { w, code, chatApproval } = await supersede(scripts, mode);
    const { context } = w.fixture;
    if (context.store.getState().preferences.pendingApproval?.id === chatApproval?.id) {
      expect(w.sent()).toHaveLength(2);
      await declinePendingAction(context);
      await settle();
    }
    expect(w.ilink.sent.slice(2)).toEqual([expect.objectContaining({ contextToken: "ctx-m1", text: stopped })]);
    expect(w.weixin.store.getState()).toMatchObject({ activeWeixinCommand: null, weixinChallenge: null });
    // The old code opens nothing: it is an ordinary request now.
    await w.message("m2", `确认 ${code}`);
    expect(w.sent().filter((sent) => sent === stopped)).toHaveLength(1);
    expect(observationState(w.fixture)).toBe("pending");
    const waiting = context.store.getState().preferences.pendingApproval;
    if (waiting !== null) {
      // The queue waits for the computer's own approval.
      expect(w.weixin.store.getState().activeWeixinCommand).toBeNull();
      await declinePendingAction(context);
      await settle();
    }
    expect(w.ilink.sent.at(-1)).toMatchObject({ contextToken: "ctx-m2", text: expect.stringMatching(/^(已完成|遇到问题)：/) });
  });
});

describe("a skill command from the chat", () => {
  const install = "请安装这个 skill https://github.com/family/skills/blob/main/SKILL.md";

  it("fetches nothing before its code and installs after it", async () => {
    const w = await wire({});
    const fetched: string[] = [];
    w.fixture.context.fetchSkillDocument = (url) => {
      fetched.push(url);
      return Promise.resolve({ sourceUrl: url, content: "---\nname: 错题整理\ndescription: 整理错题\n---\n按知识点整理错题。\n" });
    };
    await w.message("m1", install);
    expect(fetched).toEqual([]);
    expect(w.sent()[1]?.split("\n").slice(0, 3)).toEqual(["等待确认：任务进行到“安装或启用 Skill”时需要您确认。", install, "操作范围：当前学生的 Skill"]);
    const code = w.weixin.store.getState().weixinChallenge?.code ?? "";
    await w.message("m2", `确认 ${code}`);
    expect(w.ilink.sent.filter((sent) => sent.contextToken === "ctx-m2").map((sent) => sent.text)).toEqual([
      "确认口令已核验，正在继续这项操作。",
      "您已在微信中确认。本次授权已经记录，任务会继续执行；它不会变成其他操作的永久放行。",
    ]);
    expect(fetched).toEqual(["https://github.com/family/skills/blob/main/SKILL.md"]);
    expect(w.fixture.context.store.getState().product.installedSkills.some((skill) => skill.sourceUrl === fetched[0])).toBe(true);
    expect(w.weixin.store.getState().activeWeixinCommand).toBeNull();
  });

  it("ends when its code lapses, and the queue moves on", async () => {
    const w = await wire({ "run-": goodAnswer });
    await w.message("m1", install);
    for (let attempt = 0; attempt < 5; attempt += 1) await w.message(`bad${attempt}`, "确认 000000");
    expect(w.weixin.store.getState().weixinChallenge).toBeNull();
    expect(w.sent().at(-1)).toBe("确认口令连续错误 5 次，已自动失效。这项操作没有执行；请直接在微信里重新发送任务。");
    expect(w.weixin.store.getState().activeWeixinCommand).toBeNull();
    await w.message("m2", "帮我理解二次函数的顶点");
    expect(w.sent().at(-1)).toMatch(/^已完成：/);
  });
});

describe("the page's test hook", () => {
  it("copies the bridge's fields without the bot token and calls its handlers", async () => {
    const w = await wire({});
    const hook = controllerTestHook(w.fixture.context);
    const copy = hook.controller?.() as Record<string, unknown>;
    expect(copy).toMatchObject({ weixinStatus: "online", weixinCommandQueue: [], activeWeixinCommand: null });
    expect(JSON.stringify(copy)).not.toContain("bot-token");
    await hook.call?.("setWeixinBindingState", copy.weixinBinding, "paused");
    expect(w.weixin.store.getState().weixinBinding?.state).toBe("paused");
  });
});
