import { createHash } from "node:crypto";
import { describe, expect, it, vi } from "vitest";
import {
  applyWeixinConfirmReply,
  clearWeixinBindingData,
  createWeixinBinding,
  createWeixinConfirmChallenge,
  extractWeixinCommands,
  isAuthorizedWeixinCommand,
  loadWeixinBinding,
  needsTaskGoalConfirmation,
  parseWeixinConfirmReply,
  pollWeixinQrStatus,
  pollWeixinUpdates,
  readWeixinCursor,
  readWeixinSeenIds,
  requestWeixinQrCode,
  resolveWeixinServiceUrl,
  saveWeixinBinding,
  sendWeixinMessage,
  weixinSendTimeoutMs,
  weixinBindingStorageKey,
  weixinForeignSenders,
  weixinOwnerTokenKey,
  weixinRequestHeaders,
  weixinSenderRelatedId,
  weixinSkillCommandApproval,
  weixinToolDecision,
  writeWeixinCursor,
  writeWeixinSeenIds,
} from "../../../src/rules/weixin/weixinRemoteControl";
import type { WeixinConfirmChallenge, WeixinFetch, WeixinQrStatus, WeixinRemoteBinding, WeixinRemoteCommand } from "../../../src/rules/weixin/weixinRemoteControl";
import { memoryStorage, scriptedWeixinFetch } from "../../support/weixin/fakeWeixinFetch";
import { binding, scope } from "../../support/weixin/fixtures";

const now = new Date("2026-03-01T08:00:00.000Z");
const confirmed: WeixinQrStatus = {
  status: "confirmed",
  botToken: "token-1",
  botId: "bot@im",
  ownerUserId: "owner@im",
  baseUrl: "https://sh.ilinkai.weixin.qq.com:443/some/path?x=1",
  redirectHost: "",
};

describe("records", () => {
  it("derives the owner token key from workspace and student", () => {
    expect(weixinOwnerTokenKey(scope)).toBe("weixin-remote-owner-token.1e7d91b1c71baf87");
    expect(weixinOwnerTokenKey({ ...scope, studentId: "student-2" })).not.toBe(weixinOwnerTokenKey(scope));
  });

  it("creates a binding with the origin of the service address", () => {
    expect(createWeixinBinding(scope, confirmed, now)).toEqual({
      ...binding,
      apiBaseUrl: "https://sh.ilinkai.weixin.qq.com",
    });
    expect(Object.keys(createWeixinBinding(scope, confirmed, now))).toEqual(Object.keys(binding));
  });

  it.each([
    [{ status: "scaned" }, "微信授权信息不完整，请重新扫码"],
    [{ botToken: "" }, "微信授权信息不完整，请重新扫码"],
    [{ baseUrl: "https://ilinkai.weixin.qq.com:8443" }, "微信返回的服务地址未通过安全校验，请重新扫码"],
    [{ baseUrl: "not a url" }, "微信返回了无效的服务地址，请重新扫码"],
  ])("refuses a login answer %j", (change, failure) => {
    expect(() => createWeixinBinding(scope, { ...confirmed, ...change }, now)).toThrow(failure);
  });

  it("loads only a well-formed binding of the scope asked for", () => {
    const storage = memoryStorage();
    saveWeixinBinding(storage, binding);
    expect(loadWeixinBinding(storage, scope)).toEqual(binding);
    const key = weixinBindingStorageKey(scope);
    const broken: unknown[] = [
      "not json",
      { ...binding, schemaVersion: 2 },
      { ...binding, botId: 7 },
      { ...binding, trustMode: "short_term" },
      { ...binding, state: "sleeping" },
      { ...binding, studentId: "student-2" },
    ];
    for (const value of broken) {
      storage.setItem(key, typeof value === "string" ? value : JSON.stringify(value));
      expect(loadWeixinBinding(storage, scope)).toBeNull();
    }
    expect(storage.getItem(key)).not.toBeNull();
  });

  it("keeps the seen list unique and at most 200, and clears a binding's data", () => {
    const storage = memoryStorage();
    expect(readWeixinSeenIds(storage, binding.botId)).toEqual([]);
    writeWeixinSeenIds(storage, binding.botId, ["a", "b", "a", ...Array.from({ length: 250 }, (_, i) => `m${i}`)]);
    const seen = readWeixinSeenIds(storage, binding.botId);
    expect(seen).toHaveLength(200);
    expect(seen.at(-1)).toBe("m249");
    storage.setItem("quorvellin:weixin-remote-seen:v1:bot%40im", JSON.stringify(["x", 3, null, "y"]));
    expect(readWeixinSeenIds(storage, binding.botId)).toEqual(["x", "y"]);
    storage.setItem("quorvellin:weixin-remote-seen:v1:bot%40im", "{}");
    expect(readWeixinSeenIds(storage, binding.botId)).toEqual([]);

    writeWeixinCursor(storage, binding.botId, "");
    expect(storage.getItem("quorvellin:weixin-remote-cursor:v1:bot%40im")).toBeNull();
    writeWeixinCursor(storage, binding.botId, "cursor-1");
    saveWeixinBinding(storage, binding);
    clearWeixinBindingData(storage, binding);
    expect(storage.length).toBe(0);
    expect(readWeixinCursor(storage, binding.botId)).toBe("");
  });
});

