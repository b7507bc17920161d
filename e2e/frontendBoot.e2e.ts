// The front end in headless Chromium against the real back end: first start,
// saving through the page hook, loading after a restart, a failing load that
// must never save, a burst of changes that must end with the last one, and a
// page hook that is whole when it appears.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { launchChromium } from "./support/chromium";
import { consentGiven } from "./support/consent";
import { createProfile, programPath, repositoryRoot, startHost } from "./support/headlessHost";
import { configureWorkspace } from "./support/pageHook";
import type { Profile, RunningHost } from "./support/headlessHost";

const artifactDirectory = join(repositoryRoot, "test-artifacts");

interface OpenedApp {
  page: Page;
  /** Bodies of every persist_product_state call the page made. */
  saves: unknown[];
}

async function openApp(browser: Browser, host: RunningHost, hooks = true): Promise<OpenedApp> {
  const page = await browser.newPage({ viewport: { width: 1440, height: 900 } });
  await consentGiven(page);
  const saves: unknown[] = [];
  page.on("request", (request) => {
    if (request.url().endsWith("/__command/persist_product_state")) saves.push(request.postDataJSON());
  });
  await page.goto(hooks ? `${host.url}&testHooks=1` : host.url);
  await page.locator(".app-shell").waitFor();
  if (hooks) await page.waitForFunction(() => "__quorvellinTest" in window);
  return { page, saves };
}

async function persistenceLine(page: Page): Promise<string> {
  const opener = page.getByRole("button", { name: "打开资料与成果" });
  if (await opener.isVisible()) await opener.click();
  return (await page.locator(".persistence-status").textContent()) ?? "";
}

async function waitForLine(page: Page, expected: string | RegExp): Promise<void> {
  await expect.poll(() => persistenceLine(page), { timeout: 15_000 }).toMatch(expected);
}

function dispatch(page: Page, action: object): Promise<void> {
  return page.evaluate((given) => {
    (window as unknown as { __quorvellinTest: { dispatch(action: object): void } }).__quorvellinTest.dispatch(given);
  }, action);
}

function studentAdded(id: string, displayName: string, grade: string) {
  return {
    type: "studentAdded",
    student: { id, displayName, grade },
    conversation: {
      id: `conversation-${id}`,
      workspaceId: "workspace-local",
      studentId: id,
      kind: "primary",
      title: "持续对话",
      createdAt: "2026-03-01T08:00:00.000Z",
      updatedAt: "2026-03-01T08:00:00.000Z",
    },
  };
}

async function storedStudents(host: RunningHost): Promise<string[]> {
  const answer = await host.command("load_product_state");
  const snapshot = answer.ok as { workspace: { students: { displayName: string; grade: string }[] } } | null;
  return snapshot?.workspace.students.map((student) => `${student.displayName} · ${student.grade}`) ?? [];
}

// A busy machine, without its timing: the page's scheduled work (React's next
// turns, which run its passive effects) waits from the moment the start-up asks
// the back end whether the page hook may exist. That answer reaches the page
// with its body already read, so all it sets off runs before the next task;
// only then is the held work let through. The voice handlers, whose flows
// register in a passive effect, are called the moment the hook appears.
function holdScheduledWorkFromStartup(): void {
  const held: (() => void)[] = [];
  let holding = false;
  const post = MessagePort.prototype.postMessage;
  MessagePort.prototype.postMessage = function (this: MessagePort, ...args: unknown[]) {
    if (holding) held.push(() => Reflect.apply(post, this, args));
    else Reflect.apply(post, this, args);
  } as MessagePort["postMessage"];
  const release = () => {
    holding = false;
    for (const send of held.splice(0)) send();
  };
  const fetchPage = window.fetch.bind(window);
  window.fetch = async (input, init) => {
    if (!String(input).endsWith("/__command/mark_frontend_ready")) return fetchPage(input, init);
    holding = true;
    const response = await fetchPage(input, init);
    const bytes = await response.arrayBuffer();
    Object.assign(window, { __heldAtAnswer: held.length });
    setTimeout(release, 0);
    const { ok, status, headers } = response;
    return { ok, status, headers, body: null, arrayBuffer: () => Promise.resolve(bytes) } as unknown as Response;
  };
  const name = "__quorvellinTest";
  window.addEventListener(name, () => {
    const hook = (window as unknown as Record<string, { call(name: string): Promise<unknown> }>)[name]!;
    const outcome = (handler: string) =>
      hook.call(handler).then(
        () => "ok",
        (reason: unknown) => String((reason as Error)?.message ?? reason),
      );
    Object.assign(window, { __firstCalls: Promise.all([outcome("cancelRecording"), outcome("endVoiceConversation")]) });
  });
}

const programBuilt = existsSync(programPath);

