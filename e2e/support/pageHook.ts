// The validation page hook from a test: opening the page with it, putting
// product state in through the reducer, reading the controller's fields as
// JSON and calling its handlers by name.
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { repositoryRoot } from "./headlessHost";
import type { RunningHost } from "./headlessHost";
import { consentGiven } from "./consent";

export const artifactDirectory = join(repositoryRoot, "test-artifacts");

interface Hook {
  dispatch(action: object): void;
  controller(): Record<string, unknown>;
  call(name: string, ...args: unknown[]): Promise<unknown>;
}

export async function openWithHook(page: Page, url: string): Promise<void> {
  await page.goto(`${url}&testHooks=1`);
  await page.waitForFunction(() => "__quorvellinTest" in window);
}

export async function openHookedPage(
  browser: Browser,
  host: RunningHost,
  { consent = true, viewport = { width: 1440, height: 900 } } = {},
): Promise<Page> {
  const page = await browser.newPage({ viewport });
  if (consent) await consentGiven(page);
  await openWithHook(page, host.url);
  return page;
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

export function dispatchAll(page: Page, actions: readonly object[]): Promise<void> {
  return page.evaluate((list) => {
    const hook = (window as unknown as { __quorvellinTest: Hook }).__quorvellinTest;
    for (const action of list) hook.dispatch(action);
  }, actions as object[]);
}

export function controllerValue<T>(page: Page, name: string): Promise<T> {
  return page.evaluate((member) => {
    const hook = (window as unknown as { __quorvellinTest: Hook }).__quorvellinTest;
    return hook.controller()[member];
  }, name) as Promise<T>;
}

export async function screenshot(page: Page, name: string, fullPage = false): Promise<void> {
  mkdirSync(artifactDirectory, { recursive: true });
  await page.screenshot({ path: join(artifactDirectory, name), fullPage });
}

/** Sets the workspace up through the back end, so that the setup dialog does not open over the page. */
export async function configureWorkspace(host: RunningHost, rootPath: string, displayName = "孩子1"): Promise<void> {
  const answer = await host.command("configure_workspace_location", {
    request: { rootPath, students: [{ id: "student-local", displayName }] },
  });
  if (answer.error !== undefined) throw new Error(answer.error);
}
