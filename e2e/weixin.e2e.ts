// The WeChat bridge in the page against the headless host, the TLS WeChat
// fake and the fake AI service: a QR login with a redirect and a pairing
// code, the binding's lifecycle, foreign senders and an expired session;
// and the SILK decoder's WebAssembly as a file of the build, served under the
// page's origin and compiled under the page's policy.
import { createHash } from "node:crypto";
import { existsSync, readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import type { Page, Request } from "playwright-core";
import { beforeAll, describe, expect, it } from "vitest";
import { relayPath, serveMediaRoutes, transcriptionPath } from "../tools/fakes/aiService";
import type { RecordedRequest } from "../tools/fakes/fakeServer";
import { textChunk } from "../tools/fakes/sse";
import { imageItem, textItem, voiceItem, weixinMessage } from "../tools/fakes/weixin";
import { immediate } from "../apps/desktop/test/results/fixtures";
import type { WeixinFake } from "../tools/fakes/weixin";
import { weixinCursorStorageKey, weixinOwnerTokenKey, weixinSeenStorageKey } from "../apps/desktop/src/weixinRemoteControl";
import type { WeixinRemoteBinding } from "../apps/desktop/src/weixinRemoteControl";
import { programPath } from "./support/headlessHost";
import { pngOf, silkVoice } from "./support/mediaFixtures";
import { distAssets, silkAssets, silkWasmSource } from "./support/silkAsset";
import { call, controller, openHookedPage } from "./support/pageHook";
import { immediatePlanner, mainRunOf, stream } from "./support/modelFakes";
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
  const suite = useBrowserHostAndFakes("weixin", {}, { weixin: true, secretSession: true });
  const weixin = () => suite.fakes.weixin!;

  beforeAll(() => {
    serveMediaRoutes(suite.fakes.service, { transcript });
    suite.fakes.service.standing(relayPath, (request) => {
      const body = request.body.toString("utf8");
      const { runId } = JSON.parse(body) as { runId: string };
      if (runId.startsWith("run-planner-")) return stream(textChunk(JSON.stringify(immediatePlanner)));
      if (runId.startsWith("review-")) return stream(textChunk(JSON.stringify({ decision: "confirmed", findings: ["顶点坐标正确"] })));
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
      .find((body) => !/"runId":"(run-planner-|review-)/.test(body)) ?? "";

  /** A plain login that the first status poll confirms; answers the held poll count before it. */
  async function bound(page: Page): Promise<WeixinView> {
    weixin().statuses.splice(0, Infinity, confirmed());
    const polls = requestsTo(weixin(), "getupdates").length;
    await call(page, "connectWeixin");
    const state = await statusBecomes(page, "online");
    await routeReached(weixin(), "getupdates", polls + 1);
    return state;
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
    await call(page, "disconnectWeixin");
    await page.close();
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
    await call(page, "disconnectWeixin");
    await page.close();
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
    await call(page, "disconnectWeixin");
    await page.close();
  });

  it("ships silk.wasm as a file of the build, served under the page's origin and compiled under its policy", async () => {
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
    expect(directive("script-src")).toEqual(expect.arrayContaining(["'self'", "'wasm-unsafe-eval'"]));
    expect(directive("connect-src")).toContain("'self'");
    expect(policy).not.toContain("'unsafe-eval'");
    // Only the decoder's worker script may evaluate strings, and it reaches its own origin alone.
    const [workerScript, ...others] = readdirSync(distAssets).filter((name) => name.startsWith("silk-worker-"));
    expect(others).toEqual([]);
    const worker = await fetch(`${suite.host.origin}/assets/${workerScript}`);
    expect(worker.headers.get("content-security-policy")).toBe(
      "default-src 'none'; script-src 'self' 'unsafe-eval' 'wasm-unsafe-eval'; connect-src 'self'",
    );

    // The page fetches the module from its origin and compiles it under that policy.
    const page = await openHookedPage(suite.browser, suite.host);
    const exports = await page.evaluate(async (path) => {
      const module = await WebAssembly.compileStreaming(fetch(path));
      return WebAssembly.Module.exports(module).length;
    }, `/assets/${wasm}`);
    expect(exports).toBeGreaterThan(0);
    await page.close();
  });

  it("acknowledges an owner's text message, runs it against the model and answers once", async () => {
    const page = await openHookedPage(suite.browser, suite.host);
    await ready(page);
    await bound(page);
    const seen = suite.fakes.service.requests.length;
    const [acknowledged, final] = await answered(page, "text-1", [textItem("帮我理解二次函数的顶点")]);
    expect(acknowledged).toBe(acknowledgements.text);
    expect(final).toMatch(/^已完成：\n\n/);
    expect(mainRelayBody(seen)).toContain("帮我理解二次函数的顶点");
    expect((await view(page)).runStatus).toBe("completed");
    await call(page, "disconnectWeixin");
    await page.close();
  });

  it("imports an encrypted image sent without Content-Length as evidence and hands it to the model", async () => {
    const page = await openHookedPage(suite.browser, suite.host);
    await ready(page);
    await bound(page);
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
    await call(page, "disconnectWeixin");
    await page.close();
  });

  it("transcribes a voice message and runs the transcript", async () => {
    const page = await openHookedPage(suite.browser, suite.host);
    await ready(page);
    await bound(page);
    const served = weixin().encryptedMedia(await silkVoice(2));
    const seen = suite.fakes.service.requests.length;
    const [acknowledged, final] = await answered(page, "voice-1", [voiceItem(served.media)]);
    expect(acknowledged).toBe(acknowledgements.voice);
    expect(final).toMatch(/^已完成：\n\n/);
    const transcription = suite.fakes.service.requests.slice(seen).filter((request) => request.path === transcriptionPath);
    expect(transcription).toHaveLength(1);
    expect(Math.round((bodyOf(transcription[0]).durationMs as number) / 100)).toBe(20);
    expect(mainRelayBody(seen)).toContain(transcript);
    await call(page, "disconnectWeixin");
    await page.close();
  });
});
