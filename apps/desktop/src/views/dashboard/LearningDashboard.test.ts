process.env.TZ = "Asia/Shanghai";

import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { LearningDashboard, barHeight, formatUpdatedAt } from "./LearningDashboard";
import type { LearningDashboardProps } from "./LearningDashboard";
import { activeSchedule } from "./dashboardTestRecords";

const recent = new Date(Date.now() - 86_400_000).toISOString();
const scope = { workspaceId: "w", studentId: "s1" };

function render(extra: Partial<LearningDashboardProps>): string {
  return renderToStaticMarkup(
    createElement(LearningDashboard, {
      student: { id: "s1", displayName: "小林" },
      tasks: [],
      artifacts: [],
      messages: [],
      memoryObservations: [],
      stageReviews: [],
      scheduledTasks: [],
      onOpenTask: () => undefined,
      onStartTask: () => undefined,
      ...extra,
    }),
  );
}

describe("learning dashboard view", () => {
  it("shows only the invitation for a student without records", () => {
    const html = render({});
    expect(html).toContain("从第一次真实对话开始了解孩子");
    expect(html).toContain("开始对话");
    expect(html).not.toContain("dashboard-state-facts");
    expect(html).not.toContain("dashboard-weekly-assistance");
  });

  it("shows a lone schedule as the current focus, with an empty trend and no open button", () => {
    const schedule = activeSchedule(recent);
    const html = render({ scheduledTasks: [schedule] });
    expect(html).toContain("正在形成学习判断");
    expect(html).toContain("当前重点：每天背二十个单词");
    expect(html).toContain("尚未形成可比较的阶段趋势");
    expect(html).toContain("当前安排：每天 20:00");
    expect(html).not.toContain("打开相关记录");
    expect(html.match(/dashboard-assistance-trend/g)).toHaveLength(1);
    expect(html.match(/title="\d+\/\d+ · 0 项"/g)).toHaveLength(14);
  });

  it("shows a trend point's confidence and an artifact's open button", () => {
    const html = render({
      stageReviews: [
        {
          ...scope,
          id: "r1",
          title: "第一阶段",
          summary: "总结",
          sourceIds: ["m1"],
          signals: [{ dimension: "学习方法", direction: "improving", statement: "更主动", confidence: 0.666, sourceIds: ["m1"] }],
          periodStart: recent,
          periodEnd: recent,
          createdAt: recent,
        },
      ],
      artifacts: [{ ...scope, id: "a1", taskId: "t1", title: "讲义", status: "accepted", version: 1, createdAt: recent }],
    });
    expect(html).toContain("判断把握：67%");
    expect(html).toContain("trend-improving");
    expect(html).toContain("打开相关记录");
    expect(html).toContain("依据为当前本地任务或成果记录。");
  });
});

describe("dashboard helpers", () => {
  it.each([
    [10, 10, 100],
    [1, 10, 12],
    [0, 10, 2],
    [0, 0, 2],
  ])("gives a count of %i beside a peak of %i a bar of %i%%", (count, peak, height) => {
    expect(barHeight(count, peak)).toBe(height);
  });

  it("formats the update time, or says why it cannot", () => {
    expect(formatUpdatedAt(null)).toBe("尚未形成可展示的学习状态");
    expect(formatUpdatedAt("not a time")).toBe("更新时间未知");
    expect(formatUpdatedAt("2026-06-13T23:30:00.000Z")).toMatch(/^更新于 6\/14 07:30$/);
  });
});
