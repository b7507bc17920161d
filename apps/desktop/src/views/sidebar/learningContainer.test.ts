import { describe, expect, it } from "vitest";
import type { TaskRecord, TaskStatus } from "@quorvellin/contracts";
import { recentLearningTasks, unfinishedTaskCount } from "./learningContainer";

function task(id: string, status: TaskStatus, updatedAt: string, extra: Partial<TaskRecord> = {}): TaskRecord {
  return {
    id,
    workspaceId: "workspace-local",
    studentId: "student-local",
    title: `任务 ${id}`,
    status,
    createdAt: "2026-01-01T00:00:00.000Z",
    updatedAt,
    ...extra,
  };
}

describe("recent learning tasks", () => {
  it("puts unfinished tasks first, then completed, then failed, each newest first", () => {
    const tasks = [
      task("failed-new", "failed", "2026-01-09T00:00:00.000Z"),
      task("done-new", "completed", "2026-01-08T00:00:00.000Z"),
      task("waiting", "waiting_for_input", "2026-01-02T00:00:00.000Z"),
      task("done-old", "completed", "2026-01-03T00:00:00.000Z"),
      task("running", "running", "2026-01-04T00:00:00.000Z"),
    ];
    expect(recentLearningTasks(tasks, 10).map((item) => item.id)).toEqual([
      "running",
      "waiting",
      "done-new",
      "done-old",
      "failed-new",
    ]);
    const waiting = recentLearningTasks(tasks, 10).find((item) => item.id === "waiting");
    expect(waiting).toMatchObject({ statusLabel: "等待补充", needsAttention: true });
  });

  it("shows four of five unfinished tasks while counting all five", () => {
    const tasks = [
      ...["a", "b", "c", "d", "e"].map((id, n) => task(id, "draft", `2026-01-0${n + 1}T00:00:00.000Z`)),
      task("broken", "failed", "2026-02-01T00:00:00.000Z"),
    ];
    expect(recentLearningTasks(tasks).map((item) => item.id)).toEqual(["e", "d", "c", "b"]);
    expect(unfinishedTaskCount(tasks)).toBe(5);
  });

  it("leaves out archived and cancelled tasks, and answers nothing for a limit of zero", () => {
    const tasks = [
      task("archived", "running", "2026-01-01T00:00:00.000Z", { archivedAt: "2026-01-02T00:00:00.000Z" }),
      task("cancelled", "cancelled", "2026-01-01T00:00:00.000Z"),
    ];
    expect(recentLearningTasks(tasks)).toEqual([]);
    expect(unfinishedTaskCount(tasks)).toBe(0);
    expect(recentLearningTasks([task("x", "draft", "2026-01-01T00:00:00.000Z")], 0)).toEqual([]);
  });
});
