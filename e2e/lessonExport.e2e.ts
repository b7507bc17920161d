// Exported lesson pages opened from disk in Chromium, without the program:
// they play their stages and checkpoints, draw plots and figures, show lesson
// markup as text and make no request of any kind.
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { join } from "node:path";
import { pathToFileURL } from "node:url";
import type { Browser, Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { launchChromium } from "./support/chromium";
import { createProfile, programPath, repositoryRoot, startHost } from "./support/headlessHost";
import type { Profile, RunningHost } from "./support/headlessHost";

const artifactDirectory = join(repositoryRoot, "test-artifacts");

const checkpoints = [
  { prompt: "哪个更大？", options: ["1/2", "2/3"], correctIndex: 1, explanation: "通分后 4/6 > 3/6。" },
  { prompt: "<i>最后一题</i>", options: ["对", "错", "不确定"], correctIndex: 0, explanation: "相等。" },
];

const lessonV1 = {
  version: "1",
  title: "<b>分数</b>的比较",
  introduction: "先通分 & 再比较",
  visualMode: "comparison",
  steps: [
    { title: "通分", explanation: "<script>window.hacked = 1</script>\n第二行", visualLabels: ["1/2 = 3/6", "2/3 = 4/6"] },
    { title: "比较", explanation: "看分子", visualLabels: ["3 < 4", "所以 1/2 < 2/3"] },
  ],
  checkpoints,
  closingPrompt: "你能自己比较 3/4 和 5/6 吗？",
};

const lessonV2 = {
  version: "2",
  title: "图形与函数",
  introduction: "看图理解",
  scenes: [
    {
      title: "函数图像",
      explanation: "二次函数",
      visual: {
        type: "function-plot",
        xRange: [-5, 5],
        yRange: [-2, 8],
        functions: [{ expression: "x^2", label: "f", paletteIndex: 0 }],
        points: [
          { x: 0, y: 0, label: "顶点" },
          { x: 2, y: 4, label: "P" },
        ],
      },
    },
    {
      title: "三角形",
      explanation: "直角三角形",
      visual: {
        type: "geometry",
        xRange: [0, 10],
        yRange: [0, 5],
        points: [
          { id: "A", x: 1, y: 1, label: "A", movable: true },
          { id: "B", x: 5, y: 1, label: "B", movable: false },
          { id: "C", x: 1, y: 4, label: "C", movable: false },
        ],
        segments: [{ from: "B", to: "C", label: "斜边" }],
        circles: [{ center: "A", radius: 1, label: "" }],
        polygons: [{ pointIds: ["A", "B", "C"], label: "" }],
      },
    },
    {
      title: "流程",
      explanation: "步骤",
      visual: {
        type: "flow",
        direction: "LR",
        nodes: [
          { id: "s", label: "读题", kind: "start" },
          { id: "d", label: "是否通分", kind: "decision" },
          { id: "r", label: "得出结论", kind: "result" },
        ],
        edges: [{ from: "s", to: "d", label: "" }],
      },
    },
    {
      title: "公式",
      explanation: "勾股定理",
      visual: { type: "formula", latex: "a^2 + b^2 = c^2", caption: "直角边与斜边", terms: [{ symbol: "c", meaning: "斜边" }] },
    },
    {
      title: "知识图",
      explanation: "整理",
      visual: { type: "knowledge-map", root: { label: "分数", children: [{ label: "通分" }, { label: "约分", children: [] }] } },
    },
  ],
  checkpoints: [checkpoints[0]],
  closingPrompt: "结束",
};

function sql(database: string, statement: string): void {
  execFileSync("sqlite3", [database, statement]);
}

async function openPage(browser: Browser, path: string): Promise<{ page: Page; requests: string[] }> {
  const page = await browser.newPage({ viewport: { width: 1280, height: 900 } });
  const address = pathToFileURL(path).href;
  const requests: string[] = [];
  page.on("request", (request) => {
    if (request.url() !== address) requests.push(request.url());
  });
  await page.goto(address);
  await page.locator("#stage article").waitFor();
  return { page, requests };
}

const text = (page: Page, selector: string) => page.locator(selector).innerText();

describe.skipIf(!existsSync(programPath))("exported lesson pages", () => {
  let browser: Browser;
  let profile: Profile;
  let host: RunningHost;
  let root: string;

  async function exportLesson(artifactId: string, lesson: object): Promise<string> {
    const answer = await host.command("export_interactive_lesson", {
      request: { workspaceId: "workspace-1", studentId: "student-1", artifactId, title: "分数", lesson },
    });
    expect(answer.error).toBeUndefined();
    const { relativePath } = answer.ok as { relativePath: string };
    return join(root, "小明", relativePath);
  }

  beforeAll(async () => {
    browser = await launchChromium();
    profile = createProfile("lessons");
    host = await startHost(profile);
    root = join(profile.home, "学习空间");
    const configured = await host.command("configure_workspace_location", {
      request: { rootPath: root, students: [{ id: "student-1", displayName: "小明" }] },
    });
    expect(configured.error).toBeUndefined();
    const database = join(profile.dataDirectory, "quorvellin.db");
    sql(
      database,
      "INSERT INTO workspaces (id, name, current_student_id, created_at, updated_at, payload_json) VALUES ('workspace-1', '家', 'student-1', 't', 't', '{}');" +
        "INSERT INTO students (id, workspace_id, display_name, grade, created_at, updated_at, payload_json) VALUES ('student-1', 'workspace-1', '小明', '高一', 't', 't', '{}');" +
        "INSERT INTO tasks (id, workspace_id, student_id, status, created_at, updated_at, payload_json) VALUES ('task-1', 'workspace-1', 'student-1', 'completed', 't', 't', '{}');" +
        "INSERT INTO artifacts (id, workspace_id, student_id, task_id, status, version, created_at, updated_at, payload_json) VALUES " +
        "('artifact-v1', 'workspace-1', 'student-1', 'task-1', 'accepted', 1, 't', 't', '{}'), ('artifact-v2', 'workspace-1', 'student-1', 'task-1', 'accepted', 1, 't', 't', '{}');",
    );
  });

  afterAll(async () => {
    await host?.stop();
    await browser?.close();
    profile?.remove();
  });

  it("plays a version-1 lesson with its checkpoints and shows markup as text", async () => {
    const { page, requests } = await openPage(browser, await exportLesson("artifact-v1", lessonV1));
    expect(await page.title()).toBe("<b>分数</b>的比较 · 澄栎互动讲解");
    expect(await text(page, "#lesson-title")).toBe("<b>分数</b>的比较");
    expect(await text(page, "#lesson-introduction")).toBe("先通分 & 再比较");
    expect(await text(page, "#progress-label")).toBe("1 / 4");
    expect(await page.locator("#previous").isDisabled()).toBe(true);
    expect(await page.locator(".visual.comparison .visual-node").allInnerTexts()).toEqual(["1/2 = 3/6", "2/3 = 4/6"]);
    expect(await text(page, "#stage .explanation")).toBe("<script>window.hacked = 1</script>\n第二行");
    expect(await page.locator("#stage script, #stage b, #stage i, header b").count()).toBe(0);
    expect(await page.evaluate(() => "hacked" in window)).toBe(false);

    await page.click("#next");
    expect(await text(page, "#next")).toBe("进入自测");
    await page.click("#next");
    expect(await text(page, "#progress-label")).toBe("3 / 4");
    expect(await text(page, "#next")).toBe("下一题");
    expect(await text(page, ".quiz .eyebrow")).toBe("理解检查 1");
    expect(await page.locator(".feedback").textContent()).toBe("选择一个答案，澄栎会立即解释。 ");
    await page.locator(".option").nth(0).click();
    expect(await page.locator(".option.incorrect").allInnerTexts()).toEqual(["1/2"]);
    expect(await page.locator(".option.correct").allInnerTexts()).toEqual(["2/3"]);
    expect(await text(page, ".feedback")).toBe("再看一步。通分后 4/6 > 3/6。");
    await page.locator(".option").nth(1).click();
    expect(await page.locator(".option.incorrect").count()).toBe(0);
    expect(await text(page, ".feedback")).toBe("理解正确。通分后 4/6 > 3/6。");
    expect(await page.locator(".closing").count()).toBe(0);

    await page.click("#next");
    expect(await text(page, ".quiz-prompt")).toBe("<i>最后一题</i>");
    expect(await text(page, ".closing")).toBe("你能自己比较 3/4 和 5/6 吗？");
    expect(await text(page, "#next")).toBe("已完成");
    expect(await page.locator("#next").isDisabled()).toBe(true);
    expect(await page.locator("#progress-bar").evaluate((bar) => (bar as HTMLElement).style.width)).toBe("100%");
    // Back and forward again: the checkpoint starts unanswered.
    await page.click("#previous");
    await page.click("#next");
    expect(await page.locator(".option.correct, .option.incorrect").count()).toBe(0);
    expect(requests).toEqual([]);
    await page.close();
  });

  it("draws a version-2 lesson's plot, figure, flow, formula and map", async () => {
    const { page, requests } = await openPage(browser, await exportLesson("artifact-v2", lessonV2));
    expect(await text(page, "#progress-label")).toBe("1 / 6");
    // The plot: grid, both axes, the points and the legend; no curve.
    expect(await page.locator(".diagram svg line").count()).toBe(24);
    expect(await page.locator(".diagram svg circle").count()).toBe(2);
    expect(await page.locator(".diagram svg path, .diagram svg polyline").count()).toBe(0);
    expect(await text(page, ".diagram-legend")).toBe("f：x^2");

    await page.click("#next");
    // The figure: polygons, segments, circles, then the points on top.
    expect(await page.locator(".diagram svg polygon").count()).toBe(1);
    const fills = await page.locator(".diagram svg circle[r='5']").evaluateAll((nodes) => nodes.map((node) => node.getAttribute("fill")));
    expect(fills).toEqual(["#f0c965", "#fff", "#fff"]);
    // Radius 1 in ranges 10 and 5 wide: min(72, 60) = 60 units.
    expect(await page.locator(".diagram svg circle[fill='none']").getAttribute("r")).toBe("60");
    expect(await page.locator(".diagram svg text").allTextContents()).toEqual(["A", "B", "C"]);
    mkdirSync(artifactDirectory, { recursive: true });
    await page.screenshot({ path: join(artifactDirectory, "lesson-geometry.png"), fullPage: true });

    await page.click("#next");
    expect(await page.locator(".flow.LR .flow-node").allInnerTexts()).toEqual(["读题", "是否通分", "得出结论"]);
    expect(await page.locator(".flow-node.decision").count()).toBe(1);
    expect(await page.locator(".flow-arrow").allInnerTexts()).toEqual(["→", "→"]);

    await page.click("#next");
    expect(await text(page, ".formula-expression")).toBe("a^2 + b^2 = c^2");
    expect(await text(page, ".term strong")).toBe("c");

    await page.click("#next");
    expect(await text(page, "#next")).toBe("进入自测");
    expect(await page.locator(".knowledge-map li > span").allInnerTexts()).toEqual(["分数", "通分", "约分"]);
    expect(await page.locator(".knowledge-map ul").count()).toBe(2);
    expect(requests).toEqual([]);
    await page.close();
  });
});
