// Figures of the media flows; prints them and asserts nothing about speed.
// (1) Splitting a recording into transcription segments (decode, resample,
//     one WAV per 29 s) in Chromium against decodeAudioData of the same file
//     alone, with the page's peak JS heap. A 10-minute 48 kHz stereo WAV is
//     110 MB, past the 20 MiB an imported recording may have: the figures are
//     for the longest 48 kHz stereo WAV that fits and for 10 minutes at 16 kHz mono.
// (2) A 20 MB picture from the fake AI service through the page's request,
//     validation and `save_generated_image`, against the same save sent to
//     the headless host with curl.
import { execFileSync } from "node:child_process";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { it } from "vitest";
import { imageAnswer, imagePath } from "../tools/fakes/aiService";
import { launchChromium } from "./support/chromium";
import { consentGiven } from "./support/consent";
import { pngOf, toneWav } from "./support/mediaFixtures";
import { pageBundle } from "./support/pageBundle";
import { call, controller, openWithHook } from "./support/pageHook";
import { startFakesHostAndBrowser } from "./support/suite";

const rounds = 5;
const benchOrigin = "http://bench.test";

interface SplitFigures {
  splitMs: number;
  decodeMs: number;
  segments: number;
  peakHeapMiB: number;
}

async function measureSplit(page: Page, wav: Buffer): Promise<SplitFigures> {
  await page.route(`${benchOrigin}/**`, (route) =>
    route.request().url().endsWith("/audio.wav")
      ? route.fulfill({ body: wav, contentType: "audio/wav" })
      : route.fulfill({ body: "<!doctype html><title>bench</title>", contentType: "text/html" }),
  );
  await page.goto(`${benchOrigin}/`);
  return page.evaluate(async (count) => {
    const audio = (window as unknown as {
      QvAudio: { splitAudioIntoSegments(file: Blob): Promise<unknown[]> };
    }).QvAudio;
    const file = await (await fetch("/audio.wav")).blob();
    let peak = 0;
    const memory = () => (performance as unknown as { memory?: { usedJSHeapSize: number } }).memory?.usedJSHeapSize ?? 0;
    const sampler = setInterval(() => (peak = Math.max(peak, memory())), 5);
    const best = async (run: () => Promise<unknown>) => {
      let fastest = Number.POSITIVE_INFINITY;
      for (let round = 0; round < count; round += 1) {
        const start = performance.now();
        await run();
        fastest = Math.min(fastest, performance.now() - start);
      }
      return fastest;
    };
    let segments = 0;
    const splitMs = await best(async () => {
      segments = (await audio.splitAudioIntoSegments(file)).length;
    });
    clearInterval(sampler);
    const decodeMs = await best(async () => {
      const context = new AudioContext();
      try {
        await context.decodeAudioData(await file.arrayBuffer());
      } finally {
        await context.close();
      }
    });
    return { splitMs, decodeMs, segments, peakHeapMiB: peak / 2 ** 20 };
  }, rounds);
}

it("measures splitting a recording against decoding it", { timeout: 600_000 }, async () => {
  const script = await pageBundle("apps/desktop/src/model/audioWav.ts", "QvAudio");
  const browser = await launchChromium();
  const lines: string[] = [];
  try {
    for (const [label, wav] of [
      ["109 s, 48 kHz stereo (19.96 MiB)", toneWav(109, 48_000, 2)],
      ["10 min, 16 kHz mono (18.3 MiB)", toneWav(600, 16_000, 1)],
    ] as const) {
      const page = await browser.newPage();
      await page.addInitScript(script);
      const figures = await measureSplit(page, wav);
      lines.push(
        `split ${label}: ${figures.splitMs.toFixed(0)} ms for ${figures.segments} WAVs; decodeAudioData alone ` +
          `${figures.decodeMs.toFixed(0)} ms; ratio ${(figures.splitMs / figures.decodeMs).toFixed(2)} (goal ≤ 2); ` +
          `peak JS heap ${figures.peakHeapMiB.toFixed(1)} MiB`,
      );
      await page.close();
    }
  } finally {
    await browser.close();
  }
  process.stdout.write(`\n${lines.join("\n")}\n`);
});

it("measures a 20 MB picture through the page against the same save with curl", { timeout: 600_000 }, async () => {
  const { fakes, profile, host, browser, stop } = await startFakesHostAndBrowser("media-bench");
  const png = pngOf(4_096, 4_096, 20_000_000);
  fakes.service.standing(imagePath, imageAnswer({ width: 4_096, height: 4_096, pngBytes: png }));
  const lines: string[] = [];
  try {
    const root = join(profile.home, "学习空间");
    await host.command("configure_workspace_location", {
      request: { rootPath: root, students: [{ id: "student-local", displayName: "孩子1" }] },
    });
    const page = await browser.newPage();
    await consentGiven(page);
    await openWithHook(page, host.url);
    const loaded = async () => (await controller<{ productStateLoaded: boolean; workspaceUsable: boolean }>(page));
    for (let wait = 0; wait < 150; wait += 1) {
      const state = await loaded();
      if (state.productStateLoaded && state.workspaceUsable) break;
      await page.waitForTimeout(100);
    }
    let pageMs = Number.POSITIVE_INFINITY;
    for (let round = 0; round < rounds; round += 1) {
      await call(page, "submitPrompt", `帮我画一张秋天校园的海报，第${round + 1}版`);
      const start = performance.now();
      await call(page, "runImageGeneration");
      pageMs = Math.min(pageMs, performance.now() - start);
      const state = await controller<{ runStatus: string; runNotice: string }>(page);
      if (state.runStatus !== "completed") throw new Error(`the picture failed: ${state.runNotice}`);
    }

    const body = join(profile.home, "save.json");
    let curlMs = Number.POSITIVE_INFINITY;
    for (let round = 0; round < rounds; round += 1) {
      writeFileSync(body, JSON.stringify({
        request: {
          workspaceId: "workspace-local",
          studentId: "student-local",
          runId: `image-curl-${round}`,
          prompt: "帮我画一张秋天校园的海报",
          dataBase64: png.toString("base64"),
          width: 4_096,
          height: 4_096,
        },
      }));
      const start = performance.now();
      const answer = execFileSync("curl", ["-s", "-X", "POST", "-H", `Authorization: Bearer ${host.token}`,
        "-H", "Content-Type: application/json", "--data-binary", `@${body}`, `${host.origin}/__command/save_generated_image`]);
      curlMs = Math.min(curlMs, performance.now() - start);
      if (!answer.toString().includes("\"ok\"")) throw new Error(`curl save failed: ${answer.toString()}`);
    }
    lines.push(
      `20 MB picture: page (request, validation, save) ${pageMs.toFixed(0)} ms; save with curl ${curlMs.toFixed(0)} ms; ` +
        `ratio ${(pageMs / curlMs).toFixed(2)} (goal ≤ 2)`,
    );
    await page.close();
  } finally {
    await stop();
  }
  process.stdout.write(`\n${lines.join("\n")}\n`);
});
