// Typing in the composer of a task with 500 messages against the same in an
// empty task, in one headless Chromium run against the headless host: the
// time from each keystroke to the next painted frame, median of 50
// keystrokes each. Prints both medians and their ratio (goal ≤ 1.3); asserts
// nothing about speed.
import type { Page } from "playwright-core";
import { it } from "vitest";
import { launchChromium } from "./support/chromium";
import { consentGiven } from "./support/consent";
import { createProfile, startHost } from "./support/headlessHost";

const keystrokes = 50;
const messageCount = 500;
const scope = { workspaceId: "workspace-local", studentId: "student-local" };

function median(values: number[]): number {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 === 1 ? sorted[middle]! : (sorted[middle - 1]! + sorted[middle]!) / 2;
}

interface Hook {
  dispatch(action: object): void;
  controller(): { productStateLoaded: boolean };
  call(name: string, ...args: unknown[]): Promise<unknown>;
}

/** Types `keystrokes` characters and answers each one's time from keydown to the frame painted after it. */
async function typingDelays(page: Page): Promise<number[]> {
  const input = page.getByLabel("对话输入");
  await input.fill("");
  await input.focus();
  await page.evaluate(() => {
    const target = document.querySelector<HTMLTextAreaElement>('textarea[aria-label="对话输入"]')!;
    const page = window as unknown as { typingDelays: number[]; typingStart: number; typingWatched?: boolean };
    page.typingDelays = [];
    if (page.typingWatched === true) return;
    page.typingWatched = true;
    target.addEventListener("keydown", (event) => {
      page.typingStart = event.timeStamp;
    });
    target.addEventListener("input", () => {
      const start = page.typingStart;
      // The frame is painted after the animation-frame callbacks; a task posted from one runs after the paint.
      requestAnimationFrame(() => {
        const channel = new MessageChannel();
        channel.port1.onmessage = () => page.typingDelays.push(performance.now() - start);
        channel.port2.postMessage(null);
      });
    });
  });
  for (let n = 0; n < keystrokes; n += 1) {
    await page.keyboard.press(String.fromCharCode(97 + (n % 26)));
    await page.waitForFunction((count) => (window as unknown as { typingDelays: number[] }).typingDelays.length >= count, n + 1);
  }
  return page.evaluate(() => (window as unknown as { typingDelays: number[] }).typingDelays);
}

it("measures typing in a long conversation", { timeout: 600_000 }, async () => {
  const profile = createProfile("typing-bench");
  const host = await startHost(profile);
  const browser = await launchChromium();
  try {
    const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
    await consentGiven(page);
    await page.goto(`${host.url}&testHooks=1`);
    await page.waitForFunction(() => "__quorvellinTest" in window);
    await page.waitForFunction(() =>
      (window as unknown as { __quorvellinTest: Hook }).__quorvellinTest.controller().productStateLoaded,
    );

    const empty = await typingDelays(page);

    await page.evaluate(
      ({ count, scope }) => {
        const hook = (window as unknown as { __quorvellinTest: Hook }).__quorvellinTest;
        const at = (n: number) => new Date(Date.UTC(2026, 0, 1) + n * 60_000).toISOString();
        hook.dispatch({
          type: "taskCreated",
          task: { ...scope, id: "task-long", title: "很长的对话", status: "completed", createdAt: at(0), updatedAt: at(0) },
        });
        for (let n = 0; n < count; n += 1) {
          hook.dispatch({
            type: "messageAppended",
            message: {
              ...scope,
              id: `message-long-${n}`,
              conversationId: "conversation-student-local",
              role: n % 2 === 0 ? "user" : "assistant",
              kind: "message",
              content: `第 ${n} 条：函数的单调性描述了自变量增大时函数值的变化趋势。\n\n再看一个例子。`,
              sourceIds: [],
              taskId: "task-long",
              createdAt: at(n + 1),
            },
          });
        }
        return hook.call("openTask", "task-long");
      },
      { count: messageCount, scope },
    );
    await page.locator(".persisted-message").nth(messageCount - 1).waitFor({ state: "attached" });
    const long = await typingDelays(page);

    const emptyMedian = median(empty);
    const longMedian = median(long);
    process.stdout.write(
      [
        "",
        `keystroke to next paint, empty task: median ${emptyMedian.toFixed(2)} ms of ${empty.length}`,
        `keystroke to next paint, task of ${messageCount} messages: median ${longMedian.toFixed(2)} ms of ${long.length}`,
        `ratio: ${(longMedian / emptyMedian).toFixed(2)} (goal ≤ 1.3)`,
        "",
      ].join("\n"),
    );
  } finally {
    await browser.close();
    await host.stop();
    profile.remove();
  }
});
