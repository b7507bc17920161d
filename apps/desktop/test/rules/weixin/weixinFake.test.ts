// The request functions against the TLS WeChat fake at the real host names,
// over node's https with the test CA and the connect-to rule the shell uses.
import { readFileSync } from "node:fs";
import { request as httpsRequest } from "node:https";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { createTestCa } from "../../../../../tools/fakes/testCa";
import type { TestCa } from "../../../../../tools/fakes/testCa";
import { startWeixinFake, weixinFakeHosts } from "../../../../../tools/fakes/weixin";
import type { WeixinFake } from "../../../../../tools/fakes/weixin";
import { pollWeixinQrStatus, pollWeixinUpdates, requestWeixinQrCode, sendWeixinMessage } from "../../../src/rules/weixin/weixinRemoteControl";
import type { WeixinFetch } from "../../../src/rules/weixin/weixinRemoteControl";
import { downloadWeixinMedia } from "../../../src/rules/weixin/weixinRemoteMedia";
import { memoryStorage } from "../../support/weixin/fakeWeixinFetch";
import { binding } from "../../support/weixin/fixtures";

let ca: TestCa;
let fake: WeixinFake;

/** A fetch that connects every faked host to the fake, verifying its certificate for the real name. */
function connectedFetch(port: number): WeixinFetch {
  return (url, init = {}) =>
    new Promise((resolve, reject) => {
      const target = new URL(url);
      if (!weixinFakeHosts.includes(target.hostname)) {
        reject(new Error(`not faked: ${target.hostname}`));
        return;
      }
      const request = httpsRequest(
        {
          host: "127.0.0.1",
          port,
          servername: target.hostname,
          path: `${target.pathname}${target.search}`,
          method: init.method ?? "GET",
          headers: { ...init.headers, host: target.hostname },
          ca: readFileSync(ca.caFile, "utf8"),
          signal: init.signal,
        },
        (response) => {
          const body = new ReadableStream<Uint8Array>({
            start(controller) {
              response.on("data", (chunk: Buffer) => controller.enqueue(new Uint8Array(chunk)));
              response.on("end", () => controller.close());
              response.on("error", (error) => controller.error(error));
            },
            cancel() {
              response.destroy();
            },
          });
          resolve({
            status: response.statusCode ?? 0,
            headers: { get: (name) => (response.headers[name.toLowerCase()] as string | undefined) ?? null },
            body,
            text: () => new Response(body).text(),
          });
        },
      );
      request.on("error", reject);
      request.end(init.body);
    });
}

beforeAll(async () => {
  ca = createTestCa(weixinFakeHosts);
  fake = await startWeixinFake(ca.server);
});
afterAll(async () => {
  await fake.close();
  ca.remove();
});

describe("the WeChat fake", () => {
  it("logs in with a redirect, holds the long poll and records replies", async () => {
    const fetch = connectedFetch(fake.server.port);
    const session = await requestWeixinQrCode(fetch, []);
    fake.statuses.push({ status: "confirmed", bot_token: "t", ilink_bot_id: "bot@im", ilink_user_id: "owner@im", baseurl: "https://ilinkai.weixin.qq.com" });
    await expect(pollWeixinQrStatus(fetch, { ...session, currentApiBaseUrl: "https://sh.ilinkai.weixin.qq.com" })).resolves.toMatchObject({
      status: "confirmed",
      botToken: "t",
    });

    const storage = memoryStorage();
    const cancelled = new AbortController();
    const held = pollWeixinUpdates(fetch, storage, binding, "t", "", cancelled.signal);
    cancelled.abort();
    await expect(held).rejects.toThrow();
    const poll = pollWeixinUpdates(fetch, storage, binding, "t", "", new AbortController().signal);
    fake.pushUpdate({
      get_updates_buf: "c1",
      msgs: [{ from_user_id: "owner@im", message_type: 1, client_id: "m1", context_token: "ctx", item_list: [{ type: 1, text_item: { text: "你好" } }] }],
    });
    await expect(poll).resolves.toMatchObject({ cursor: "c1", commands: [{ text: "你好" }] });
    await sendWeixinMessage(fetch, binding, "t", "ctx", "收到");
    expect(fake.sent()).toEqual([{ to: "owner@im", contextToken: "ctx", text: "收到" }]);
  });

  it("serves encrypted media with the true, no or a chosen length, and expires a session", async () => {
    const fetch = connectedFetch(fake.server.port);
    const image = (media: { encrypt_query_param: string; aes_key: string }) => ({
      kind: "image" as const,
      fileName: "微信图片.jpg",
      mediaType: "image/jpeg",
      encryptedQueryParam: media.encrypt_query_param,
      aesKey: media.aes_key,
      aesKeyEncoding: "base64" as const,
    });
    const plain = new TextEncoder().encode("图片内容");
    for (const announced of ["true", "none"] as const) {
      const media = await downloadWeixinMedia(fetch, image(fake.encryptedMedia(plain, announced).media));
      expect(Buffer.from(media.bytes).toString()).toBe("图片内容");
    }
    await expect(downloadWeixinMedia(fetch, image(fake.encryptedMedia(plain, 8 * 1024 * 1024 + 17).media))).rejects.toThrow(
      "微信资料过大，暂时无法导入",
    );

    fake.expireSession();
    await expect(pollWeixinUpdates(fetch, memoryStorage(), binding, "t", "", new AbortController().signal)).rejects.toThrow(
      "微信连接已失效，请重新扫码",
    );
  });
});
