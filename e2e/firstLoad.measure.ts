// Figures of the first load: the gzip size of the JavaScript and CSS that the
// entry page pulls in before anything else, and the time from navigation to
// the painted frame in headless Chromium against the headless host (median of
// ten fresh pages), beside the same browser's navigation to a blank page of
// the same two elements in the same run: an absolute time says more about the
// machine than about the program. Prints the figures; it asserts nothing
// about speed.
import { readFileSync } from "node:fs";
import { createServer } from "node:http";
import type { AddressInfo } from "node:net";
import type { Browser } from "playwright-core";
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

/** Milliseconds from the start of a fresh page's navigation to the frame painted after the sidebar exists. */
async function paintedAfterNavigation(browser: Browser, url: string): Promise<number> {
  const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
  const page = await context.newPage();
  await page.goto(url, { waitUntil: "commit" });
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
  await context.close();
  return painted;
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
  // The floor: only the elements the frame is waited for, served from loopback.
  const blank = createServer((_request, response) => {
    response.writeHead(200, { "content-type": "text/html; charset=utf-8" });
    response.end('<!doctype html><div class="app-shell"><div class="workspace-sidebar"></div></div>');
  });
  await new Promise<void>((resolve) => blank.listen(0, "127.0.0.1", resolve));
  const blankUrl = `http://127.0.0.1:${(blank.address() as AddressInfo).port}/`;
  const browser = await launchChromium();
  try {
    const times: number[] = [];
    const floor: number[] = [];
    // Alternately, so that both meet the machine's load alike.
    for (let round = 0; round < 10; round += 1) {
      floor.push(await paintedAfterNavigation(browser, blankUrl));
      times.push(await paintedAfterNavigation(browser, host.url));
    }
    const list = (values: number[]) => values.map((t) => t.toFixed(0)).join(", ");
    lines.push(
      `navigation to painted frame: median ${median(times).toFixed(0)} ms of 10 (${list(times)}); ` +
        `blank page median ${median(floor).toFixed(0)} ms (${list(floor)}); ` +
        `ratio ${(median(times) / median(floor)).toFixed(2)} (a figure)`,
    );
  } finally {
    await browser.close();
    blank.close();
    await host.stop();
    profile.remove();
  }
  process.stdout.write(`\n${lines.join("\n")}\n`);
});
