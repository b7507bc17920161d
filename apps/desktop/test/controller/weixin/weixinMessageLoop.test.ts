import { createHash } from "node:crypto";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { setWeixinBindingState } from "../../../src/controller/weixin/weixinBinding";
import { patchWeixin } from "../../../src/controller/weixin/weixinContext";
import { watchWeixinMessages, weixinReconnectingNotice } from "../../../src/controller/weixin/weixinMessageLoop";
import {
  createWeixinConfirmChallenge,
  loadWeixinBinding,
  readWeixinCursor,
  readWeixinSeenIds,
} from "../../../src/rules/weixin/weixinRemoteControl";
import { binding, scope } from "../../support/weixin/fixtures";
import { boundWeixinHarness, settle, weixinInterruptions } from "./weixinHarness";
import type { Harness } from "./weixinHarness";


function text(id: string, body: string, from = "owner@im") {
  return { from_user_id: from, message_type: 1, client_id: id, context_token: `ctx-${id}`, item_list: [{ type: 1, text_item: { text: body } }] };
}

let h: Harness;
let stop: () => void;
const state = () => h.context.store.getState();
const polls = () => h.ilink.requests.filter((request) => request.url.endsWith("/getupdates"));

/** Holds every sent message until the answer is called. */
function holdSends(): () => void {
  const inner = h.ilink.fetch;
  const held: Array<() => void> = [];
  h.context.services.fetch = async (url, init) => {
    if (url.endsWith("/ilink/bot/sendmessage")) await new Promise<void>((resolve) => held.push(resolve));
    return inner(url, init);
  };
  return () => {
    h.context.services.fetch = inner;
    held.splice(0).forEach((resume) => resume());
  };
}


beforeEach(async () => {
  h = await boundWeixinHarness();
  stop = watchWeixinMessages(h.context);
  await settle();
});
afterEach(() => {
  stop();
  vi.useRealTimers();
});

describe("receiving", () => {
  it("acknowledges and queues the owner's messages and audits a foreign sender once", async () => {
    expect(h.ilink.openPolls()).toBe(1);
    h.ilink.pushUpdate({
      get_updates_buf: "cursor-1",
      msgs: [text("m1", "复习导数"), text("x1", "嗨", "stranger"), text("x2", "再来", "stranger"), text("m1", "复习导数")],
    });
    await settle();
    expect(state().weixinCommandQueue.map((command) => command.text)).toEqual(["复习导数"]);
    expect(h.ilink.sent).toEqual([
      {
        to: "owner@im",
        contextToken: "ctx-m1",
        text: "处理中：已收到。您已启用长期信任，普通任务会直接开始，不用回到电脑确认；完成后我会把结果发回这里。",
      },
    ]);
    const hashed = createHash("sha256").update("stranger").digest("hex").slice(0, 16);
    // The digest finishes off the event loop's turn, however busy the machine.
    await vi.waitFor(() => expect(h.audits).toEqual([{ relatedId: `weixin-sender-${hashed}`, conversationId: "conversation-1" }]));
    await settle();
    expect(readWeixinCursor(h.storage, "bot@im")).toBe("cursor-1");
    expect(readWeixinSeenIds(h.storage, "bot@im")).toEqual(["m1"]);
    // The next poll goes out at once with the new cursor.
    expect(polls().at(-1)?.body).toMatchObject({ get_updates_buf: "cursor-1" });
    expect(h.ilink.openPolls()).toBe(1);
  });

  it.each(weixinInterruptions)("queues nothing of a batch still being acknowledged at %s", async (name, interrupt) => {
    const release = holdSends();
    h.ilink.pushUpdate({ msgs: [text("m1", "复习导数")] });
    await settle();
    await interrupt(h);
    release();
    await settle();
    expect(state()).toMatchObject({ weixinCommandQueue: [], activeWeixinCommand: null });
  });

  // The loop restarts on every change of its inputs; an answer already read
  // when that happens was marked seen, so it must still be handled.
  it("handles a batch whose poll was answered as the loop restarted", async () => {
    const inner = h.ilink.fetch;
    const restart = () => {
      h.setHost({ productLoaded: false });
      h.setHost({ productLoaded: true });
    };
    h.context.services.fetch = async (url, init) => {
      const response = await inner(url, init);
      if (url.endsWith("/getupdates")) {
        h.context.services.fetch = inner;
        restart();
      }
      return response;
    };
    restart();
    await settle();
    const update = { get_updates_buf: "cursor-1", msgs: [text("m1", "复习导数")] };
    h.ilink.pushUpdate(update);
    await settle();
    // Whatever cursor the new loop asked with, the service may send the message again.
    h.ilink.pushUpdate(update);
    await settle();
    expect(state().weixinCommandQueue.map((command) => command.providerMessageId)).toEqual(["m1"]);
  });

  it("keeps the last 20 commands", async () => {
    h.ilink.pushUpdate({ msgs: Array.from({ length: 21 }, (_, i) => text(`m${i}`, `任务${i}`)) });
    await settle();
    expect(state().weixinCommandQueue).toHaveLength(20);
    expect(state().weixinCommandQueue[0]?.text).toBe("任务1");
  });

  it("stops polling when paused and resumes from the saved cursor", async () => {
    h.ilink.pushUpdate({ get_updates_buf: "cursor-2", msgs: [] });
    await settle();
    setWeixinBindingState(h.context, state().weixinBinding ?? binding, "paused");
    await settle();
    expect(h.ilink.openPolls()).toBe(0);
    const count = polls().length;
    setWeixinBindingState(h.context, state().weixinBinding ?? binding, "active");
    await settle();
    expect(polls()).toHaveLength(count + 1);
    expect(polls().at(-1)?.body).toMatchObject({ get_updates_buf: "cursor-2" });
  });
});