describe("service address rule", () => {
  it.each([
    ["https://ilinkai.weixin.qq.com/base?q=1", "https://ilinkai.weixin.qq.com/ilink/bot/getupdates"],
    ["https://weixin.qq.com:443", "https://weixin.qq.com/ilink/bot/getupdates"],
    ["https://WEIXIN.QQ.COM", "https://weixin.qq.com/ilink/bot/getupdates"],
  ])("resolves %s", (base, url) => {
    expect(resolveWeixinServiceUrl(base, "/ilink/bot/getupdates")).toBe(url);
  });

  it.each([
    ["ilinkai.weixin.qq.com", "微信返回了无效的服务地址，请重新扫码"],
    ["http://ilinkai.weixin.qq.com", "微信返回的服务地址未通过安全校验，请重新扫码"],
    ["https://evilweixin.qq.com", "微信返回的服务地址未通过安全校验，请重新扫码"],
    ["https://weixin.qq.com.example.org", "微信返回的服务地址未通过安全校验，请重新扫码"],
    ["https://user:pw@ilinkai.weixin.qq.com", "微信返回的服务地址未通过安全校验，请重新扫码"],
    ["https://ilinkai.weixin.qq.com:8443", "微信返回的服务地址未通过安全校验，请重新扫码"],
  ])("refuses %s", (base, failure) => {
    expect(() => resolveWeixinServiceUrl(base, "/x")).toThrow(failure);
  });
});

