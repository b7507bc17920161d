// The WeChat bridge in the page against the headless host, the TLS WeChat
// fake and the fake AI service: a QR login with a redirect and a pairing
// code, the binding's lifecycle, foreign senders and an expired session;
// commands with pictures, files and voice; approvals and skill installs that
// wait for a code from the chat, while another student's approval waits at
// the computer without holding the chat up; and the SILK decoder's
// WebAssembly as a file of the build, served under the page's origin and
// compiled by the decoder's worker alone.
import { execFileSync } from "node:child_process";
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import type { Page, Request } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { relayPath, serveMediaRoutes, transcriptionPath } from "../tools/fakes/aiService";
import type { RecordedRequest } from "../tools/fakes/fakeServer";
import { textChunk, toolCallChunk } from "../tools/fakes/sse";
import { fileItem, imageItem, textItem, voiceItem, weixinMessage } from "../tools/fakes/weixin";
import { immediate } from "../apps/desktop/test/support/resultFixtures";
import { observation } from "../apps/desktop/test/support/records";
import type { WeixinFake } from "../tools/fakes/weixin";
import { weixinCursorStorageKey, weixinOwnerTokenKey, weixinSeenStorageKey } from "../apps/desktop/src/rules/weixin/weixinRemoteControl";
import type { WeixinRemoteBinding } from "../apps/desktop/src/rules/weixin/weixinRemoteControl";
import type { SilkWorkerReply, SilkWorkerRequest } from "../apps/desktop/src/rules/weixin/weixinSilkWorker";
import { programPath } from "./support/headlessHost";
import { pngOf, silkVoice } from "./support/mediaFixtures";
import { distAssets, silkAssets, silkWasmSource } from "./support/silkAsset";
import { call, controller, dispatchAll, openHookedPage } from "./support/pageHook";
import { immediatePlanner, isRequestRun, mainRunOf, stream } from "./support/modelFakes";
import { useBrowserHostAndFakes } from "./support/suite";

const owner = "owner-e2e@im.wechat";
const botId = "bot-e2e@im.bot";
const botToken = "bot-token-e2e-0123456789abcdef";

const confirmed = (baseurl = "https://sh.ilinkai.weixin.qq.com/ilink/ignored?x=1") => ({
  status: "confirmed",
  bot_token: botToken,
  ilink_bot_id: botId,
  ilink_user_id: owner,
  baseurl,
});

interface WeixinView {
  productStateLoaded: boolean;
  workspaceUsable: boolean;
  weixinStatus: string;
  weixinError: string;
  weixinBinding: WeixinRemoteBinding | null;
  weixinQrImage: string;
  weixinCommandQueue: { providerMessageId: string; text: string }[];
  activeWeixinCommand: { providerMessageId: string } | null;
  weixinMediaStatus: string;
  runStatus: string;
  currentConversation: { id: string } | null;
  pendingApproval: { studentId: string } | null;
  persistenceStatus: string;
}

const view = (page: Page) => controller<WeixinView>(page);

async function scopeOf(page: Page): Promise<{ workspaceId: string; studentId: string }> {
  return page.evaluate(() => {
    const hook = (window as unknown as { __quorvellinTest: { productState(): { workspace: { id: string; currentStudentId: string } } } })
      .__quorvellinTest;
    const { id, currentStudentId } = hook.productState().workspace;
    return { workspaceId: id, studentId: currentStudentId };
  });
}

const storageOf = (page: Page) => page.evaluate(() => ({ ...localStorage }) as Record<string, string>);

const bindingKey = (scope: { workspaceId: string; studentId: string }) =>
  `quorvellin:weixin-remote-binding:v1:${encodeURIComponent(scope.workspaceId)}:${encodeURIComponent(scope.studentId)}`;

const requestsTo = (fake: WeixinFake, route: string) => fake.server.requests.filter((request) => request.path === `/ilink/bot/${route}`);

const bodyOf = (request: RecordedRequest | undefined) => JSON.parse(request?.body.toString("utf8") ?? "null") as Record<string, unknown>;

/** Resolves once the fake has seen `count` requests on the route. */
async function routeReached(fake: WeixinFake, route: string, count: number): Promise<void> {
  await expect.poll(() => requestsTo(fake, route).length, { timeout: 15_000 }).toBeGreaterThanOrEqual(count);
}

