// An in-memory iLink service behind a WeixinFetch: scripted QR statuses, a
// long poll held until messages are queued or the request is cancelled, and
// every sent reply recorded.
import type { WeixinFetch } from "../../../src/rules/weixin/weixinRemoteControl";
import { weixinResponse } from "./fakeWeixinFetch";
import type { ScriptedAnswer } from "./fakeWeixinFetch";

export interface FakeIlink {
  fetch: WeixinFetch;
  requests: Array<{ url: string; body: unknown }>;
  statuses: Array<ScriptedAnswer | Record<string, unknown>>;
  /** Answers of getupdates waiting for a poll; a poll with none waits. */
  updates: Array<ScriptedAnswer | Record<string, unknown>>;
  sent: Array<{ to: string; contextToken: string; text: string }>;
  pushUpdate(answer: ScriptedAnswer | Record<string, unknown>): void;
  openPolls(): number;
}

function asAnswer(value: ScriptedAnswer | Record<string, unknown>): ScriptedAnswer {
  return "body" in value ? (value as ScriptedAnswer) : { body: value };
}

export function fakeIlink(): FakeIlink {
  const waiting: Array<() => void> = [];
  const service: FakeIlink = {
    requests: [],
    statuses: [],
    updates: [],
    sent: [],
    pushUpdate(answer) {
      service.updates.push(answer);
      waiting.splice(0).forEach((wake) => wake());
    },
    openPolls: () => waiting.length,
    fetch: async (url, init = {}) => {
      const body = init.body === undefined ? undefined : JSON.parse(init.body);
      service.requests.push({ url, body });
      const path = new URL(url).pathname;
      if (path === "/ilink/bot/get_bot_qrcode") {
        return weixinResponse({ body: { qrcode: "qr-1", qrcode_img_content: "https://liteapp.weixin.qq.com/q/qr-1" } });
      }
      if (path === "/ilink/bot/get_qrcode_status") {
        const next = service.statuses.shift();
        return weixinResponse(next === undefined ? { body: { status: "wait" } } : asAnswer(next));
      }
      if (path === "/ilink/bot/sendmessage") {
        const msg = (body as { msg: { to_user_id: string; context_token: string; item_list: Array<{ text_item: { text: string } }> } }).msg;
        service.sent.push({ to: msg.to_user_id, contextToken: msg.context_token, text: msg.item_list[0]?.text_item.text ?? "" });
        return weixinResponse({ body: { ret: 0 } });
      }
      if (path === "/ilink/bot/getupdates") {
        const signal = init.signal;
        while (service.updates.length === 0) {
          if (signal?.aborted) throw new DOMException("Request cancelled", "AbortError");
          await new Promise<void>((resolve) => {
            waiting.push(resolve);
            signal?.addEventListener(
              "abort",
              () => {
                waiting.splice(waiting.indexOf(resolve), 1);
                resolve();
              },
              { once: true },
            );
          });
        }
        if (signal?.aborted) throw new DOMException("Request cancelled", "AbortError");
        return weixinResponse(asAnswer(service.updates.shift() ?? {}));
      }
      return weixinResponse({ status: 404, body: "" });
    },
  };
  return service;
}
