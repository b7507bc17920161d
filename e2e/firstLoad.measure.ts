// Figures of the first load: the gzip size of the JavaScript and CSS that the
// entry page pulls in before anything else, and the time from navigation to
// the painted frame in headless Chromium against the headless host (median of
// ten fresh pages). Prints the figures; it asserts nothing about speed.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { gzipSync } from "node:zlib";
import { it } from "vitest";
import { launchChromium } from "./support/chromium";
import { createProfile, repositoryRoot, startHost } from "./support/headlessHost";

const dist = join(repositoryRoot, "apps/desktop/dist");

function firstLoadAssets(kind: "js" | "css"): string[] {
  const page = readFileSync(join(dist, "index.html"), "utf8");
  const pattern =
    kind === "js"
      ? /<(?:script[^>]*\bsrc|link[^>]*rel="modulepreload"[^>]*\bhref)="([^"]+)"/g
      : /<link[^>]*rel="stylesheet"[^>]*\bhref="([^"]+)"/g;
  return [...page.matchAll(pattern)].map((match) => match[1] as string);
}

function gzipKiB(paths: string[]): number {
  const bytes = paths.reduce((sum, path) => sum + gzipSync(readFileSync(join(dist, path)), { level: 9 }).length, 0);
  return bytes / 1024;
}

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? (sorted[middle] as number) : ((sorted[middle - 1] as number) + (sorted[middle] as number)) / 2;
}

it("measures the first load", { timeout: 180_000 }, async () => {
  const js = firstLoadAssets("js");
  const css = firstLoadAssets("css");
  const lines = [
    `first-load JavaScript: ${gzipKiB(js).toFixed(1)} KiB gzip (${js.join(", ")}; goal ≤ 350)`,
    `first-load CSS: ${gzipKiB(css).toFixed(1)} KiB gzip (${css.join(", ")})`,
  ];

  const profile = createProfile("bench");
  const host = await startHost(profile);
  const browser = await launchChromium();
  try {
    const times: number[] = [];
    for (let round = 0; round < 10; round += 1) {
      const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
      const page = await context.newPage();
      await page.goto(host.url, { waitUntil: "commit" });
      // performance.now() counts from the start of the navigation.
      const painted = await page.evaluate(
        () =>
          new Promise<number>((resolve) => {
            const check = () => {
              if (document.querySelector(".app-shell .workspace-sidebar") === null) {
                requestAnimationFrame(check);
                return;
              }
              requestAnimationFrame(() => requestAnimationFrame(() => resolve(performance.now())));
            };
            check();
          }),
      );
      times.push(painted);
      await context.close();
    }
    lines.push(
      `navigation to painted frame: median ${median(times).toFixed(0)} ms of 10 (${times.map((t) => t.toFixed(0)).join(", ")}; goal ≤ 800)`,
    );
  } finally {
    await browser.close();
    await host.stop();
    profile.remove();
  }
  process.stdout.write(`\n${lines.join("\n")}\n`);
});
