import { createCipheriv, randomBytes } from "node:crypto";
import { encode } from "silk-wasm";
import { describe, expect, it } from "vitest";
import type { WeixinAttachment } from "../../../src/rules/weixin/weixinRemoteControl";
import { decryptWeixinMedia } from "../../../src/rules/weixin/weixinMediaCipher";
import {
  decodeWeixinVoice,
  downloadWeixinMedia,
  encodeWeixinVoiceWav,
  weixinMediaKey,
  weixinMediaUrl,
} from "../../../src/rules/weixin/weixinRemoteMedia";
import { scriptedWeixinFetch, weixinResponse } from "../../support/weixin/fakeWeixinFetch";

const keyHex = "00112233445566778899aabbccddeeff";
const key = Buffer.from(keyHex, "hex");

function encrypt(plain: Uint8Array, padded = true): Uint8Array {
  const cipher = createCipheriv("aes-128-ecb", key, null).setAutoPadding(padded);
  return new Uint8Array(Buffer.concat([cipher.update(plain), cipher.final()]));
}

function attachment(change: Partial<WeixinAttachment> = {}): WeixinAttachment {
  return {
    kind: "image",
    fileName: "微信图片.jpg",
    mediaType: "image/jpeg",
    encryptedQueryParam: "a b/c",
    aesKey: keyHex,
    aesKeyEncoding: "hex",
    ...change,
  };
}

describe("media keys", () => {
  it.each<[string, WeixinAttachment["aesKeyEncoding"], string | undefined]>([
    ["hex in upper case", "hex", keyHex.toUpperCase()],
    ["Base64 of 16 bytes", "base64", key.toString("base64")],
    ["Base64 without padding and with line breaks", "base64", `${key.toString("base64").slice(0, 10)}\n${key.toString("base64").slice(10, 22)}`],
    ["Base64 of the 32 hex digits", "base64", Buffer.from(keyHex).toString("base64")],
  ])("reads %s", (_name, aesKeyEncoding, aesKey) => {
    expect(Buffer.from(weixinMediaKey(attachment({ aesKey, aesKeyEncoding })) ?? [])).toEqual(key);
  });

  it.each<[WeixinAttachment["aesKeyEncoding"], string, string]>([
    ["hex", keyHex.slice(2), "微信媒体密钥长度无效"],
    ["hex", `${keyHex.slice(2)}zz`, "微信媒体密钥长度无效"],
    ["base64", randomBytes(24).toString("base64"), "微信媒体密钥长度无效"],
    ["base64", Buffer.from("z".repeat(32)).toString("base64"), "微信媒体密钥长度无效"],
    ["base64", "abc*", "微信媒体密钥格式无效"],
    ["base64", "a", "微信媒体密钥格式无效"],
    ["base64", "YWJj=", "微信媒体密钥格式无效"],
  ])("refuses %s key %s", (aesKeyEncoding, aesKey, failure) => {
    expect(() => weixinMediaKey(attachment({ aesKey, aesKeyEncoding }))).toThrow(failure);
  });

  it("uses content as downloaded without a key", () => {
    expect(weixinMediaKey(attachment({ aesKey: undefined }))).toBeUndefined();
  });

  it("decrypts what node's AES-128-ECB encrypts and names a broken body", () => {
    for (const length of [0, 1, 15, 16, 33]) {
      const plain = randomBytes(length);
      expect(Buffer.from(decryptWeixinMedia(key, encrypt(plain)))).toEqual(plain);
    }
    expect(() => decryptWeixinMedia(key, randomBytes(17))).toThrow("微信资料解密失败");
    // Whole blocks whose last byte is 0: no padding ends that way. Random
    // blocks would end in valid padding about once in 256 runs.
    expect(() => decryptWeixinMedia(key, encrypt(new Uint8Array(32), false))).toThrow("微信资料解密失败");
  });
});