async function ready(page: Page): Promise<void> {
  await expect.poll(async () => {
    const state = await view(page);
    return state.productStateLoaded && state.workspaceUsable;
  }, { timeout: 15_000 }).toBe(true);
}

async function statusBecomes(page: Page, status: string): Promise<WeixinView> {
  await expect.poll(async () => (await view(page)).weixinStatus, { timeout: 15_000 }).toBe(status);
  return view(page);
}

/** The page's audit events as sent, read off the wire. */
function recordAudits(page: Page): Record<string, unknown>[] {
  const events: Record<string, unknown>[] = [];
  page.on("request", (request: Request) => {
    if (!request.url().endsWith("/__command/record_agent_audit_event")) return;
    events.push(request.postDataJSON() as Record<string, unknown>);
  });
  return events;
}

const transcript = "请讲讲二次函数的顶点";

const acknowledgements = {
  text: "处理中：已收到。您已启用长期信任，普通任务会直接开始，不用回到电脑确认；完成后我会把结果发回这里。",
  image: "处理中：图片已收到，正在安全下载并放入当前学生的资料空间。",
  voice: "处理中：语音已收到，正在安全下载并转换为文字。",
};

function filesBelow(directory: string): string[] {
  return readdirSync(directory, { recursive: true, encoding: "utf8" }).map((path) => join(directory, path));
}

