import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import {
  connectWeixin,
  disconnectWeixin,
  emergencyStopWeixin,
  loadCurrentWeixinBinding,
  renderWeixinQrImage,
  setWeixinBindingState,
  setWeixinVerifyCode,
  submitWeixinVerifyCode,
  watchWeixinQrStatus,
  watchWeixinScope,
} from "../../../src/controller/weixin/weixinBinding";
import {
  loadWeixinBinding,
  saveWeixinBinding,
  weixinCursorStorageKey,
  weixinOwnerTokenKey,
} from "../../../src/rules/weixin/weixinRemoteControl";
import { binding, scope } from "../../support/weixin/fixtures";
import { settle, weixinHarness } from "./weixinHarness";
import type { Harness } from "./weixinHarness";

const tokenKey = weixinOwnerTokenKey(scope);
const confirmed = {
  status: "confirmed",
  bot_token: "bot-token",
  ilink_bot_id: "bot@im",
  ilink_user_id: "owner@im",
  baseurl: "https://ilinkai.weixin.qq.com/",
};

let h: Harness;
const state = () => h.context.store.getState();
const statusPolls = () => h.ilink.requests.filter((request) => request.url.includes("get_qrcode_status"));

beforeEach(() => {
  vi.useFakeTimers({ now: new Date("2026-03-01T09:00:00.000Z") });
  h = weixinHarness();
});
afterEach(() => {
  vi.useRealTimers();
});

describe("loading the binding", () => {
  it("mirrors the stored state, or asks for a new login when the token is gone", async () => {
    await loadCurrentWeixinBinding(h.context);
    expect(state()).toMatchObject({ weixinBinding: null, weixinStatus: "idle" });

    saveWeixinBinding(h.storage, { ...binding, state: "paused" });
    h.secrets.set(tokenKey, "bot-token");
    await loadCurrentWeixinBinding(h.context);
    expect(state().weixinStatus).toBe("paused");
    expect(h.context.refs.weixinToken).toBe("bot-token");

    h.secrets.clear();
    await loadCurrentWeixinBinding(h.context);
    expect(state().weixinStatus).toBe("reconnect_required");
    expect(loadWeixinBinding(h.storage, scope)?.state).toBe("reconnect_required");
  });

  it("loads again on a change of student and drops a login in progress", async () => {
    const stop = [watchWeixinScope(h.context), watchWeixinQrStatus(h.context)];
    await connectWeixin(h.context);
    await settle();
    expect(state().weixinStatus).toBe("waiting");
    h.setHost({ scope: { ...scope, studentId: "student-2" } });
    await settle();
    expect(state()).toMatchObject({ weixinQrSession: null, weixinQrImage: "", weixinStatus: "idle" });
    const polls = statusPolls().length;
    await vi.advanceTimersByTimeAsync(5000);
    expect(statusPolls()).toHaveLength(polls);
    stop.forEach((release) => release());
  });
});

