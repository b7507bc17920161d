// Figures of the WeChat media flows; prints them and asserts nothing about speed.
// (1) The media stage of an 8 MiB encrypted image in the page served by the
//     headless host (download from the TLS fake through the page's HTTP
//     bridge, AES-128-ECB decryption, Base64 for the import) against curl of
//     the same address piped into `openssl enc -d -aes-128-ecb`; goal ≤ 3×.
// (2) A 30 s voice message to WAV in Chromium, with the build's decoder chunk
//     and WebAssembly file, against silk-wasm's decode of the same bytes in
//     Node; goal ≤ 2×.
import { execFile } from "node:child_process";
import { randomBytes } from "node:crypto";
import { join } from "node:path";
import { promisify } from "node:util";
import type { Page } from "playwright-core";
import { decode } from "silk-wasm";
import { it } from "vitest";
import { weixinMediaDownloadPath } from "../tools/fakes/weixin";
import { launchChromium } from "./support/chromium";
import { createProfile, repositoryRoot, startHost } from "./support/headlessHost";
import { silkVoice } from "./support/mediaFixtures";
import { startModelFakes } from "./support/modelFakes";
import { pageBundle } from "./support/pageBundle";
import { distAssets, silkAssets } from "./support/silkAsset";

const rounds = 3;
// Each page round of the image moves 8 MiB through the HTTP bridge, which is slow today.
const imageRounds = 1;
// The fakes live in this process: the shell commands must not block it.
const shell = async (command: string) => (await promisify(execFile)("bash", ["-o", "pipefail", "-c", command], { encoding: "utf8" })).stdout;
const cdnHost = "novac2c.cdn.weixin.qq.com";
const benchOrigin = "http://bench.test";

async function fastest(count: number, run: () => Promise<unknown>): Promise<number> {
  await run();
  let best = Number.POSITIVE_INFINITY;
  for (let round = 0; round < count; round += 1) {
    const start = performance.now();
    await run();
    best = Math.min(best, performance.now() - start);
  }
  return best;
}

/** The fastest of `count` page runs of `name` over `arg`, in milliseconds, and its answer. */
function inPage(page: Page, name: "imageStage", arg: unknown, count: number): Promise<{ ms: number; answer: number }> {
  return page.evaluate(
    async ([handler, given, times]) => {
      const bench = (window as unknown as { QvWeixin: Record<string, (value: unknown) => Promise<number>> }).QvWeixin;
      const input = typeof given === "string" ? Uint8Array.from(atob(given), (char) => char.charCodeAt(0)) : given;
      let answer = await bench[handler]!(input);
      let best = Number.POSITIVE_INFINITY;
      for (let round = 0; round < times; round += 1) {
        const start = performance.now();
        answer = await bench[handler]!(input);
        best = Math.min(best, performance.now() - start);
      }
      return { ms: best, answer };
    },
    [name, arg, count] as const,
  );
}

