// The media of WeChat messages: the download from the media CDN, bounded by
// kind and decrypted with AES-128-ECB/PKCS#7, and the conversion of a SILK
// voice message into a 24 kHz WAV recording. The cipher (its tables take tens
// of milliseconds to build) loads with the first encrypted download, and the
// SILK decoder, which is WebAssembly, with the first voice message.
import { checkWeixinAddress, readWeixinBody, WeixinFailure } from "./weixinRemoteControl";
import type { WeixinAttachment, WeixinAttachmentKind, WeixinFetch } from "./weixinRemoteControl";
import type { SilkWorkerReply, SilkWorkerRequest } from "./weixinSilkWorker";

// The media CDN of the service, a host under the service domain.
export const weixinMediaCdnBaseUrl = "https://novac2c.cdn.weixin.qq.com/c2c";
export const weixinMediaLimits: Record<WeixinAttachmentKind, number> = {
  image: 8 * 1024 * 1024,
  voice: 8 * 1024 * 1024,
  file: 20 * 1024 * 1024,
};
// AES-128-ECB with PKCS#7 grows the content by at most one block.
const cipherSlack = 16;

export interface WeixinMedia {
  kind: WeixinAttachmentKind;
  fileName: string;
  mediaType: string;
  bytes: Uint8Array;
}

function bytesOfHex(hex: string): Uint8Array {
  const bytes = new Uint8Array(hex.length / 2);
  for (let index = 0; index < bytes.length; index += 1) bytes[index] = parseInt(hex.slice(index * 2, index * 2 + 2), 16);
  return bytes;
}

// Standard alphabet, ASCII white space ignored, padding optional but, when
// written, complete.
function strictBase64(source: string): Uint8Array | null {
  const compact = source.replace(/[\t\n\f\r ]/g, "");
  const match = /^([A-Za-z0-9+/]*)(={0,2})$/.exec(compact);
  if (match === null) return null;
  const data = match[1] ?? "";
  const padding = match[2] ?? "";
  if (data.length % 4 === 1 || (padding && (data.length + padding.length) % 4 !== 0)) return null;
  try {
    const binary = atob(data + "=".repeat((4 - (data.length % 4)) % 4));
    return Uint8Array.from(binary, (char) => char.charCodeAt(0));
  } catch {
    return null;
  }
}

const hex32 = /^[0-9a-fA-F]{32}$/;

export function weixinMediaKey(attachment: WeixinAttachment): Uint8Array | undefined {
  const key = attachment.aesKey;
  if (!key) return undefined;
  if (attachment.aesKeyEncoding === "hex") {
    if (!hex32.test(key)) throw new WeixinFailure("微信媒体密钥长度无效");
    return bytesOfHex(key);
  }
  const bytes = strictBase64(key);
  if (bytes === null) throw new WeixinFailure("微信媒体密钥格式无效");
  if (bytes.length === 16) return bytes;
  if (bytes.length === 32) {
    const spelled = String.fromCharCode(...bytes);
    if (hex32.test(spelled)) return bytesOfHex(spelled);
  }
  throw new WeixinFailure("微信媒体密钥长度无效");
}

export function weixinMediaUrl(attachment: WeixinAttachment): string {
  const address =
    attachment.fullUrl ??
    `${weixinMediaCdnBaseUrl}/download?encrypted_query_param=${encodeURIComponent(attachment.encryptedQueryParam)}`;
  return checkWeixinAddress(address, "微信媒体地址无效", "微信媒体地址未通过安全校验").toString();
}

const kindWord: Record<WeixinAttachmentKind, string> = { image: "图片", file: "文件", voice: "语音" };

/** Downloads, bounds and decrypts the media of an attachment. */
export async function downloadWeixinMedia(fetch: WeixinFetch, attachment: WeixinAttachment): Promise<WeixinMedia> {
  const url = weixinMediaUrl(attachment);
  const key = weixinMediaKey(attachment);
  const limit = weixinMediaLimits[attachment.kind];
  // Loaded while the request is on its way.
  const cipher = key === undefined ? undefined : import("./weixinMediaCipher");
  cipher?.catch(() => undefined);
  const response = await fetch(url, { method: "GET" });
  if (response.status < 200 || response.status > 299) {
    await response.body?.cancel().catch(() => undefined);
    throw new WeixinFailure(`微信${kindWord[attachment.kind]}下载失败`);
  }
  const declared = Number(response.headers.get("content-length") ?? "0");
  if (Number.isFinite(declared) && declared > limit + cipherSlack) {
    await response.body?.cancel().catch(() => undefined);
    throw new WeixinFailure("微信资料过大，暂时无法导入");
  }
  let bytes: Uint8Array;
  const decrypting = cipher === undefined ? undefined : await cipher;
  if (key !== undefined && decrypting !== undefined && response.body !== null) {
    const finish = await decrypting.readDecrypting(response.body, limit + cipherSlack, declared, key);
    if (finish === null) throw new WeixinFailure("微信资料为空或过大，暂时无法导入");
    bytes = finish();
  } else {
    const body = await readWeixinBody(response, limit + cipherSlack);
    if (body === null || body.length === 0) throw new WeixinFailure("微信资料为空或过大，暂时无法导入");
    bytes = key === undefined || decrypting === undefined ? body : decrypting.decryptWeixinMedia(key, body);
  }
  if (bytes.length === 0 || bytes.length > limit) throw new WeixinFailure("微信资料解密后为空或过大");
  return { kind: attachment.kind, fileName: attachment.fileName, mediaType: attachment.mediaType, bytes };
}

