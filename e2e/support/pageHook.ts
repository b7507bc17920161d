// The validation-only page hook as browser tests drive it: the controller's
// fields as JSON and its handlers by name.
import type { Page } from "playwright-core";

interface Hook {
  controller(): unknown;
  call(name: string, ...args: unknown[]): Promise<unknown>;
}

export async function openWithHook(page: Page, url: string): Promise<void> {
  await page.goto(`${url}&testHooks=1`);
  await page.waitForFunction(() => "__quorvellinTest" in window);
}

export function controller<T>(page: Page): Promise<T> {
  return page.evaluate(() => (window as unknown as { __quorvellinTest: Hook }).__quorvellinTest.controller()) as Promise<T>;
}

export function call<T = unknown>(page: Page, name: string, ...args: unknown[]): Promise<T> {
  return page.evaluate(
    ([handler, given]) => (window as unknown as { __quorvellinTest: Hook }).__quorvellinTest.call(handler, ...given),
    [name, args] as const,
  ) as Promise<T>;
}