describe.skipIf(!existsSync(programPath))("the WeChat bridge in the page", () => {
  const suite = useBrowserHostAndFakes("weixin", {}, { weixin: true, skillSource: true, secretSession: true });
  const weixin = () => suite.fakes.weixin!;

  beforeAll(() => {
    const confirming = new Map<string, string>();
    serveMediaRoutes(suite.fakes.service, { transcript });
    suite.fakes.service.standing(relayPath, (request) => {
      const body = request.body.toString("utf8");
      const { runId, toolHistory } = JSON.parse(body) as { runId: string; toolHistory?: unknown[] };
      if (runId.startsWith("run-planner-")) return stream(textChunk(JSON.stringify(immediatePlanner)));
      if (runId.startsWith("review-")) return stream(textChunk(JSON.stringify({ decision: "confirmed", findings: ["顶点坐标正确"] })));
      // The first run to name one of these observations confirms it first, a
      // write the chat must allow; later runs see the name in the history only.
      const named = [...new Set(body.match(/memory-wx-[a-z]+/g) ?? [])];
      for (const name of named) if (!confirming.has(name)) confirming.set(name, runId);
      const target = named.find((name) => confirming.get(name) === runId);
      if (target !== undefined && toolHistory === undefined) {
        const args = JSON.stringify({ observationId: target, action: "confirm" });
        const call = { index: 0, id: "call-confirm", type: "function", function: { name: "memory.update", arguments: args } };
        return stream(toolCallChunk([call]));
      }
      // The answer cites the request's evidence, else its run note.
      const evidence = /(evidence-[0-9a-f]+): /.exec(body)?.[1];
      return stream(textChunk(JSON.stringify(immediate({ sourceIds: [evidence ?? `note-${mainRunOf(body) || runId}`] }))));
    });
  });

  /**
   * Sends one owner message and waits until its command is answered: the
   * acknowledgement and one final reply. Answers both texts once the loop
   * has polled again after the command ended (nothing more was sent).
   */
  async function answered(page: Page, id: string, items: Array<Record<string, unknown>>): Promise<string[]> {
    const fake = weixin();
    const context = `ctx-${id}`;
    const toCommand = () => fake.sent().filter((reply) => reply.contextToken === context);
    fake.pushUpdate({ get_updates_buf: `cursor-${id}`, msgs: [weixinMessage(owner, id, items, context)] });
    await expect.poll(() => toCommand().length, { timeout: 60_000 }).toBe(2);
    await expect.poll(async () => (await view(page)).activeWeixinCommand, { timeout: 15_000 }).toBeNull();
    const polls = requestsTo(fake, "getupdates").length;
    fake.pushUpdate({ get_updates_buf: `cursor-${id}-after`, msgs: [] });
    await routeReached(fake, "getupdates", polls + 1);
    expect(toCommand().every((reply) => reply.to === owner)).toBe(true);
    return toCommand().map((reply) => reply.text);
  }

  /** The main run's request to the relay that followed `seen` requests. */
  const mainRelayBody = (seen: number) =>
    suite.fakes.service.requests
      .slice(seen)
      .filter((request) => request.path === relayPath)
      .map((request) => request.body.toString("utf8"))
      .find((body) => isRequestRun((JSON.parse(body) as { runId: string }).runId)) ?? "";

  /** A plain login that the first status poll confirms; answers the held poll count before it. */
  async function bound(page: Page): Promise<WeixinView> {
    weixin().statuses.splice(0, Infinity, confirmed());
    const polls = requestsTo(weixin(), "getupdates").length;
    await call(page, "connectWeixin");
    const state = await statusBecomes(page, "online");
    await routeReached(weixin(), "getupdates", polls + 1);
    return state;
  }

  /** A page whose current student is bound and polled. */
  async function boundPage(): Promise<Page> {
    const page = await openHookedPage(suite.browser, suite.host);
    await ready(page);
    await bound(page);
    return page;
  }

  async function unbound(page: Page): Promise<void> {
    await call(page, "disconnectWeixin");
    await page.close();
  }

  it("binds the current student by a QR login with a redirect and a pairing code, the token only in the credential store", async () => {
    const page = await openHookedPage(suite.browser, suite.host);
    await ready(page);
    expect((await view(page)).weixinStatus).toBe("idle");
    const fake = weixin();
    const seen = fake.server.requests.length;
    fake.statuses.push({ status: "wait" }, { status: "scaned_but_redirect", redirect_host: "sh.ilinkai.weixin.qq.com" }, { status: "need_verifycode" });
    fake.pairing.set("246810", confirmed());

    await call(page, "connectWeixin");
    const asked = await statusBecomes(page, "verification_required");
    expect(asked.weixinQrImage).toMatch(/^data:image\/png;base64,/);
    await call(page, "setWeixinVerifyCode", "24 68-10");
    await call(page, "submitWeixinVerifyCode");
    const online = await statusBecomes(page, "online");

    const requests = fake.server.requests.slice(seen);
    const qr = requests.find((request) => request.path === "/ilink/bot/get_bot_qrcode");
    expect([qr?.headers.host, qr?.query, bodyOf(qr)]).toEqual(["ilinkai.weixin.qq.com", "bot_type=3", { local_token_list: [] }]);
    expect(qr?.headers.authorization).toBeUndefined();
    const polls = requests.filter((request) => request.path === "/ilink/bot/get_qrcode_status");
    // Two polls at the fixed base, then the redirected host, where the pairing code is sent.
    expect(polls.slice(0, 3).map((request) => request.headers.host)).toEqual([
      "ilinkai.weixin.qq.com",
      "ilinkai.weixin.qq.com",
      "sh.ilinkai.weixin.qq.com",
    ]);
    const coded = polls.filter((request) => new URLSearchParams(request.query).get("verify_code") === "246810");
    expect(coded.map((request) => [request.headers.host, new URLSearchParams(request.query).get("qrcode")])).toEqual([
      ["sh.ilinkai.weixin.qq.com", "fake-qr-1"],
    ]);
    expect(polls.every((request) => request.headers.authorization === undefined && request.headers["ilink-app-id"] === "bot")).toBe(true);

    const scope = await scopeOf(page);
    const stored = JSON.parse((await storageOf(page))[bindingKey(scope)] ?? "null") as Record<string, unknown>;
    expect(Object.keys(stored)).toEqual([
      "schemaVersion", "workspaceId", "studentId", "botId", "ownerUserId", "apiBaseUrl", "trustMode", "state", "connectedAt", "updatedAt",
    ]);
    expect(stored).toMatchObject({
      schemaVersion: 1,
      ...scope,
      botId,
      ownerUserId: owner,
      apiBaseUrl: "https://sh.ilinkai.weixin.qq.com",
      trustMode: "long_term",
      state: "active",
    });
    expect(stored.connectedAt).toMatch(/^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z$/);
    expect(online.weixinBinding).toEqual(stored);
    expect(Object.values(await storageOf(page)).some((value) => value.includes(botToken))).toBe(false);
    expect(await suite.host.command("read_secret", { key: weixinOwnerTokenKey(scope) })).toEqual({ ok: botToken });
    expect(JSON.stringify(await view(page))).not.toContain(botToken);

    // The long poll runs against the login's service address with the token.
    await routeReached(fake, "getupdates", 1);
    const poll = requestsTo(fake, "getupdates").at(-1);
    expect([poll?.headers.host, poll?.headers.authorization, bodyOf(poll).get_updates_buf]).toEqual([
      "sh.ilinkai.weixin.qq.com",
      `Bearer ${botToken}`,
      "",
    ]);

    // A reload finds the binding and the token again.
    await page.reload();
    await page.waitForFunction(() => "__quorvellinTest" in window);
    await ready(page);
    expect((await statusBecomes(page, "online")).weixinBinding).toEqual(stored);
    await unbound(page);
  });

  it("pauses, resumes, stops and disconnects by the table, sending nothing to the chat", async () => {
    const page = await openHookedPage(suite.browser, suite.host);
    await ready(page);
    const fake = weixin();
    const { weixinBinding } = await bound(page);
    const scope = await scopeOf(page);
    const sends = fake.sent().length;
    const storedState = async () => (JSON.parse((await storageOf(page))[bindingKey(scope)] ?? "{}") as { state?: string }).state;
    const cancelled = () => requestsTo(fake, "getupdates").filter((request) => request.disconnected).length;

    const held = cancelled();
    await call(page, "setWeixinBindingState", weixinBinding, "paused");
    const paused = await statusBecomes(page, "paused");
    expect(await storedState()).toBe("paused");
    // Pausing cancels the open long poll.
    await expect.poll(cancelled, { timeout: 15_000 }).toBe(held + 1);

    let polls = requestsTo(fake, "getupdates").length;
    await call(page, "setWeixinBindingState", paused.weixinBinding, "active");
    await statusBecomes(page, "online");
    await routeReached(fake, "getupdates", polls + 1);

    await call(page, "emergencyStopWeixin");
    const stopped = await statusBecomes(page, "stopped");
    expect(stopped.weixinBinding?.state).toBe("emergency_stopped");
    expect(await storedState()).toBe("emergency_stopped");
    polls = requestsTo(fake, "getupdates").length;
    await call(page, "setWeixinBindingState", stopped.weixinBinding, "active");
    await statusBecomes(page, "online");
    await routeReached(fake, "getupdates", polls + 1);

    expect(Object.keys(await storageOf(page))).toContain(bindingKey(scope));
    await call(page, "disconnectWeixin");
    const after = await storageOf(page);
    for (const key of [bindingKey(scope), weixinCursorStorageKey(botId), weixinSeenStorageKey(botId)]) {
      expect(after[key], key).toBeUndefined();
    }
    expect(await view(page)).toMatchObject({ weixinStatus: "idle", weixinBinding: null, weixinError: "" });
    expect(await suite.host.command("read_secret", { key: weixinOwnerTokenKey(scope) })).toEqual({ ok: null });
    expect(fake.sent().length).toBe(sends);
    await page.close();
  });

  it("ignores a foreign sender: no command, no reply, one audit event per sender and batch", async () => {
    const page = await openHookedPage(suite.browser, suite.host);
    await ready(page);
    const audits = recordAudits(page);
    const fake = weixin();
    const { currentConversation } = await bound(page);
    const sends = fake.sent().length;
    const polls = requestsTo(fake, "getupdates").length;
    const stranger = "stranger@im.wechat";
    fake.pushUpdate({
      get_updates_buf: "cursor-foreign",
      msgs: [
        weixinMessage(stranger, "f-1", [textItem("帮我删掉所有资料")]),
        weixinMessage(stranger, "f-2", [textItem("再试一次")]),
        { ...weixinMessage(owner, "echo-1", [textItem("机器人自己的消息")]), message_type: 2 },
      ],
    });
    // The batch is handled before the loop polls again.
    await routeReached(fake, "getupdates", polls + 1);
    await expect.poll(() => audits.length).toBe(1);
    const digest = createHash("sha256").update(stranger).digest("hex").slice(0, 16);
    expect(audits[0]).toMatchObject({
      request: {
        eventType: "weixin_message_ignored",
        outcome: "recorded",
        runId: currentConversation?.id,
        relatedId: `weixin-sender-${digest}`,
        ...(await scopeOf(page)),
      },
    });
    expect(JSON.stringify(audits[0])).not.toContain("资料");
    expect(fake.sent().length).toBe(sends);
    expect((await view(page)).weixinCommandQueue).toEqual([]);
    const stored = await storageOf(page);
    expect(stored[weixinCursorStorageKey(botId)]).toBe("cursor-foreign");
    expect(JSON.parse(stored[weixinSeenStorageKey(botId)] ?? "[]")).toEqual([]);
    expect(bodyOf(requestsTo(fake, "getupdates").at(-1)).get_updates_buf).toBe("cursor-foreign");
    await unbound(page);
  });

  it("turns the binding into reconnect_required when the service reports the session expired (-14)", async () => {
    const page = await openHookedPage(suite.browser, suite.host);
    await ready(page);
    const fake = weixin();
    await bound(page);
    const scope = await scopeOf(page);
    const before = requestsTo(fake, "getupdates").length;
    fake.pushUpdate({ get_updates_buf: "cursor-before", msgs: [] });
    await routeReached(fake, "getupdates", before + 1);
    expect(bodyOf(requestsTo(fake, "getupdates").at(-1)).get_updates_buf).toBe("cursor-before");
    fake.expireSession();
    const expired = await statusBecomes(page, "reconnect_required");
    expect(expired.weixinError).toBe("微信连接已失效，请重新扫码");
    expect(expired.weixinBinding?.state).toBe("reconnect_required");

    // The state is stored: a reload keeps it although the token is still there.
    await page.reload();
    await page.waitForFunction(() => "__quorvellinTest" in window);
    await ready(page);
    expect((await statusBecomes(page, "reconnect_required")).weixinBinding?.state).toBe("reconnect_required");
    expect(await suite.host.command("read_secret", { key: weixinOwnerTokenKey(scope) })).toEqual({ ok: botToken });

    // Only a disconnect and a new login leave it; the new login starts from an empty cursor.
    await call(page, "disconnectWeixin");
    const polls = requestsTo(fake, "getupdates").length;
    await bound(page);
    expect(bodyOf(requestsTo(fake, "getupdates")[polls]).get_updates_buf).toBe("");
    await unbound(page);
  });

  it("ships silk.wasm as a file of the build, served under the page's origin and compiled by the worker, never the page", async () => {
    const assets = silkAssets();
    expect(assets.wasmFiles).toHaveLength(1);
    expect(assets.inlining).toEqual([]);
    expect(assets.loaders).toHaveLength(1);
    const wasm = assets.wasmFiles[0]!;
    const source = readFileSync(silkWasmSource);
    expect(readFileSync(join(distAssets, wasm)).equals(source)).toBe(true);

    const served = await fetch(`${suite.host.origin}/assets/${wasm}`);
    expect([served.status, served.headers.get("content-type")]).toEqual([200, "application/wasm"]);
    expect(Buffer.from(await served.arrayBuffer()).equals(source)).toBe(true);
    const policy = (await fetch(`${suite.host.origin}/`)).headers.get("content-security-policy") ?? "";
    const directive = (name: string) => policy.split(";").map((part) => part.trim().split(/\s+/)).find(([first]) => first === name)?.slice(1) ?? [];
    expect(directive("script-src")).toContain("'self'");
    expect(directive("connect-src")).toContain("'self'");
    expect(directive("script-src").filter((source) => source.includes("unsafe-eval"))).toEqual([]);
    // Only the decoder's worker script may evaluate strings and compile
    // WebAssembly, and it reaches its own origin alone.
    const [workerScript, ...others] = readdirSync(distAssets).filter((name) => name.startsWith("silk-worker-"));
    expect(others).toEqual([]);
    const worker = await fetch(`${suite.host.origin}/assets/${workerScript}`);
    expect(worker.headers.get("content-security-policy")).toBe(
      "default-src 'none'; script-src 'self' 'unsafe-eval' 'wasm-unsafe-eval'; connect-src 'self'",
    );

    // The page may not compile the module; the worker it starts compiles it
    // under its own policy and decodes a voice message with it.
    const page = await openHookedPage(suite.browser, suite.host);
    const voice = (await silkVoice(1)).toString("base64");
    const compiled = await page.evaluate(async ([path, script, bytes]) => {
      let inPage = "compiled";
      await WebAssembly.compileStreaming(fetch(path)).catch((error: unknown) => (inPage = (error as Error).name));
      const started = new Worker(script, { type: "module" });
      const reply = await new Promise<SilkWorkerReply | { error: string }>((resolve) => {
        started.onmessage = (event: MessageEvent<SilkWorkerReply>) => resolve(event.data);
        started.onerror = (event) => resolve({ error: event.message });
        const request = { id: 1, bytes: Uint8Array.from(atob(bytes), (char) => char.charCodeAt(0)), sampleRate: 24_000 };
        started.postMessage(request satisfies SilkWorkerRequest);
      });
      started.terminate();
      return { inPage, inWorker: "data" in reply ? reply.data.length : reply };
    }, [`/assets/${wasm}`, `/assets/${workerScript}`, voice] as const);
    // One second of 24 kHz 16-bit samples.
    expect(compiled).toEqual({ inPage: "CompileError", inWorker: 48_000 });
    await page.close();
  });

  it("acknowledges an owner's text message, runs it against the model and answers once", async () => {
    const page = await boundPage();
    const seen = suite.fakes.service.requests.length;
    const [acknowledged, final] = await answered(page, "text-1", [textItem("帮我理解二次函数的顶点")]);
    expect(acknowledged).toBe(acknowledgements.text);
    expect(final).toMatch(/^已完成：\n\n/);
    expect(mainRelayBody(seen)).toContain("帮我理解二次函数的顶点");
    expect((await view(page)).runStatus).toBe("completed");
    await unbound(page);
  });

  it("imports an encrypted image sent without Content-Length as evidence and hands it to the model", async () => {
    const page = await boundPage();
    const png = pngOf(64, 48);
    const served = weixin().encryptedMedia(png, "none");
    const seen = suite.fakes.service.requests.length;
    const [acknowledged, final] = await answered(page, "image-1", [imageItem(served.media)]);
    expect(acknowledged).toBe(acknowledgements.image);
    expect(final).toMatch(/^已完成：\n\n/);
    const stored = filesBelow(join(suite.profile.home, "学习空间")).filter((path) => statSync(path).isFile() && readFileSync(path).equals(png));
    expect(stored).toEqual([expect.stringMatching(/00_收件箱\/微信资料\/[^/]+$/)]);
    expect(mainRelayBody(seen)).toContain(png.toString("base64").slice(0, 40));
    expect((await view(page)).weixinMediaStatus).toBe("idle");
    await unbound(page);
  });

  it("transcribes a voice message and runs the transcript", async () => {
    const page = await boundPage();
    const served = weixin().encryptedMedia(await silkVoice(2));
    const seen = suite.fakes.service.requests.length;
    const [acknowledged, final] = await answered(page, "voice-1", [voiceItem(served.media)]);
    expect(acknowledged).toBe(acknowledgements.voice);
    expect(final).toMatch(/^已完成：\n\n/);
    const transcription = suite.fakes.service.requests.slice(seen).filter((request) => request.path === transcriptionPath);
    expect(transcription).toHaveLength(1);
    expect(Math.round((bodyOf(transcription[0]).durationMs as number) / 100)).toBe(20);
    expect(mainRelayBody(seen)).toContain(transcript);
    await unbound(page);
  });

  /** The texts sent so far to one context token. */
  const repliesTo = (context: string) =>
    weixin().sent().filter((reply) => reply.contextToken === context).map((reply) => reply.text);

  /** Resolves with the texts once `count` have been sent to the context token. */
  async function repliesReach(context: string, count: number): Promise<string[]> {
    await expect.poll(() => repliesTo(context), { timeout: 30_000 }).toHaveLength(count);
    return repliesTo(context);
  }

  /** The owner sends a text from the chat; its context token is "ctx-" + id. */
  const ownerSays = (id: string, text: string) =>
    weixin().pushUpdate({ get_updates_buf: `cursor-${id}`, msgs: [weixinMessage(owner, id, [textItem(text)])] });

  /** The code of an approval message, checked against the message's eight lines. */
  function codeOf(message: string | undefined, head: string[]): string {
    const code = /回复“确认 (\d{6})”/.exec(message ?? "")?.[1] ?? "";
    expect(code).toMatch(/^\d{6}$/);
    expect(message?.split("\n")).toEqual([
      ...head,
      "这项操作之后仍可更正或撤销。",
      "",
      `5 分钟内回复“确认 ${code}”继续，`,
      `或回复“拒绝 ${code}”停止。`,
      "口令只对当前学生的本次操作有效，转发或重复使用无效。",
    ]);
    return code;
  }

  const wrongCode = (code: string) => (code === "000000" ? "111111" : "000000");
  const codeVerified = { 确认: "确认口令已核验，正在继续这项操作。", 拒绝: "拒绝口令已核验，正在停止这项操作。" };
  const approvedReply = "您已在微信中确认。本次授权已经记录，任务会继续执行；它不会变成其他操作的永久放行。";
  const declinedReply = "您已在微信中拒绝。本次操作没有执行，任务已停止。";

  const productOf = (page: Page) =>
    page.evaluate(() => {
      const hook = (window as unknown as {
        __quorvellinTest: {
          productState(): {
            memoryObservations: { id: string; verificationStatus: string }[];
            installedSkills: { sourceUrl?: string }[];
          };
        };
      }).__quorvellinTest;
      const { memoryObservations, installedSkills } = hook.productState();
      return { memoryObservations, installedSkills };
    });

  it.each([
    ["确认", approvedReply, "confirmed", "completed"],
    ["拒绝", declinedReply, "pending", "cancelled"],
  ] as const)("holds a write of the chat's run for the code: a wrong one counts, “%s” with the code decides", async (word, decided, verification, runStatus) => {
    const page = await boundPage();
    const id = word === "确认" ? "memory-wx-approve" : "memory-wx-decline";
    await dispatchAll(page, [{ type: "memoryObservationUpserted", observation: observation("喜欢用图形理解函数", { id, ...(await scopeOf(page)) }) }]);
    const verificationOf = async () => (await productOf(page)).memoryObservations.find((record) => record.id === id)?.verificationStatus;

    ownerSays(id, `请确认学习观察 ${id}`);
    const [acknowledged, question] = await repliesReach(`ctx-${id}`, 2);
    expect(acknowledged).toBe(acknowledgements.text);
    const code = codeOf(question, [
      "等待确认：任务进行到“更新一条学习观察”时需要您确认。",
      "修改当前学生的本地学习记录，后续可以再次更正或排除。",
      `操作范围：本次确认记录：${id}`,
    ]);
    expect((await view(page)).runStatus).toBe("waiting");

    ownerSays(`${id}-wrong`, `${word} ${wrongCode(code)}`);
    expect(await repliesReach(`ctx-${id}-wrong`, 1)).toEqual([
      "确认口令不正确，还可尝试 4 次。请完整回复“确认 6位数字”或“拒绝 6位数字”。",
    ]);
    expect(await verificationOf()).toBe("pending");

    ownerSays(`${id}-code`, `${word} ${code}`);
    expect(await repliesReach(`ctx-${id}-code`, 2)).toEqual([codeVerified[word], decided]);
    await expect.poll(async () => (await view(page)).runStatus, { timeout: 30_000 }).toBe(runStatus);
    await expect.poll(async () => (await view(page)).activeWeixinCommand, { timeout: 30_000 }).toBeNull();
    expect(await verificationOf()).toBe(verification);
    if (word === "确认") {
      expect((await repliesReach(`ctx-${id}`, 3))[2]).toMatch(/^已完成：\n\n/);
    } else {
      // The declined run's stop is not sent a second time once the loop has polled again.
      const polls = requestsTo(weixin(), "getupdates").length;
      weixin().pushUpdate({ get_updates_buf: `cursor-${id}-after`, msgs: [] });
      await routeReached(weixin(), "getupdates", polls + 1);
      expect(repliesTo(`ctx-${id}`)).toHaveLength(2);
    }
    await unbound(page);
  });

  it("installs a skill from an address only after the code: nothing is fetched before it", async () => {
    const page = await boundPage();
    const source = suite.fakes.skillSource!;
    source.standing("/family/skills/main/SKILL.md", {
      headers: { "content-type": "text/markdown; charset=utf-8" },
      body: ["---\nname: 错题整理\ndescription: 按知识点整理错题\n---\n按知识点整理错题，每题写出错因。\n"],
    });
    const install = "请安装这个 skill https://github.com/family/skills/blob/main/SKILL.md";
    ownerSays("skill-1", install);
    const [acknowledged, question] = await repliesReach("ctx-skill-1", 2);
    expect(acknowledged).toBe(acknowledgements.text);
    const code = codeOf(question, ["等待确认：任务进行到“安装或启用 Skill”时需要您确认。", install, "操作范围：当前学生的 Skill"]);

    ownerSays("skill-wrong", `确认 ${wrongCode(code)}`);
    await repliesReach("ctx-skill-wrong", 1);
    expect(source.requests).toEqual([]);
    expect((await productOf(page)).installedSkills).toEqual([]);

    ownerSays("skill-code", `确认 ${code}`);
    expect(await repliesReach("ctx-skill-code", 2)).toEqual([codeVerified.确认, approvedReply]);
    const [, , answer] = await repliesReach("ctx-skill-1", 3);
    expect(source.requests.map((request) => [request.headers.host, request.path])).toEqual([
      ["raw.githubusercontent.com", "/family/skills/main/SKILL.md"],
    ]);
    expect((await productOf(page)).installedSkills.map((skill) => skill.sourceUrl)).toEqual([
      "https://raw.githubusercontent.com/family/skills/main/SKILL.md",
    ]);
    expect(answer).toContain("错题整理");
    await expect.poll(async () => (await view(page)).activeWeixinCommand, { timeout: 15_000 }).toBeNull();
    await unbound(page);
  });

  it("runs a chat task of the bound student while another student's approval waits at the computer", async () => {
    const page = await boundPage();
    const first = await scopeOf(page);
    const id = "memory-wx-elsewhere";
    await dispatchAll(page, [{ type: "memoryObservationUpserted", observation: observation("喜欢用图形理解函数", { id, ...first }) }]);
    ownerSays(id, `请确认学习观察 ${id}`);
    await repliesReach(`ctx-${id}`, 2);
    expect((await view(page)).pendingApproval?.studentId).toBe(first.studentId);

    const second = { workspaceId: first.workspaceId, studentId: "student-wx-second" };
    const at = "2026-03-01T08:00:00.000Z";
    await dispatchAll(page, [
      {
        type: "studentAdded",
        student: { id: second.studentId, displayName: "弟弟", grade: "高一" },
        conversation: { id: "conversation-wx-second", ...second, kind: "primary", title: "弟弟的持续对话", createdAt: at, updatedAt: at },
      },
    ]);
    await expect.poll(async () => (await scopeOf(page)).studentId).toBe(second.studentId);
    await bound(page);
    const [acknowledged, final] = await answered(page, "second-1", [textItem("帮我理解二次函数的顶点")]);
    expect(acknowledged).toBe(acknowledgements.text);
    expect(final).toMatch(/^已完成：\n\n/);
    expect((await view(page)).pendingApproval?.studentId).toBe(first.studentId);

    // The first student's approval is still answered at the computer.
    await call(page, "disconnectWeixin");
    await dispatchAll(page, [{ type: "studentSwitched", studentId: first.studentId }]);
    await expect.poll(async () => (await scopeOf(page)).studentId).toBe(first.studentId);
    expect(await call(page, "declinePendingAction")).toBe(true);
    await expect.poll(async () => (await view(page)).persistenceStatus, { timeout: 15_000 }).toBe("saved");
    await unbound(page);
  });

  it("imports an encrypted file as evidence under its name and hands its text to the model", async () => {
    const page = await boundPage();
    const name = "二次函数错题.txt";
    const content = Buffer.from("第3题：顶点坐标算成了 (-1, 4)，应为 (1, -4)。\n", "utf8");
    const served = weixin().encryptedMedia(content);
    const seen = suite.fakes.service.requests.length;
    const [acknowledged, final] = await answered(page, "file-1", [fileItem(served.media, name)]);
    expect(acknowledged).toBe(`处理中：文件“${name}”已收到，正在安全导入并读取。`);
    expect(final).toMatch(/^已完成：\n\n/);
    const digest = createHash("sha256").update(content).digest("hex");
    const database = join(suite.profile.dataDirectory, "quorvellin.db");
    const row = execFileSync("sqlite3", [database, `SELECT display_name || '|' || media_type FROM evidence_imports WHERE sha256 = '${digest}'`]);
    expect(row.toString().trim()).toBe(`${name}|text/plain`);
    const stored = filesBelow(join(suite.profile.home, "学习空间")).filter((path) => statSync(path).isFile() && readFileSync(path).equals(content));
    expect(stored).toEqual([expect.stringMatching(/00_收件箱\/微信资料\/[^/]+$/)]);
    const body = mainRelayBody(seen);
    expect(body).toContain("应为 (1, -4)");
    expect(body).toContain(name);
    await unbound(page);
  });
});
