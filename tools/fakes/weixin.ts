// The WeChat iLink bot service and its media CDN, on TLS at 127.0.0.1: QR
// login with scripted statuses (redirects and pairing codes included), a
// long poll held until messages are queued (the newest poll gets them), sent
// replies recorded, and
// AES-128-ECB encrypted media served with a chosen, a missing or the true
// Content-Length. The page reaches it at the real addresses through the
// validation connect-to and CA settings (connectTo with weixinFakeHosts).
import { createCipheriv, randomBytes } from "node:crypto";
import { startFakeServer } from "./fakeServer";
import type { FakeServer, ScriptedAnswer, TlsIdentity } from "./fakeServer";

export const weixinFakeHosts = ["ilinkai.weixin.qq.com", "sh.ilinkai.weixin.qq.com", "novac2c.cdn.weixin.qq.com"];

/** The CDN route an `encrypt_query_param` is fetched from (the client's own CDN base). */
export const weixinMediaDownloadPath = "/c2c/download";

export interface SentWeixinReply {
  to: string;
  contextToken: string;
  text: string;
}

/** How a media answer announces its length: the body's own length (default), none at all, or this number. */
export type AnnouncedLength = "true" | "none" | number;

export interface EncryptedMedia {
  /** The `media` member of a message item pointing at the content. */
  media: { encrypt_query_param: string; aes_key: string };
  key: Buffer;
  /** The encrypted body as served. */
  body: Buffer;
}

export interface WeixinFake {
  server: FakeServer;
  /** Answers of the plain QR status poll, in order; "wait" once they run out. */
  statuses: Array<Record<string, unknown>>;
  /** Answers of a status poll carrying this `verify_code`; any other code answers "need_verifycode". */
  pairing: Map<string, Record<string, unknown>>;
  /** Queues one getupdates answer (`msgs`, `get_updates_buf`, `ret`, `errcode`); a held poll answers at once. */
  pushUpdate(answer: Record<string, unknown>): void;
  /** Queues the service's answer to a bot whose session has expired (errcode -14). */
  expireSession(): void;
  /** Serves `bytes` at the path, announcing `contentLength` when given (a number other than the body's cuts the connection after the body). */
  media(path: string, bytes: Uint8Array, contentLength?: number): void;
  /** Encrypts `plain` with a fresh key and serves it at the CDN route under a query parameter of its own. */
  encryptedMedia(plain: Uint8Array, announced?: AnnouncedLength): EncryptedMedia;
  sent(): SentWeixinReply[];
  close(): Promise<void>;
}

function json(value: unknown, status = 200): ScriptedAnswer {
  return { status, headers: { "content-type": "application/json" }, body: [JSON.stringify(value)] };
}

function mediaAnswer(bytes: Uint8Array, announced: AnnouncedLength): ScriptedAnswer {
  const headers: Record<string, string> = { "content-type": "application/octet-stream" };
  if (announced === "true" || announced === bytes.length) {
    headers["content-length"] = String(bytes.length);
    return { headers, body: [bytes] };
  }
  // Without a length node sends the body chunked.
  if (announced === "none") return { headers, body: [bytes] };
  return { headers, body: [bytes], truncateTo: announced };
}

export function encryptWeixinMedia(plain: Uint8Array, key: Buffer): Buffer {
  const cipher = createCipheriv("aes-128-ecb", key, null);
  return Buffer.concat([cipher.update(plain), cipher.final()]);
}

export async function startWeixinFake(tls: TlsIdentity): Promise<WeixinFake> {
  const server = await startFakeServer(tls);
  const updates: Array<Record<string, unknown>> = [];
  const waiting: Array<() => void> = [];
  const sent: SentWeixinReply[] = [];
  const encrypted = new Map<string, ScriptedAnswer>();
  const fake: WeixinFake = {
    server,
    statuses: [],
    pairing: new Map(),
    pushUpdate(answer) {
      updates.push(answer);
      waiting.splice(0).forEach((wake) => wake());
    },
    expireSession() {
      fake.pushUpdate({ ret: -14, errcode: -14, errmsg: "session timeout" });
    },
    media(path, bytes, contentLength) {
      server.standing(path, mediaAnswer(bytes, contentLength ?? "none"));
    },
    encryptedMedia(plain, announced = "true") {
      const key = randomBytes(16);
      const body = encryptWeixinMedia(plain, key);
      const param = `media-${randomBytes(8).toString("hex")}`;
      encrypted.set(param, mediaAnswer(body, announced));
      return { media: { encrypt_query_param: param, aes_key: key.toString("base64") }, key, body };
    },
    sent: () => [...sent],
    close: () => server.close(),
  };
  server.standing("/ilink/bot/get_bot_qrcode", json({ qrcode: "fake-qr-1", qrcode_img_content: "https://liteapp.weixin.qq.com/q/fake-qr-1" }));
  server.standing("/ilink/bot/get_qrcode_status", (request) => {
    const code = new URLSearchParams(request.query).get("verify_code");
    if (code !== null) return json(fake.pairing.get(code) ?? { status: "need_verifycode" });
    return json(fake.statuses.shift() ?? { status: "wait" });
  });
  server.standing("/ilink/bot/sendmessage", (request) => {
    const { msg } = JSON.parse(request.body.toString("utf8")) as {
      msg: { to_user_id: string; context_token: string; item_list: Array<{ text_item?: { text?: string } }> };
    };
    sent.push({ to: msg.to_user_id, contextToken: msg.context_token, text: msg.item_list[0]?.text_item?.text ?? "" });
    return json({ ret: 0 });
  });
  let newestPoll = 0;
  server.standing("/ilink/bot/getupdates", async (request) => {
    // A newer poll of the bot supersedes a held one (such as the poll of a
    // page that was reloaded, which the host never cancels): that one answers
    // empty at once.
    const poll = ++newestPoll;
    waiting.splice(0).forEach((wake) => wake());
    while (updates.length === 0) {
      await new Promise<void>((resolve) => waiting.push(resolve));
      // A cancelled or superseded poll leaves its messages for the next one.
      if (request.disconnected || poll !== newestPoll) return json({});
    }
    return json(updates.shift());
  });
  server.standing(weixinMediaDownloadPath, (request) => {
    const param = new URLSearchParams(request.query).get("encrypted_query_param") ?? "";
    return encrypted.get(param) ?? { status: 404, body: ["no such media"] };
  });
  return fake;
}

/** A message of the owner (or anyone) as `getupdates` lists it. */
export function weixinMessage(
  from: string,
  id: string,
  items: Array<Record<string, unknown>>,
  contextToken = `ctx-${id}`,
): Record<string, unknown> {
  return { from_user_id: from, message_type: 1, client_id: id, context_token: contextToken, item_list: items };
}

export const textItem = (text: string) => ({ type: 1, text_item: { text } });
export const imageItem = (media: EncryptedMedia["media"]) => ({ type: 2, image_item: { media } });
export const voiceItem = (media: EncryptedMedia["media"]) => ({ type: 3, voice_item: { media } });