describe("downloadWeixinMedia", () => {
  it("builds the CDN address and refuses hosts and ports outside the service", () => {
    expect(weixinMediaUrl(attachment())).toBe("https://novac2c.cdn.weixin.qq.com/c2c/download?encrypted_query_param=a%20b%2Fc");
    expect(() => weixinMediaUrl(attachment({ fullUrl: "https://cdn.example.org/x" }))).toThrow("微信媒体地址未通过安全校验");
    expect(() => weixinMediaUrl(attachment({ fullUrl: "https://cdn.weixin.qq.com:8443/x" }))).toThrow("微信媒体地址未通过安全校验");
    expect(() => weixinMediaUrl(attachment({ fullUrl: "cdn/x" }))).toThrow("微信媒体地址无效");
  });

  it("accepts an 8 MiB image whose encrypted body is 8 MiB + 16 bytes", async () => {
    const plain = randomBytes(8 * 1024 * 1024);
    const body = encrypt(plain);
    expect(body.length).toBe(8 * 1024 * 1024 + 16);
    const fetch = scriptedWeixinFetch([{ body, headers: { "Content-Length": String(body.length) } }]);
    const media = await downloadWeixinMedia(fetch, attachment());
    expect(media).toMatchObject({ kind: "image", fileName: "微信图片.jpg", mediaType: "image/jpeg" });
    expect(Buffer.from(media.bytes).equals(plain)).toBe(true);
    expect(fetch.requests[0]).toMatchObject({ method: "GET", headers: {} });
  }, 30_000);

  it("refuses a declared length past the limit before reading, and cancels an undeclared one", async () => {
    const declared = weixinResponse({ body: new Uint8Array(4), headers: { "content-length": String(8 * 1024 * 1024 + 17) } });
    await expect(downloadWeixinMedia(() => Promise.resolve(declared), attachment())).rejects.toThrow("微信资料过大，暂时无法导入");
    expect(declared.cancelled).toBe(true);
    const undeclared = weixinResponse({ body: new Uint8Array(8 * 1024 * 1024 + 17 + 64 * 1024) });
    await expect(downloadWeixinMedia(() => Promise.resolve(undeclared), attachment())).rejects.toThrow(
      "微信资料为空或过大，暂时无法导入",
    );
    expect(undeclared.cancelled).toBe(true);
  });

  it.each([1, 7, 16, 17, 100])("decrypts a body streamed in pieces of %i bytes, blocks split across them", async (pieceSize) => {
    for (const length of [1, 16, 250]) {
      const plain = randomBytes(length);
      for (const headers of [{ "Content-Length": String(encrypt(plain).length) }, {}] as Array<Record<string, string>>) {
        const fetch = scriptedWeixinFetch([{ body: encrypt(plain), headers, pieceSize }]);
        expect(Buffer.from((await downloadWeixinMedia(fetch, attachment())).bytes).equals(plain)).toBe(true);
      }
    }
    // Blocks whose last byte decrypts to 0: no valid padding.
    const unpadded = createCipheriv("aes-128-ecb", key, null).setAutoPadding(false);
    const broken = new Uint8Array(Buffer.concat([unpadded.update(new Uint8Array(48)), unpadded.final()]));
    const fetch = scriptedWeixinFetch([{ body: broken, pieceSize }]);
    await expect(downloadWeixinMedia(fetch, attachment())).rejects.toThrow("微信资料解密失败");
  });

  it.each<[string, Parameters<typeof scriptedWeixinFetch>[0][number], Partial<WeixinAttachment>, string]>([
    ["a failed voice download", { status: 404, body: "" }, { kind: "voice" }, "微信语音下载失败"],
    ["an empty body", { body: new Uint8Array(0) }, {}, "微信资料为空或过大，暂时无法导入"],
    ["padding only", { body: encrypt(new Uint8Array(0)) }, {}, "微信资料解密后为空或过大"],
    ["a body that is no cipher text", { body: new Uint8Array(20) }, {}, "微信资料解密失败"],
  ])("fails %s", async (_name, answer, change, failure) => {
    await expect(downloadWeixinMedia(scriptedWeixinFetch([answer]), attachment(change))).rejects.toThrow(failure);
  });
});

describe("voice", () => {
  async function silkOf(milliseconds: number): Promise<Uint8Array> {
    // Encoded at 8 kHz to keep the fixtures quick; the decoder still answers 24 kHz.
    const samples = new Int16Array((8000 * milliseconds) / 1000);
    for (let i = 0; i < samples.length; i += 1) samples[i] = Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / 8000));
    return (await encode(new Uint8Array(samples.buffer), 8000)).data;
  }

  it("turns a 5 s SILK message into a 24 kHz WAV", async () => {
    const { wav, durationMs } = await decodeWeixinVoice(await silkOf(5000));
    // The codec works in 20 ms frames and may add a frame or two.
    expect(Math.abs(durationMs - 5000)).toBeLessThanOrEqual(60);
    const bytes = new DataView(await wav.arrayBuffer());
    const ascii = (offset: number) => String.fromCharCode(...new Uint8Array(bytes.buffer, offset, 4));
    expect(wav.type).toBe("audio/wav");
    expect([ascii(0), ascii(8), ascii(12), ascii(36)]).toEqual(["RIFF", "WAVE", "fmt ", "data"]);
    expect(bytes.getUint32(4, true)).toBe(wav.size - 8);
    expect([bytes.getUint16(20, true), bytes.getUint16(22, true), bytes.getUint32(24, true), bytes.getUint32(28, true)]).toEqual([
      1, 1, 24000, 48000,
    ]);
    expect(bytes.getUint32(40, true)).toBe(wav.size - 44);
    expect(wav.size - 44).toBe(5000 * 48);
  });

  it.each([
    [200, "当前只支持 30 秒以内的微信语音"],
    [31000, "当前只支持 30 秒以内的微信语音"],
  ])("refuses a message of %i ms", async (milliseconds, failure) => {
    await expect(decodeWeixinVoice(await silkOf(milliseconds))).rejects.toThrow(failure);
  }, 30_000);

  it("names bytes that are no SILK stream and ones that do not decode", async () => {
    await expect(decodeWeixinVoice(new TextEncoder().encode("RIFF....WAVE"))).rejects.toThrow("微信语音格式无法识别");
    const broken = new Uint8Array([...new TextEncoder().encode("\x02#!SILK_V3"), 0xff, 0xff, 0xff, 0x7f, 1, 2, 3]);
    await expect(decodeWeixinVoice(broken)).rejects.toThrow(/微信语音解码失败|当前只支持 30 秒以内的微信语音/);
  });

  it.each([
    [new Uint8Array(0), 24000, "微信语音解码结果无效"],
    [new Uint8Array(3), 24000, "微信语音解码结果无效"],
    [new Uint8Array(4), 7999, "微信语音采样率无效"],
    [new Uint8Array(4), 24000.5, "微信语音采样率无效"],
  ])("refuses to write a WAV of %j at %d Hz", (samples, rate, failure) => {
    expect(() => encodeWeixinVoiceWav(samples, rate)).toThrow(failure);
  });
});