describe("login requests", () => {
  it("draws a new UIN for every request and sends the token only when given", () => {
    const first = weixinRequestHeaders();
    const second = weixinRequestHeaders("t");
    for (const headers of [first, second]) {
      const uin = Number(atob(headers["X-WECHAT-UIN"] ?? ""));
      expect(Number.isInteger(uin) && uin >= 0 && uin < 2 ** 32).toBe(true);
    }
    expect(first.Authorization).toBeUndefined();
    expect(second.Authorization).toBe("Bearer t");
    expect(second.AuthorizationType).toBe("ilink_bot_token");
  });

  it("asks for a QR code with the last 10 local tokens", async () => {
    const fetch = scriptedWeixinFetch([{ body: { qrcode: "q1", qrcode_img_content: "https://login/q1" } }]);
    const tokens = Array.from({ length: 12 }, (_, i) => `t${i}`);
    await expect(requestWeixinQrCode(fetch, tokens)).resolves.toEqual({
      qrcode: "q1",
      qrcodeUrl: "https://login/q1",
      currentApiBaseUrl: "https://ilinkai.weixin.qq.com",
    });
    expect(fetch.requests[0]).toMatchObject({
      url: "https://ilinkai.weixin.qq.com/ilink/bot/get_bot_qrcode?bot_type=3",
      method: "POST",
      body: { local_token_list: tokens.slice(2) },
    });
  });

  it.each([
    [{ status: 502, body: "" }, "获取微信二维码失败（502）"],
    [{ body: "<html>" }, "获取微信二维码返回了无法识别的数据"],
    [{ body: { qrcode: "q1" } }, "微信没有返回可用的二维码，请稍后重试"],
  ])("fails a QR answer %j", async (answer, failure) => {
    await expect(requestWeixinQrCode(scriptedWeixinFetch([answer]), [])).rejects.toThrow(failure);
  });

  it("polls the status with the pairing code and only the app headers", async () => {
    const fetch = scriptedWeixinFetch([
      { body: { status: "confirmed", bot_token: "b", ilink_bot_id: "bot", ilink_user_id: "u", baseurl: "https://x.weixin.qq.com" } },
      { body: {} },
    ]);
    const session = { qrcode: "q 1", qrcodeUrl: "", currentApiBaseUrl: "https://redirect.weixin.qq.com" };
    await expect(pollWeixinQrStatus(fetch, session, " 1234 ")).resolves.toEqual({
      status: "confirmed",
      botToken: "b",
      botId: "bot",
      ownerUserId: "u",
      baseUrl: "https://x.weixin.qq.com",
      redirectHost: "",
    });
    expect(fetch.requests[0]?.url).toBe(
      "https://redirect.weixin.qq.com/ilink/bot/get_qrcode_status?qrcode=q+1&verify_code=1234",
    );
    expect(Object.keys(fetch.requests[0]?.headers ?? {})).toEqual(["iLink-App-Id", "iLink-App-ClientVersion"]);
    await expect(pollWeixinQrStatus(fetch, session)).rejects.toThrow("微信没有返回扫码状态");
  });
});

function message(overrides: Record<string, unknown>): Record<string, unknown> {
  return {
    from_user_id: "owner@im",
    message_type: 1,
    client_id: "c1",
    context_token: "ctx",
    item_list: [{ type: 1, text_item: { text: "  复习导数  " } }],
    ...overrides,
  };
}

const imageItem = { type: 2, image_item: { aeskey: "", media: { encrypt_query_param: "img", aes_key: "a2V5" } } };
const fileItem = { type: 4, file_item: { file_name: "作业.pdf", media: { full_url: "https://cdn.weixin.qq.com/f" } } };

