// The WeChat iLink bot service and its media CDN, on TLS at 127.0.0.1: QR
// login with scripted statuses, a long poll held until messages are queued,
// sent replies recorded, and media served with a chosen Content-Length. The
// page reaches it at the real addresses through the validation connect-to
// and CA settings (connectTo with weixinFakeHosts).
import { startFakeServer } from "./fakeServer";
import type { FakeServer, ScriptedAnswer, TlsIdentity } from "./fakeServer";

export const weixinFakeHosts = ["ilinkai.weixin.qq.com", "sh.ilinkai.weixin.qq.com", "novac2c.cdn.weixin.qq.com"];

export interface SentWeixinReply {
  to: string;
  contextToken: string;
  text: string;
}

export interface WeixinFake {
  server: FakeServer;
  /** Answers of the QR status poll, in order; "wait" once they run out. */
  statuses: Array<Record<string, unknown>>;
  /** Queues one getupdates answer (`msgs`, `get_updates_buf`, `ret`, `errcode`); a held poll answers at once. */
  pushUpdate(answer: Record<string, unknown>): void;
  /** Serves `bytes` at the CDN path, announcing `contentLength` when given. */
  media(path: string, bytes: Uint8Array, contentLength?: number): void;
  sent(): SentWeixinReply[];
  close(): Promise<void>;
}

function json(value: unknown, status = 200): ScriptedAnswer {
  return { status, headers: { "content-type": "application/json" }, body: [JSON.stringify(value)] };
}

export async function startWeixinFake(tls: TlsIdentity): Promise<WeixinFake> {
  const server = await startFakeServer(tls);
  const updates: Array<Record<string, unknown>> = [];
  const waiting: Array<() => void> = [];
  const sent: SentWeixinReply[] = [];
  const fake: WeixinFake = {
    server,
    statuses: [],
    pushUpdate(answer) {
      updates.push(answer);
      waiting.splice(0).forEach((wake) => wake());
    },
    media(path, bytes, contentLength) {
      const headers: Record<string, string> = { "content-type": "application/octet-stream" };
      if (contentLength !== undefined && contentLength === bytes.length) headers["content-length"] = String(bytes.length);
      // A length other than the body's is announced and the connection cut after the body.
      const answer: ScriptedAnswer =
        contentLength !== undefined && contentLength !== bytes.length
          ? { headers, body: [bytes], truncateTo: contentLength }
          : { headers, body: [bytes] };
      server.standing(path, answer);
    },
    sent: () => [...sent],
    close: () => server.close(),
  };
  server.standing("/ilink/bot/get_bot_qrcode", json({ qrcode: "fake-qr-1", qrcode_img_content: "https://liteapp.weixin.qq.com/q/fake-qr-1" }));
  server.standing("/ilink/bot/get_qrcode_status", () => json(fake.statuses.shift() ?? { status: "wait" }));
  server.standing("/ilink/bot/sendmessage", (request) => {
    const { msg } = JSON.parse(request.body.toString("utf8")) as {
      msg: { to_user_id: string; context_token: string; item_list: Array<{ text_item?: { text?: string } }> };
    };
    sent.push({ to: msg.to_user_id, contextToken: msg.context_token, text: msg.item_list[0]?.text_item?.text ?? "" });
    return json({ ret: 0 });
  });
  server.standing("/ilink/bot/getupdates", async (request) => {
    while (updates.length === 0) {
      await new Promise<void>((resolve) => waiting.push(resolve));
      // A cancelled poll leaves its messages for the next one.
      if (request.disconnected) return json({});
    }
    return json(updates.shift());
  });
  return fake;
}