describe("QR login", () => {
  it("polls every 900 ms, follows a redirect at once and binds on confirmation", async () => {
    const stop = watchWeixinQrStatus(h.context);
    h.ilink.statuses.push({ status: "wait" }, { status: "scaned_but_redirect", redirect_host: "sh.ilinkai.weixin.qq.com" }, confirmed);
    await connectWeixin(h.context);
    expect(state().weixinQrImage).toBe("qr:https://liteapp.weixin.qq.com/q/qr-1");
    await settle();
    expect(statusPolls()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(899);
    expect(statusPolls()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    await settle();
    expect(statusPolls()).toHaveLength(3);
    expect(statusPolls()[2]?.url.startsWith("https://sh.ilinkai.weixin.qq.com/ilink/bot/get_qrcode_status?qrcode=qr-1")).toBe(true);
    expect(state()).toMatchObject({ weixinStatus: "online", weixinQrSession: null, weixinQrImage: "" });
    expect(h.secrets.get(tokenKey)).toBe("bot-token");
    expect(loadWeixinBinding(h.storage, scope)).toMatchObject({ botId: "bot@im", ownerUserId: "owner@im", state: "active" });
    expect(JSON.stringify([...Object.keys(h.storage)])).not.toContain("bot-token");
    stop();
  });

  it.each([
    [{ status: "expired" }, "二维码已过期，请重新生成。"],
    [{ status: "verify_code_blocked" }, "配对码多次输入错误，请重新生成二维码。"],
    [{ status: "scaned_but_redirect", redirect_host: "evil.example.org" }, "微信返回的服务地址未通过安全校验，请重新扫码"],
    [{ body: "oops", status: 500 }, "确认微信扫码状态失败（500）"],
  ])("ends the login on %j", async (answer, error) => {
    const stop = watchWeixinQrStatus(h.context);
    h.ilink.statuses.push(answer);
    await connectWeixin(h.context);
    await settle();
    expect(state()).toMatchObject({ weixinStatus: "failed", weixinError: error });
    expect(h.secrets.size).toBe(0);
    stop();
  });

  it("shows its own text, not the bridge's or the back end's, when connecting or completing fails", async () => {
    const fetch = vi.spyOn(h.context.services, "fetch").mockRejectedValueOnce(new TypeError("Could not resolve host: ilinkai.weixin.qq.com"));
    await connectWeixin(h.context);
    expect(state()).toMatchObject({ weixinStatus: "failed", weixinError: "暂时无法连接微信，请稍后重试。" });
    fetch.mockRestore();

    const stop = watchWeixinQrStatus(h.context);
    vi.spyOn(h.context.services.secrets, "write").mockRejectedValueOnce("Secret Service is not available");
    h.ilink.statuses.push(confirmed);
    await connectWeixin(h.context);
    await settle();
    expect(state()).toMatchObject({ weixinStatus: "failed", weixinError: "微信扫码状态读取失败。" });
    expect(h.secrets.size).toBe(0);
    stop();
  });

  it("sends a pairing code of 4 to 8 digits only", async () => {
    const stop = watchWeixinQrStatus(h.context);
    h.ilink.statuses.push({ status: "need_verifycode" });
    await connectWeixin(h.context);
    await settle();
    expect(state().weixinStatus).toBe("verification_required");
    setWeixinVerifyCode(h.context, "12a3");
    await submitWeixinVerifyCode(h.context);
    expect(statusPolls()).toHaveLength(1);
    setWeixinVerifyCode(h.context, "123456789");
    expect(state().weixinVerifyCode).toBe("12345678");
    // Sending the code lets a plain status poll run alongside: the service answers both alike.
    h.ilink.statuses.push(confirmed, confirmed);
    await submitWeixinVerifyCode(h.context);
    await settle();
    expect(statusPolls().some((request) => request.url.endsWith("verify_code=12345678"))).toBe(true);
    expect(state()).toMatchObject({ weixinStatus: "online", weixinVerifyCode: "" });
    stop();
  });

  it("drops the QR answer of a login replaced by a disconnect", async () => {
    const pending = connectWeixin(h.context);
    await disconnectWeixin(h.context);
    await pending;
    expect(state()).toMatchObject({ weixinStatus: "idle", weixinQrSession: null });
  });
});

describe("binding states", () => {
  beforeEach(async () => {
    saveWeixinBinding(h.storage, binding);
    h.secrets.set(tokenKey, "bot-token");
    h.storage.setItem(weixinCursorStorageKey("bot@im"), "cursor");
    await loadCurrentWeixinBinding(h.context);
  });

  it("stops the run and clears the queue on an emergency stop, and resumes", () => {
    h.context.store.update((s) => ({ ...s, weixinCommandQueue: [{ providerMessageId: "1", text: "t", contextToken: "c", fromUserId: "owner@im" }] }));
    emergencyStopWeixin(h.context);
    expect(h.aborted).toBe(1);
    expect(state()).toMatchObject({ weixinStatus: "stopped", weixinCommandQueue: [] });
    setWeixinBindingState(h.context, state().weixinBinding ?? binding, "active");
    expect(state().weixinStatus).toBe("online");
    expect(h.secrets.get(tokenKey)).toBe("bot-token");
  });

  it("removes binding, cursor, seen list and token on disconnect", async () => {
    await disconnectWeixin(h.context);
    expect(state()).toMatchObject({ weixinStatus: "idle", weixinBinding: null });
    expect(h.storage.length).toBe(0);
    expect(h.secrets.size).toBe(0);
    expect(h.context.refs.weixinToken).toBe("");
  });
});

it("renders the QR image as a 248 px PNG", async () => {
  const url = await renderWeixinQrImage("https://liteapp.weixin.qq.com/q/qr-1");
  const png = Buffer.from(url.replace(/^data:image\/png;base64,/, ""), "base64");
  expect(url.startsWith("data:image/png;base64,")).toBe(true);
  expect(png.readUInt32BE(16)).toBe(248);
});