describe("extractWeixinCommands", () => {
  it.each<[string, Array<Record<string, unknown>>, Array<Partial<WeixinRemoteCommand>>]>([
    ["a text message", [message({})], [{ providerMessageId: "c1", text: "复习导数", contextToken: "ctx" }]],
    ["a foreign sender", [message({ from_user_id: "other" })], []],
    ["a bot message", [message({ message_type: 2 })], []],
    ["no context token", [message({ context_token: "" })], []],
    ["an id from message_id then seq", [message({ client_id: undefined, message_id: 42 })], [{ providerMessageId: "42" }]],
    ["an id seen twice in one answer", [message({}), message({})], [{ providerMessageId: "c1" }]],
    ["an incomplete text item", [message({ item_list: [{ type: 1, is_completed: false, text_item: { text: "半句" } }] })], []],
    [
      "text and a transcribed voice item",
      [message({ item_list: [{ type: 1, text_item: { text: "看看" } }, { type: 3, voice_item: { text: " 语音稿 " } }] })],
      [{ text: "看看\n语音稿", contextToken: "ctx" }],
    ],
    [
      "an image with a caption",
      [message({ item_list: [{ type: 1, text_item: { text: "这题" } }, imageItem, fileItem] })],
      [{ text: "这题", attachment: expect.objectContaining({ kind: "image", aesKey: "a2V5", aesKeyEncoding: "base64" }) }],
    ],
    [
      "a file alone, beside a transcribed voice item",
      [message({ item_list: [{ type: 3, voice_item: { text: "稿", media: { full_url: "https://a.weixin.qq.com/v" } } }, fileItem] })],
      [{ text: "稿", attachment: expect.objectContaining({ kind: "file", fileName: "作业.pdf", fullUrl: "https://cdn.weixin.qq.com/f" }) }],
    ],
    [
      "an untranscribed voice message",
      [message({ item_list: [{ type: 3, voice_item: { media: { encrypt_query_param: "v", aes_key: "k" } } }] })],
      [{ text: "请根据我从微信发来的这段语音继续处理。", attachment: expect.objectContaining({ kind: "voice", mediaType: "audio/silk" }) }],
    ],
    [
      "a nameless file",
      [message({ item_list: [{ type: 4, file_item: { media: { encrypt_query_param: "f" } } }] })],
      [{ text: "请阅读并处理我从微信发来的文件“微信文件.bin”。" }],
    ],
  ])("%s", (_name, messages, expected) => {
    const commands = extractWeixinCommands(binding, messages, []);
    expect(commands).toHaveLength(expected.length);
    expected.forEach((fields, index) => expect(commands[index]).toMatchObject(fields));
  });

  it("takes a transcribed voice message as plain text", () => {
    const voice = { type: 3, voice_item: { text: "稿", media: { encrypt_query_param: "v" } } };
    expect(extractWeixinCommands(binding, [message({ item_list: [voice] })], [])[0]?.attachment).toBeUndefined();
  });

  it("skips ids already seen and cuts long text to 20000 units", () => {
    expect(extractWeixinCommands(binding, [message({})], ["c1"])).toEqual([]);
    const long = "长".repeat(20001);
    const [command] = extractWeixinCommands(binding, [message({ item_list: [{ type: 1, text_item: { text: long } }] })], []);
    expect(command?.text).toHaveLength(20000);
  });

  it("names each foreign sender once and hides the id in the audit reference", async () => {
    const messages = [message({ from_user_id: "x" }), message({ from_user_id: "x" }), message({}), message({ from_user_id: "y", message_type: 2 })];
    expect(weixinForeignSenders(binding, messages)).toEqual(["x"]);
    const digest = createHash("sha256").update("x").digest("hex").slice(0, 16);
    await expect(weixinSenderRelatedId("x")).resolves.toBe(`weixin-sender-${digest}`);
  });
});