describe("failures", () => {
  it("retries after 2 s, and after every third failure shows the notice and waits 30 s", async () => {
    for (let i = 0; i < 4; i += 1) h.ilink.pushUpdate({ status: 502, body: "" });
    await settle();
    expect(polls()).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(2000);
    expect(polls()).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(2000);
    expect(polls()).toHaveLength(3);
    expect(state().weixinError).toBe(weixinReconnectingNotice);
    await vi.advanceTimersByTimeAsync(29999);
    expect(polls()).toHaveLength(3);
    await vi.advanceTimersByTimeAsync(1);
    expect(polls()).toHaveLength(4);
    await vi.advanceTimersByTimeAsync(2000);
    expect(polls()).toHaveLength(5);
  });

  it("turns the binding into reconnect_required on -14", async () => {
    h.ilink.pushUpdate({ errcode: -14 });
    await settle();
    expect(state()).toMatchObject({ weixinStatus: "reconnect_required", weixinError: "微信连接已失效，请重新扫码" });
    expect(loadWeixinBinding(h.storage, scope)?.state).toBe("reconnect_required");
    await vi.advanceTimersByTimeAsync(60000);
    expect(polls()).toHaveLength(1);
  });
});

describe("confirmation replies", () => {
  const request = { id: "r1", signature: "s1", ...scope, expiresAt: "2026-03-01T09:10:00.000Z" };

  beforeEach(async () => {
    h.setHost({ pendingApproval: { ...request, actionLabel: "", detail: "", argumentSummary: "", reversible: true } });
    const challenge = createWeixinConfirmChallenge(request, "owner@im", "ctx-0", new Date(), () => 123456);
    patchWeixin(h.context, { weixinChallenge: challenge });
    await settle();
  });

  it("answers a wrong code, then takes the right one as the decision", async () => {
    h.ilink.pushUpdate({ msgs: [text("m1", "确认 000000"), text("m2", "确认 123456"), text("m3", "确认 123456")] });
    await settle();
    expect(h.ilink.sent.map((sent) => sent.text)).toEqual([
      "确认口令不正确，还可尝试 4 次。请完整回复“确认 6位数字”或“拒绝 6位数字”。",
      "确认口令已核验，正在继续这项操作。",
      "处理中：已收到。您已启用长期信任，普通任务会直接开始，不用回到电脑确认；完成后我会把结果发回这里。",
    ]);
    expect(state().weixinDecision).toMatchObject({ requestId: "r1", decision: "approve", command: { providerMessageId: "m2" } });
    expect(state().weixinChallenge).toBeNull();
    // With the challenge gone, the same words are an ordinary request.
    expect(state().weixinCommandQueue.map((command) => command.providerMessageId)).toEqual(["m3"]);
  });

  it.each(weixinInterruptions)("takes no decision whose answer was still being sent at %s", async (name, interrupt) => {
    const release = holdSends();
    h.ilink.pushUpdate({ msgs: [text("m1", "确认 123456")] });
    await settle();
    await interrupt(h);
    release();
    await settle();
    expect(state()).toMatchObject({ weixinChallenge: null, weixinDecision: null });
  });

  // Each reply restarts the poll, so a second batch can arrive while the
  // first still has codes to answer: the attempts are counted across both.
  it("counts five wrong codes across batches that overlap", async () => {
    const inner = h.ilink.fetch;
    const held: Array<() => void> = [];
    h.context.services.fetch = async (url, init) => {
      if (url.endsWith("/ilink/bot/sendmessage")) await new Promise<void>((resolve) => held.push(resolve));
      return inner(url, init);
    };
    const releaseOne = async () => {
      held.shift()?.();
      await settle();
    };
    h.ilink.pushUpdate({ msgs: [text("m1", "确认 000001"), text("m2", "确认 000002")] });
    await settle();
    await releaseOne();
    h.ilink.pushUpdate({ msgs: ["m3", "m4", "m5", "m6"].map((id) => text(id, "确认 000003")) });
    await settle();
    while (held.length > 0) await releaseOne();
    expect(h.ilink.sent.map((sent) => [sent.contextToken, sent.text.slice(0, 14)])).toEqual([
      ["ctx-m1", "确认口令不正确，还可尝试 4"],
      ["ctx-m2", "确认口令不正确，还可尝试 3"],
      ["ctx-m3", "确认口令不正确，还可尝试 2"],
      ["ctx-m4", "确认口令不正确，还可尝试 1"],
      ["ctx-m5", "确认口令连续错误 5 次，已"],
      ["ctx-m6", "处理中：已收到。您已启用长期"],
    ]);
    expect(state().weixinChallenge).toBeNull();
  });

  it("answers the right code after five minutes as expired, although the approval lives longer", async () => {
    await vi.advanceTimersByTimeAsync(5 * 60 * 1000);
    h.ilink.pushUpdate({ msgs: [text("m1", "确认 123456")] });
    await settle();
    expect(h.ilink.sent.map((sent) => [sent.contextToken, sent.text])).toEqual([
      ["ctx-m1", "这条确认口令已经过期。请直接在微信里重新发送任务，我会生成新的确认口令。"],
    ]);
    expect(state()).toMatchObject({ weixinChallenge: null, weixinDecision: null, weixinCommandQueue: [] });
  });
});