// ---- voice ---------------------------------------------------------------

export const weixinVoiceSampleRate = 24000;
const shortestVoiceMs = 250;
const longestVoiceMs = 30500;

interface SilkDecoder {
  decode(input: Uint8Array, sampleRate: number): Promise<{ data: Uint8Array; duration: number }>;
}

let silkDecoder: Promise<SilkDecoder> | undefined;

// In the page the decoder runs in a worker served under its own policy (its
// glue needs 'unsafe-eval', which the page never gets). One worker, created on
// the first voice message and reused; when it fails or crashes, every pending
// decode fails and the next message starts a fresh one.
function silkWorkerDecoder(): SilkDecoder {
  let worker: Worker | undefined;
  let nextId = 0;
  const pending = new Map<number, { resolve: (value: { data: Uint8Array; duration: number }) => void; reject: (reason: unknown) => void }>();
  const dropWorker = (reason: unknown) => {
    worker?.terminate();
    worker = undefined;
    for (const waiting of pending.values()) waiting.reject(reason);
    pending.clear();
  };
  const started = (): Worker => {
    if (worker !== undefined) return worker;
    const created = new Worker(new URL("./weixinSilkWorker.ts", import.meta.url), { type: "module", name: "silk-worker" });
    created.onmessage = (event: MessageEvent<SilkWorkerReply>) => {
      const reply = event.data;
      const waiting = pending.get(reply.id);
      if (waiting === undefined) return;
      pending.delete(reply.id);
      if ("failed" in reply) waiting.reject(new Error("silk decode failed"));
      else waiting.resolve({ data: reply.data, duration: reply.duration });
    };
    created.onerror = (event) => {
      event.preventDefault();
      dropWorker(new Error("silk worker failed"));
    };
    created.onmessageerror = () => dropWorker(new Error("silk worker failed"));
    worker = created;
    return created;
  };
  return {
    decode(input, sampleRate) {
      return new Promise((resolve, reject) => {
        const id = (nextId += 1);
        pending.set(id, { resolve, reject });
        try {
          started().postMessage({ id, bytes: input, sampleRate } satisfies SilkWorkerRequest);
        } catch (reason) {
          pending.delete(id);
          dropWorker(reason);
          reject(reason);
        }
      });
    },
  };
}

function loadSilkDecoder(): Promise<SilkDecoder> {
  // Only outside a built page (Node, where there are neither workers nor a
  // page policy) does the decoder run in place; the build drops that branch.
  silkDecoder ??=
    import.meta.env.PROD || typeof Worker === "function"
      ? Promise.resolve(silkWorkerDecoder())
      : import("silk-wasm").catch((reason: unknown) => {
          silkDecoder = undefined;
          throw reason;
        });
  return silkDecoder;
}

export function isSilkStream(bytes: Uint8Array): boolean {
  return String.fromCharCode(...bytes.subarray(0, 7)).includes("#!SILK");
}

export function encodeWeixinVoiceWav(samples: Uint8Array, sampleRate: number): Blob {
  if (samples.length === 0 || samples.length % 2 !== 0) throw new WeixinFailure("微信语音解码结果无效");
  if (!Number.isInteger(sampleRate) || sampleRate < 8000 || sampleRate > 48000) {
    throw new WeixinFailure("微信语音采样率无效");
  }
  const header = new DataView(new ArrayBuffer(44));
  const ascii = (offset: number, word: string) => {
    for (let index = 0; index < word.length; index += 1) header.setUint8(offset + index, word.charCodeAt(index));
  };
  ascii(0, "RIFF");
  header.setUint32(4, 36 + samples.length, true);
  ascii(8, "WAVE");
  ascii(12, "fmt ");
  header.setUint32(16, 16, true);
  header.setUint16(20, 1, true);
  header.setUint16(22, 1, true);
  header.setUint32(24, sampleRate, true);
  header.setUint32(28, sampleRate * 2, true);
  header.setUint16(32, 2, true);
  header.setUint16(34, 16, true);
  ascii(36, "data");
  header.setUint32(40, samples.length, true);
  return new Blob([header.buffer, samples as Uint8Array<ArrayBuffer>], { type: "audio/wav" });
}

export async function decodeWeixinVoice(bytes: Uint8Array): Promise<{ wav: Blob; durationMs: number }> {
  const decoder = await loadSilkDecoder();
  if (!isSilkStream(bytes)) throw new WeixinFailure("微信语音格式无法识别");
  let decoded: { data: Uint8Array; duration: number };
  try {
    decoded = await decoder.decode(bytes, weixinVoiceSampleRate);
  } catch {
    throw new WeixinFailure("微信语音解码失败");
  }
  const duration = decoded.duration;
  if (!Number.isFinite(duration) || duration < shortestVoiceMs || duration > longestVoiceMs) {
    throw new WeixinFailure("当前只支持 30 秒以内的微信语音");
  }
  return { wav: encodeWeixinVoiceWav(decoded.data, weixinVoiceSampleRate), durationMs: Math.round(duration) };
}