describe("getupdates and sendmessage", () => {
  it("writes the seen list before answering the commands and keeps the cursor", async () => {
    const storage = memoryStorage();
    const fetch = scriptedWeixinFetch([{ body: { get_updates_buf: "next", msgs: [message({})] } }, { body: { msgs: [message({})] } }]);
    const signal = new AbortController().signal;
    const first = await pollWeixinUpdates(fetch, storage, binding, "tok", "", signal);
    expect(first).toMatchObject({ cursor: "next", commands: [{ providerMessageId: "c1" }] });
    expect(readWeixinSeenIds(storage, binding.botId)).toEqual(["c1"]);
    await expect(pollWeixinUpdates(fetch, storage, binding, "tok", "next", signal)).resolves.toMatchObject({ cursor: "next", commands: [] });
    expect(fetch.requests[1]).toMatchObject({
      url: "https://ilinkai.weixin.qq.com/ilink/bot/getupdates",
      headers: { Authorization: "Bearer tok" },
      body: { get_updates_buf: "next", base_info: { channel_version: "0.1.0", bot_agent: "Quorvellin/0.1.0" } },
    });
  });

  it.each([
    [{ body: { errcode: -14, ret: -1 } }, "微信连接已失效，请重新扫码"],
    [{ body: { ret: 5 } }, "微信通道异常（5）"],
    [{ status: 500, body: "{}" }, "接收微信消息失败（500）"],
    [{ body: `{"msgs":"${"x".repeat(4 * 1024 * 1024)}"}` }, "接收微信消息返回了无法识别的数据"],
  ])("fails a poll answer", async (answer, failure) => {
    const fetch = scriptedWeixinFetch([answer]);
    await expect(pollWeixinUpdates(fetch, memoryStorage(), binding, "t", "", new AbortController().signal)).rejects.toThrow(failure);
  });

  it("sends one text item to the owner and fails on a service code", async () => {
    const fetch = scriptedWeixinFetch([{ body: {} }, { body: { ret: 3, errmsg: "" } }, { body: { ret: 3, errmsg: "频率过高" } }]);
    await sendWeixinMessage(fetch, binding, "tok", "ctx", "好");
    expect(fetch.requests[0]?.body).toMatchObject({
      msg: {
        to_user_id: "owner@im",
        context_token: "ctx",
        client_id: expect.stringMatching(/^quorvellin-[0-9a-f-]{36}$/),
        message_type: 2,
        message_state: 2,
        item_list: [{ type: 1, text_item: { text: "好" } }],
      },
      base_info: { channel_version: "0.1.0" },
    });
    await expect(sendWeixinMessage(fetch, binding, "tok", "ctx", "好")).rejects.toThrow("微信回复发送失败");
    await expect(sendWeixinMessage(fetch, binding, "tok", "ctx", "好")).rejects.toThrow("频率过高");
  });

  it("gives a send the service never answers up after a minute, cancelling it", async () => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    try {
      let cancelled = false;
      const silent: WeixinFetch = (_url, init) =>
        new Promise((_resolve, reject) => {
          init?.signal?.addEventListener("abort", () => {
            cancelled = true;
            reject(new DOMException("aborted", "AbortError"));
          });
        });
      const sent = sendWeixinMessage(silent, binding, "tok", "ctx", "好");
      const outcome = expect(sent).rejects.toThrow("微信回复发送失败");
      await vi.advanceTimersByTimeAsync(weixinSendTimeoutMs - 1);
      expect(cancelled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      await outcome;
      expect(cancelled).toBe(true);
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("authorisation", () => {
  const command: WeixinRemoteCommand = { providerMessageId: "1", text: "t", contextToken: "c", fromUserId: "owner@im" };
  it.each<[string, Partial<WeixinRemoteBinding>, Partial<WeixinRemoteCommand>, boolean]>([
    ["the owner of an active binding", {}, {}, true],
    ["a paused binding", { state: "paused" }, {}, false],
    ["another student's binding", { studentId: "student-2" }, {}, false],
    ["another sender", {}, { fromUserId: "x" }, false],
  ])("%s", (_name, bindingChange, commandChange, allowed) => {
    expect(isAuthorizedWeixinCommand({ ...binding, ...bindingChange }, { ...command, ...commandChange }, scope)).toBe(allowed);
  });

  it("skips the goal confirmation only for an authorised command", () => {
    expect(needsTaskGoalConfirmation(true, true)).toBe(false);
    expect(needsTaskGoalConfirmation(true, false)).toBe(true);
    expect(needsTaskGoalConfirmation(false, false)).toBe(false);
  });

  it("asks for write-effect tools whatever the mode allows", () => {
    expect(weixinToolDecision("memory.update", "allow")).toBe("require_confirmation");
    expect(weixinToolDecision("memory.update", "deny")).toBe("deny");
    expect(weixinToolDecision("workspace.read", "allow")).toBe("allow");
  });

  it("puts skill chat commands behind a challenge", () => {
    const text = "请安装这个 skill https://github.com/a/b/blob/main/SKILL.md";
    expect(weixinSkillCommandApproval(text, scope, "r1", now)).toMatchObject({
      actionLabel: "安装或启用 Skill",
      detail: text,
      argumentSummary: "当前学生的 Skill",
      expiresAt: "2026-03-01T08:05:00.000Z",
    });
    expect(weixinSkillCommandApproval("复习导数", scope, "r1", now)).toBeNull();
  });
});

describe("confirmation codes", () => {
  const request = { id: "r1", signature: "s1", ...scope, expiresAt: "2026-03-01T08:10:00.000Z" };
  const challenge: WeixinConfirmChallenge = createWeixinConfirmChallenge(request, "owner@im", "ctx", now, () => 4_123_456);
  const reply = (text: string, at = now, pending: typeof request | null = request, fromUserId = "owner@im") =>
    parseWeixinConfirmReply(challenge, binding, { providerMessageId: "m", text, contextToken: "c2", fromUserId }, pending, at);

  it("creates a 6-digit code that expires with the request at the latest", () => {
    expect(challenge).toMatchObject({ code: "123456", attemptsRemaining: 5, expiresAt: "2026-03-01T08:05:00.000Z" });
    expect(createWeixinConfirmChallenge({ ...request, expiresAt: "2026-03-01T08:02:00.000Z" }, "o", "c", now, () => 7).
      expiresAt).toBe("2026-03-01T08:02:00.000Z");
    expect(createWeixinConfirmChallenge(request, "o", "c", now, () => 7).code).toBe("000007");
    expect(() => createWeixinConfirmChallenge({ ...request, expiresAt: now.toISOString() }, "o", "c", now)).toThrow("确认请求已经过期");
    expect(() => createWeixinConfirmChallenge({ ...request, expiresAt: "soon" }, "o", "c", now)).toThrow("确认请求已经过期");
  });

  it.each([
    ["确认 123456", { kind: "decision", decision: "approve" }],
    [" 拒绝\t 123456 ", { kind: "decision", decision: "decline" }],
    ["确认   123456", { kind: "decision", decision: "approve" }],
    ["确认123456", { kind: "none" }],
    ["确认一下作业", { kind: "none" }],
    ["确认", { kind: "invalid", reason: "code_mismatch" }],
    ["拒绝 12345", { kind: "invalid", reason: "code_mismatch" }],
    ["确认 １２３４５６", { kind: "invalid", reason: "code_mismatch" }],
    ["确认 654321", { kind: "invalid", reason: "code_mismatch" }],
  ])("%j", (text, result) => {
    expect(reply(text)).toEqual(result);
  });

  it("checks scope before expiry and expiry before the code", () => {
    expect(reply("确认 123456", now, { ...request, signature: "other" })).toEqual({ kind: "invalid", reason: "scope_mismatch" });
    expect(reply("确认 123456", now, null)).toEqual({ kind: "invalid", reason: "scope_mismatch" });
    expect(reply("确认 123456", now, request, "someone")).toEqual({ kind: "invalid", reason: "scope_mismatch" });
    const late = new Date(now.getTime() + 5 * 60 * 1000);
    expect(reply("确认 000000", late)).toEqual({ kind: "invalid", reason: "expired" });
  });

  it("counts five wrong codes down and then drops the challenge", () => {
    const command = { providerMessageId: "m", text: "确认 000000", contextToken: "c2", fromUserId: "owner@im" };
    const answers: Array<string | null> = [];
    let open: WeixinConfirmChallenge | null = challenge;
    while (open !== null) {
      const outcome = applyWeixinConfirmReply(open, { kind: "invalid", reason: "code_mismatch" }, command);
      answers.push(outcome.reply);
      open = outcome.challenge;
    }
    expect(answers).toEqual([
      ...[4, 3, 2, 1].map((left) => `确认口令不正确，还可尝试 ${left} 次。请完整回复“确认 6位数字”或“拒绝 6位数字”。`),
      "确认口令连续错误 5 次，已自动失效。这项操作没有执行；请直接在微信里重新发送任务。",
    ]);
    expect(applyWeixinConfirmReply(challenge, { kind: "decision", decision: "decline" }, command)).toEqual({
      challenge: null,
      decision: { requestId: "r1", decision: "decline", command },
      reply: "拒绝口令已核验，正在停止这项操作。",
    });
    expect(applyWeixinConfirmReply(challenge, { kind: "invalid", reason: "scope_mismatch" }, command).challenge).toBe(challenge);
    expect(applyWeixinConfirmReply(challenge, { kind: "invalid", reason: "expired" }, command).challenge).toBeNull();
  });
});
