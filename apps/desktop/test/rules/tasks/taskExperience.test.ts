import { describe, expect, it } from "vitest";
import {
  buildArtifactAdjustmentPrompt,
  goalFromPlan,
  summarizeTaskForHistory,
  taskDurationLabel,
  taskNotificationContent,
} from "../../../src/rules/tasks/taskExperience";
import { artifact, message, task } from "../../support/records";

const start = "2026-03-01T08:00:00.000Z";
const after = (seconds: number) => new Date(Date.parse(start) + seconds * 1000).toISOString();

describe("task experience", () => {
  it.each([
    [20, undefined, "1分钟"],
    [0, undefined, "不到1分钟"],
    [-60, undefined, "不到1分钟"],
    [89, undefined, "1分钟"],
    [90, undefined, "2分钟"],
    [3600, undefined, "1小时"],
    [3660, undefined, "1小时1分钟"],
    [30, 7200, "2小时"],
  ])("%is to update, completion %s: %s", (updated, completed, label) => {
    expect(
      taskDurationLabel({
        createdAt: start,
        updatedAt: after(updated),
        ...(completed === undefined ? {} : { completedAt: after(completed) }),
      }),
    ).toBe(label);
    expect(taskDurationLabel({ createdAt: "not a time", updatedAt: start })).toBe("不到1分钟");
  });

  it("makes the goal from the plan", () => {
    const plan = { taskSummary: "复习函数", complexity: "multi_step" as const, deliverables: ["1", "2", "3", "4", "5", "6"], completionCriteria: ["a"] };
    expect(goalFromPlan(plan, [])).toEqual({
      summary: "复习函数",
      deliverables: ["1", "2", "3", "4"],
      completionCriteria: ["a"],
      sourceSummary: "将结合当前对话，并按需查找当前学生学习空间中的相关资料。",
      requiresConfirmation: true,
    });
    expect(goalFromPlan({ ...plan, complexity: "quick" }, [{}, {}])).toMatchObject({
      sourceSummary: "将优先参考您选择的 2 份资料，并结合当前对话。",
      requiresConfirmation: false,
    });
  });

  it("summarises a task for the history", () => {
    const done = task("函数", { createdAt: start, updatedAt: after(600), goal: undefined });
    const messages = [
      message("a", { taskId: done.id, sourceIds: ["s1", "s2"] }),
      message("b", { taskId: done.id, sourceIds: ["s2"] }),
      message("c", { sourceIds: ["s3"] }),
    ];
    const versions = [artifact("第一版", "x", done.id), artifact("第二版", "y", done.id, { version: 2 })];
    expect(summarizeTaskForHistory(done, versions, messages)).toMatchObject({
      outcomeSummary: "第二版",
      sourceCount: 2,
      artifactCount: 2,
      latestArtifactVersion: 2,
      durationLabel: "10分钟",
    });
    expect(summarizeTaskForHistory(done, [], []).outcomeSummary).toBe("继续打开任务可查看详细过程。");
  });

  it("builds the adjustment request and refuses what cannot be adjusted", () => {
    const shown = artifact("讲义", "字".repeat(24000), "task-1", { version: 3 });
    const prompt = buildArtifactAdjustmentPrompt({ title: "函数" }, shown, "  改第二段 ");
    expect(prompt.split("\n\n")).toEqual([
      "请对“函数”的第 3 版成果做一次局部调整。",
      "需要调整：改第二段",
      "除上述部分外，保持其他已经确认的结构、事实和结论不变。不要从头重写，也不要声称已经保存。",
      "原成果如下：",
      "字".repeat(24000),
    ]);
    const long = artifact("讲义", `${"字".repeat(23999)}😀😀`, "task-1");
    expect(buildArtifactAdjustmentPrompt({ title: "函数" }, long, "改").endsWith(`${"字".repeat(23999)}\n\n[原成果较长，以上为本次可调整的主要内容]`)).toBe(true);
    expect(() => buildArtifactAdjustmentPrompt({ title: "函数" }, shown, " ")).toThrow("请先说明希望调整的部分");
    expect(() => buildArtifactAdjustmentPrompt({ title: "函数" }, { version: 1 }, "改")).toThrow("当前成果没有可供调整的正文");
  });

  it.each([
    ["cancelled", undefined, undefined],
    ["running", undefined, undefined],
    ["completed", undefined, { title: "已完成 · 函数", body: "本次任务已经完成，可以继续使用或调整成果。" }],
    ["completed", "讲清了", { title: "已完成 · 函数", body: "讲清了" }],
    ["waiting_for_input", undefined, { title: "等待补充 · 函数", body: "还需要一条信息才能安全继续。" }],
  ] as const)("notification of %s", (status, outcomeSummary, content) => {
    expect(taskNotificationContent({ status, title: "函数", ...(outcomeSummary ? { outcomeSummary } : {}) })).toEqual(content);
  });
});
