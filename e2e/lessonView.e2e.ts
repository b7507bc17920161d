// The lesson player in the page, mounted through the validation-only test
// hook (the lesson dialog does not host it yet): a version 2 lesson plays
// through every kind of visual and its checkpoints, labels carrying markup
// stay text, and a lesson of cards requests none of the drawing libraries.
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Page } from "playwright-core";
import { describe, expect, it } from "vitest";
import { fullLesson } from "../apps/desktop/src/views/lesson/lessonFixture";
import { programPath, repositoryRoot } from "./support/headlessHost";
import { useBrowserAndHost } from "./support/suite";

const artifactDirectory = join(repositoryRoot, "test-artifacts");

const cardsLesson = {
  ...fullLesson,
  scenes: [
    { title: "比较", explanation: "两边对照", visual: { type: "cards", layout: "comparison", labels: ["1/2", "2/3"] } },
  ],
};

async function openPage(suite: ReturnType<typeof useBrowserAndHost>): Promise<{ page: Page; scripts: string[] }> {
  const page = await suite.browser.newPage({ viewport: { width: 1440, height: 900 } });
  const scripts: string[] = [];
  page.on("request", (request) => {
    if (request.resourceType() === "script") scripts.push(new URL(request.url()).pathname);
  });
  await page.goto(`${suite.host.url}&testHooks=1`);
  await page.waitForFunction(() => {
    const hook = (window as unknown as { __quorvellinTest?: { mountLesson?: unknown } }).__quorvellinTest;
    return typeof hook?.mountLesson === "function";
  });
  return { page, scripts };
}

function mount(page: Page, lesson: unknown) {
  return page.evaluate((value) => {
    const hook = (window as unknown as { __quorvellinTest: { mountLesson(lesson: unknown): Promise<void> } })
      .__quorvellinTest;
    return hook.mountLesson(value);
  }, lesson);
}

describe.skipIf(!existsSync(programPath))("the interactive lesson view", () => {
  const suite = useBrowserAndHost("lesson-view");

  it("plays a version 2 lesson with markup in its labels shown as text", async () => {
    mkdirSync(artifactDirectory, { recursive: true });
    const { page } = await openPage(suite);
    await mount(page, fullLesson);
    const player = page.locator(".interactive-lesson-player");
    const next = player.locator(".interactive-lesson-navigation .primary");
    const counter = player.locator(".interactive-lesson-progress small");

    await player.locator(".visual-formula-expression .katex").waitFor();
    expect(await counter.innerText()).toBe("1 / 7");
    await page.screenshot({ path: join(artifactDirectory, "lesson-view-formula.png") });

    await next.click();
    await player.locator(".visual-board svg .JXGtext, .visual-board svg text").first().waitFor();
    expect(await player.locator(".visual-board svg text", { hasText: "<img" }).count()).toBeGreaterThan(0);
    expect(await player.locator(".visual-legend span").first().innerText()).toContain("<img src=x");
    await page.screenshot({ path: join(artifactDirectory, "lesson-view-plot.png") });

    await next.click();
    await player.locator(".visual-board svg ellipse, .visual-board svg circle").first().waitFor();
    expect(await player.locator(".visual-render-error").count()).toBe(0);

    await next.click();
    await player.locator(".visual-flow svg").waitFor();
    expect(await player.locator(".visual-flow").innerText()).toContain("img src=x onerror=");
    await page.screenshot({ path: join(artifactDirectory, "lesson-view-flow.png") });

    await next.click();
    expect(await next.innerText()).toBe("进入自测");
    await player.locator(".visual-knowledge-map g.markmap-node").first().waitFor();
    expect(await player.locator(".visual-knowledge-map").innerHTML()).toContain("&lt;img src=x");
    await page.screenshot({ path: join(artifactDirectory, "lesson-view-map.png") });

    await next.click();
    expect(await next.innerText()).toBe("下一题");
    const feedback = player.locator(".interactive-lesson-feedback");
    expect(await feedback.innerText()).toBe("选择一个答案，澄栎会立即解释。");
    const options = player.locator(".interactive-lesson-options button");
    await options.nth(0).click();
    expect(await options.nth(0).getAttribute("class")).toBe("incorrect");
    expect(await options.nth(1).getAttribute("class")).toBe("correct");
    expect(await feedback.innerText()).toBe("再看一步。a<0 开口向下。");
    await options.nth(1).click();
    expect(await options.nth(0).getAttribute("class")).toBeNull();
    expect(await feedback.innerText()).toBe("理解正确。a<0 开口向下。");

    await player.getByRole("button", { name: "上一步" }).click();
    await next.click();
    expect(await options.nth(1).getAttribute("class")).toBe("correct");
    await next.click();
    expect(await next.innerText()).toBe("已完成");
    expect(await next.isDisabled()).toBe(true);
    expect(await counter.innerText()).toBe("7 / 7");
    expect(await player.locator(".interactive-lesson-closing").innerText()).toBe("试着自己画一条抛物线。");
    await page.screenshot({ path: join(artifactDirectory, "lesson-view-checkpoint.png") });

    expect(await page.locator(".interactive-lesson-player img").count()).toBe(0);
    expect(await page.evaluate(() => "__lx" in window)).toBe(false);

    // Another lesson starts over at its first scene.
    await mount(page, cardsLesson);
    expect(await counter.innerText()).toBe("1 / 3");
    await page.close();
  });

  it("requests no drawing library for a lesson of cards", async () => {
    const { page, scripts } = await openPage(suite);
    const before = scripts.length;
    await mount(page, cardsLesson);
    await page.locator(".interactive-lesson-visual.comparison").waitFor();
    const player = page.locator(".interactive-lesson-player");
    await player.locator(".interactive-lesson-navigation .primary").click();
    await player.locator(".interactive-lesson-quiz").waitFor();
    expect(scripts.slice(before).filter((path) => !/InteractiveLessonView/u.test(path))).toEqual([]);
    await page.close();
  });
});