it("measures the WeChat image media stage and voice decoding in the page", { timeout: 900_000 }, async () => {
  const script = await pageBundle("e2e/support/weixinBench.ts", "QvWeixin", {
    "silk-wasm": join(repositoryRoot, "e2e/support/silkFromPage.ts"),
  });
  const fakes = await startModelFakes({ weixin: true });
  const weixin = fakes.weixin!;
  const profile = createProfile("weixin-bench");
  const host = await startHost(profile, { env: fakes.env });
  const browser = await launchChromium();
  const lines: string[] = [];
  try {
    const page = await browser.newPage();
    await page.addInitScript(script);
    await page.goto(host.url);
    await page.waitForFunction(() => "QvWeixin" in window);

    const plain = randomBytes(8 * 1024 * 1024);
    const served = weixin.encryptedMedia(plain);
    const attachment = {
      kind: "image",
      fileName: "微信图片.jpg",
      mediaType: "image/jpeg",
      encryptedQueryParam: served.media.encrypt_query_param,
      aesKey: served.media.aes_key,
      aesKeyEncoding: "base64",
    };
    const image = await inPage(page, "imageStage", attachment, imageRounds);
    if (image.answer !== Math.ceil(plain.length / 3) * 4) throw new Error(`the page's Base64 has ${image.answer} characters`);
    const url = `https://${cdnHost}${weixinMediaDownloadPath}?encrypted_query_param=${served.media.encrypt_query_param}`;
    const pipeline = [
      `curl -sS --fail --connect-to ${cdnHost}:443:127.0.0.1:${weixin.server.port} --cacert '${fakes.ca.caFile}' '${url}'`,
      `openssl enc -d -aes-128-ecb -K ${served.key.toString("hex")}`,
      "wc -c",
    ].join(" | ");
    const curled = Number((await shell(pipeline)).trim());
    if (curled !== plain.length) throw new Error(`curl and openssl gave ${curled} bytes`);
    const curlMs = await fastest(rounds, () => shell(pipeline));
    lines.push(
      `8 MiB encrypted image, media stage in the page: ${image.ms.toFixed(0)} ms; curl | openssl: ${curlMs.toFixed(0)} ms; ` +
        `ratio ${(image.ms / curlMs).toFixed(2)} (goal ≤ 3)`,
    );

    await page.close();

    // The page decodes in the build's own worker script (its glue builds
    // functions from text, which only the worker's policy allows); it is
    // driven here as the page drives it, on a page of its own.
    const silk = await silkVoice(30);
    const loader = silkAssets().loaders[0];
    if (loader === undefined) {
      lines.push("30 s voice message: the build carries no SILK decoder chunk; not measured");
    } else {
      const voicePage = await browser.newPage();
      await voicePage.addInitScript(script);
      await voicePage.route(`${benchOrigin}/**`, (route) => {
        const path = new URL(route.request().url()).pathname;
        return path.startsWith("/assets/")
          ? route.fulfill({ path: join(distAssets, path.slice("/assets/".length)) })
          : route.fulfill({ body: "<!doctype html><title>bench</title>", contentType: "text/html" });
      });
      await voicePage.goto(`${benchOrigin}/`);
      const voice = await voicePage.evaluate(
        async ([path, given, times]) => {
          const input = Uint8Array.from(atob(given), (char) => char.charCodeAt(0));
          const worker = new Worker(path, { type: "module" });
          let id = 0;
          // The size of the WAV the page makes: the decoded samples behind a 44-byte header.
          const decodeOnce = () =>
            new Promise<number>((resolve, reject) => {
              const mine = (id += 1);
              worker.onmessage = (event: MessageEvent<{ id: number; data?: Uint8Array; failed?: true }>) => {
                if (event.data.id !== mine) return;
                if (event.data.data === undefined) reject(new Error("the decoder worker failed"));
                else resolve(44 + event.data.data.byteLength);
              };
              worker.postMessage({ id: mine, bytes: input.slice(), sampleRate: 24_000 });
            });
          let answer = await decodeOnce();
          let best = Number.POSITIVE_INFINITY;
          for (let round = 0; round < times; round += 1) {
            const start = performance.now();
            answer = await decodeOnce();
            best = Math.min(best, performance.now() - start);
          }
          worker.terminate();
          return { ms: best, answer };
        },
        [`/assets/${loader}`, silk.toString("base64"), rounds * 3] as const,
      );
      const nodeMs = await fastest(rounds * 3, () => decode(silk, 24_000));
      lines.push(
        `30 s voice message (${silk.length} bytes SILK) to a ${voice.answer}-byte WAV in Chromium: ${voice.ms.toFixed(0)} ms; ` +
          `silk-wasm decode in Node: ${nodeMs.toFixed(0)} ms; ratio ${(voice.ms / nodeMs).toFixed(2)} (goal ≤ 2)`,
      );
      await voicePage.close();
    }
  } finally {
    await browser.close();
    await host.stop();
    await fakes.close();
    profile.remove();
  }
  process.stdout.write(`\n${lines.join("\n")}\n`);
});
