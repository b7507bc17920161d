import { describe, expect, it } from "vitest";
import type { ScheduledTaskRecord } from "@quorvellin/contracts";
import { artifact, message, task } from "../../../test/support/records";
import { scheduleDescription, scheduleStatusLine, studentSchedules, summarizeHistoryRows } from "./secondaryModel";

function schedule(id: string, extra: Partial<ScheduledTaskRecord> = {}): ScheduledTaskRecord {
  return {
    id,
    workspaceId: "workspace-local",
    studentId: "student-local",
    origin: "user",
    instruction: "复盘英语阅读",
    schedule: { kind: "recurring", expression: "每周日 20:00", timezone: "Asia/Shanghai" },
    status: "active",
    createdAt: "2026-03-01T08:00:00.000Z",
    updatedAt: "2026-03-01T08:00:00.000Z",
    ...extra,
  };
}

describe("history row summaries", () => {
  it("count each task's own sources and versions only, and fall back to the fixed outcome", () => {
    const first = task("函数", { id: "t-1" });
    const second = task("空任务", { id: "t-2" });
    const messages = [
      message("a", { taskId: "t-1", sourceIds: ["s-1", "s-2"] }),
      message("b", { taskId: "t-1", sourceIds: ["s-2"] }),
      message("c", { taskId: "t-other", sourceIds: ["s-9"] }),
    ];
    const artifacts = [
      artifact("讲解 v1", "正文", "t-1", { version: 1 }),
      artifact("讲解 v3", "正文", "t-1", { version: 3 }),
      artifact("别的", "正文", "t-other"),
    ];
    const rows = summarizeHistoryRows([first, second], artifacts, messages);
    expect(rows.get("t-1")).toMatchObject({ outcomeSummary: "讲解 v3", sourceCount: 2, artifactCount: 2, latestArtifactVersion: 3 });
    expect(rows.get("t-2")).toMatchObject({
      outcomeSummary: "继续打开任务可查看详细过程。",
      sourceCount: 0,
      artifactCount: 0,
      latestArtifactVersion: undefined,
    });
  });
});

describe("scheduled rows", () => {
  it("list only the student's schedules, newest update first", () => {
    const rows = studentSchedules(
      [
        schedule("old", { updatedAt: "2026-03-01T08:00:00.000Z" }),
        schedule("other", { studentId: "student-2", updatedAt: "2026-03-09T08:00:00.000Z" }),
        schedule("new", { updatedAt: "2026-03-05T08:00:00.000Z" }),
      ],
      "student-local",
    );
    expect(rows.map((row) => row.id)).toEqual(["new", "old"]);
  });

  it.each([
    [{ status: "active" }, "进行中"],
    [{ status: "paused" }, "已暂停"],
    [{ status: "cancelled" }, "已取消"],
    [{ status: "completed" }, "已完成"],
    [{ status: "active", dueAt: "2026-03-08T11:30:00.000Z" }, `进行中 · 下次 ${new Date("2026-03-08T11:30:00.000Z").toLocaleString("zh-CN")}`],
  ] as const)("show the status line %j", (fields, line) => {
    expect(scheduleStatusLine(schedule("s", fields as Partial<ScheduledTaskRecord>))).toBe(line);
  });

  it("mark a proposed review as the system's suggestion", () => {
    expect(scheduleDescription(schedule("s", { origin: "model_review" }))).toBe("澄栎建议 · 每周日 20:00");
    expect(scheduleDescription(schedule("s"))).toBe("每周日 20:00");
  });
});