describe.skipIf(!programBuilt)("the front end against the headless host", () => {
  let browser: Browser;
  let profile: Profile;
  let host: RunningHost;

  let snapshotStore = true;

  beforeAll(async () => {
    browser = await launchChromium();
    profile = createProfile("boot");
    host = await startHost(profile);
    // Set up, so that the first-start setup dialog does not stand over the frame.
    await configureWorkspace(host, join(profile.home, "学习空间"));
    // A build from before the snapshot store has no load command; nothing here can pass against it.
    const probe = await host.command("load_product_state");
    snapshotStore = probe.error !== "Command load_product_state not found";
    if (!snapshotStore) process.stderr.write("skipped: this build of quorvellin has no snapshot store\n");
  });

  beforeEach((context) => {
    if (!snapshotStore) context.skip();
  });

  afterAll(async () => {
    await host?.stop();
    await browser?.close();
    profile?.remove();
  });

  it("first start marks the front end ready, shows the frame and stores the initial state", async () => {
    const { page, saves } = await openApp(browser, host);
    const selector = page.getByLabel("切换当前学生");
    await expect.poll(() => selector.locator("option:checked").textContent()).toBe("孩子1 · 高中");
    await waitForLine(page, "本地数据库已同步");
    expect(readFileSync(join(profile.dataDirectory, "frontend-ready.json"), "utf8")).toBe(
      '{\n  "frontendLoaded": true,\n  "schemaVersion": 1\n}',
    );
    expect(saves.length).toBeGreaterThan(0);
    expect(await storedStudents(host)).toEqual(["孩子1 · 高中"]);

    mkdirSync(artifactDirectory, { recursive: true });
    await page.screenshot({ path: join(artifactDirectory, "frame-1440x900.png") });
    await page.close();
  });

  it("offers no page hook unless the page was asked for one", async () => {
    const { page } = await openApp(browser, host, false);
    await waitForLine(page, "本地数据库已同步");
    expect(await page.evaluate(() => "__quorvellinTest" in window)).toBe(false);
    await page.close();
  });

  it("installs the page hook only once every handler it offers works, however late the page's effects run", async () => {
    const page = await browser.newPage();
    await consentGiven(page);
    await page.addInitScript(holdScheduledWorkFromStartup);
    await page.goto(`${host.url}&testHooks=1`);
    await page.waitForFunction(() => "__firstCalls" in window);
    const seen = await page.evaluate(async () => {
      const { __heldAtAnswer, __firstCalls } = window as unknown as { __heldAtAnswer: number; __firstCalls: Promise<string[]> };
      return { heldAtAnswer: __heldAtAnswer, firstCalls: await __firstCalls };
    });
    // Work was held when the answer came, as on a busy machine, and still each first call worked.
    expect(seen.heldAtAnswer).toBeGreaterThan(0);
    expect(seen.firstCalls).toEqual(["ok", "ok"]);
    await page.close();
  });

  it("saves a new student and loads it back after the back end restarts", async () => {
    const { page } = await openApp(browser, host);
    await waitForLine(page, "本地数据库已同步");
    await dispatch(page, studentAdded("student-second", "孩子2", "高二"));
    await expect.poll(() => storedStudents(host)).toEqual(["孩子1 · 高中", "孩子2 · 高二"]);
    await waitForLine(page, "本地数据库已同步");
    await page.close();

    await host.stop();
    host = await startHost(profile);
    const reopened = await openApp(browser, host);
    const selector = reopened.page.getByLabel("切换当前学生");
    await expect.poll(() => selector.locator("option").allTextContents()).toEqual(["孩子1 · 高中", "孩子2 · 高二"]);
    expect(await selector.locator("option:checked").textContent()).toBe("孩子2 · 高二");
    await reopened.page.close();
  });

  it("ends ten rapid changes with the last one stored", async () => {
    const { page, saves } = await openApp(browser, host);
    await waitForLine(page, "本地数据库已同步");
    await page.evaluate(async () => {
      const hook = (window as unknown as { __quorvellinTest: { dispatch(action: object): void } }).__quorvellinTest;
      for (let n = 1; n <= 10; n += 1) {
        hook.dispatch({ type: "studentProfileChanged", studentId: "student-local", displayName: `改名${n}`, grade: "高三" });
        // Let each change render and ask for its own save.
        await new Promise((resolve) => setTimeout(resolve, 0));
      }
    });
    await waitForLine(page, "本地数据库已同步");
    expect(await storedStudents(host)).toEqual(["改名10 · 高三", "孩子2 · 高二"]);
    const last = saves.at(-1) as { snapshot: { workspace: { students: { displayName: string }[] } } };
    expect(last.snapshot.workspace.students[0]?.displayName).toBe("改名10");
    await page.close();
  });

  it("shows a failed load and never saves until the page is loaded again", async () => {
    await host.stop();
    const database = join(profile.dataDirectory, "quorvellin.db");
    execFileSync("sqlite3", [database, "UPDATE workspaces SET payload_json = 'not a workspace'"]);
    host = await startHost(profile);

    const { page, saves } = await openApp(browser, host);
    await waitForLine(page, /^本地数据不可用：.+/);
    await dispatch(page, studentAdded("student-third", "孩子3", "高一"));
    await page.getByRole("button", { name: "新建任务" }).click();
    await page.waitForTimeout(500);
    expect(saves).toEqual([]);
    expect(execFileSync("sqlite3", [database, "SELECT payload_json FROM workspaces"]).toString().trim()).toBe(
      "not a workspace",
    );
    await page.close();
  });
});
