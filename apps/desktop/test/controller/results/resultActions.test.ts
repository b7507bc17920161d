import { describe, expect, it } from "vitest";
import type { TaskRecord } from "@quorvellin/contracts";
import {
  archiveFinishedTasks,
  canRateResult,
  docxExportFailure,
  docxExportOutcome,
  familySkillProblem,
  restoreArchivedTasks,
} from "../../../src/controller/results/resultActions";
import type { FamilySkillCandidate } from "../../../src/controller/results/resultActions";
import { ensureNotificationPermission, notifyTaskStatus, taskStatusMap, tasksToNotify } from "../../../src/rules/reminders/taskNotifications";

const at = "2026-03-05T10:00:00.000Z";
function task(id: string, status: TaskRecord["status"], extra: Partial<TaskRecord> = {}): TaskRecord {
  return { id, workspaceId: "w", studentId: "s1", title: `任务${id}`, status, createdAt: at, updatedAt: at, ...extra };
}

describe("rating and family skills", () => {
  it("rates a shown result once", () => {
    expect(canRateResult("idle", {}, {})).toBe(true);
    expect(canRateResult("helpful", {}, {})).toBe(false);
    expect(canRateResult("not_solved", {}, {})).toBe(false);
    expect(canRateResult("idle", null, {})).toBe(false);
    expect(canRateResult("idle", {}, undefined)).toBe(false);
  });

  const candidate = (extra: Partial<FamilySkillCandidate> = {}): FamilySkillCandidate => ({
    plan: { runId: "run-1", safetyNotices: [] },
    task: { id: "t1", title: "孩子的数学作业" },
    answerText: "答案",
    studentId: "s1",
    messages: [
      { role: "assistant", taskId: "t1", studentId: "s1", content: "好的" },
      { role: "user", taskId: "t1", studentId: "s2", content: "别的学生" },
      { role: "user", taskId: "t1", studentId: "s1", content: "帮我讲讲这道数学题" },
    ],
    doneRunIds: new Set(),
    ...extra,
  });

  it("takes the task's first user message of the student as the problem, else its title", () => {
    expect(familySkillProblem(candidate())).toBe("帮我讲讲这道数学题");
    expect(familySkillProblem(candidate({ messages: [] }))).toBe("孩子的数学作业");
  });

  it.each([
    ["a blank answer", { answerText: "  " }],
    ["a run already judged", { doneRunIds: new Set(["run-1"]) }],
    ["a high-impact notice", { plan: { runId: "run-1", safetyNotices: ["不得自动写入长期学生结论"] } }],
    ["a general task", { messages: [{ role: "user", taskId: "t1", studentId: "s1", content: "请讲一下二次函数的顶点怎么求" }] }],
  ])("starts no curation for %s", (_case, extra) => {
    expect(familySkillProblem(candidate(extra))).toBeNull();
  });
});

describe("Word export outcome", () => {
  it.each([
    [{ saved: true, path: "/home/a/成果.docx" }, { status: "saved", message: "Word 文档已导出：/home/a/成果.docx" }],
    [{ saved: true, path: null }, { status: "saved", message: "Word 文档已导出：您选择的位置" }],
    [{ saved: false }, { status: "idle", message: "" }],
  ])("%j", (result, outcome) => {
    expect(docxExportOutcome(result)).toEqual(outcome);
  });

  it("shows the page's own failure but not the back end's refusal", () => {
    expect(docxExportFailure("成果正文为空或过长")).toEqual({ status: "failed", message: "Word 文档导出失败" });
    expect(docxExportFailure(new Error("成果文档无法生成"))).toEqual({ status: "failed", message: "成果文档无法生成" });
  });
});

describe("archiving and restoring", () => {
  const tasks = [
    task("done", "completed"),
    task("failed", "failed"),
    task("stopped", "cancelled"),
    task("running", "running"),
    task("review", "completed", { skillId: "stage-review" }),
    task("execution", "completed", { skillId: "scheduled-task-execution" }),
    task("other", "completed", { studentId: "s2" }),
    task("old", "completed", { archivedAt: at }),
  ];

  it("archives the student's finished visible tasks and leaves a finished current task", () => {
    expect(archiveFinishedTasks(tasks, "s1", "failed", at)).toEqual({
      action: { type: "tasksArchived", studentId: "s1", taskIds: ["done", "failed", "stopped"], occurredAt: at },
      taskFilter: "archived",
      leavesCurrentTask: true,
    });
    expect(archiveFinishedTasks(tasks, "s1", "running", at)?.leavesCurrentTask).toBe(false);
    expect(archiveFinishedTasks([task("running", "running")], "s1", undefined, at)).toBeNull();
  });

  it("restores every archived task of the student", () => {
    expect(restoreArchivedTasks(tasks, "s1", at)).toEqual({
      action: { type: "tasksRestored", studentId: "s1", taskIds: ["old"], occurredAt: at },
      taskFilter: "all",
      leavesCurrentTask: false,
    });
    expect(restoreArchivedTasks(tasks, "s2", at)).toBeNull();
  });
});

describe("task notifications", () => {
  const previous = taskStatusMap([task("a", "running"), task("b", "running")]);
  const now = [task("a", "completed"), task("b", "running"), task("new", "failed")];
  const watch = { previous, tasks: now, enabled: true, windowVisible: true, windowFocused: false };

  it.each([
    ["hidden window", { windowVisible: false, windowFocused: false }, ["a"]],
    ["visible but not focused", {}, ["a"]],
    ["focused but hidden", { windowVisible: false, windowFocused: true }, ["a"]],
    ["visible and focused", { windowFocused: true }, []],
    ["notifications off", { enabled: false }, []],
    ["no previous state", { previous: null }, []],
  ])("%s", (_case, extra, ids) => {
    expect(tasksToNotify({ ...watch, ...extra }).map((entry) => entry.id)).toEqual(ids);
  });

  it("shows a notification only with content and permission", async () => {
    const shown: string[] = [];
    const facilities = (content: { title: string; body: string } | null, permitted: boolean) => ({
      content: () => content,
      permitted: async () => permitted,
      show: (title: string, body: string) => shown.push(`${title}|${body}`),
    });
    const done = task("a", "completed");
    expect(await notifyTaskStatus(done, facilities({ title: "已完成 · 任务a", body: "好了" }, true))).toBe(true);
    expect(await notifyTaskStatus(done, facilities(null, true))).toBe(false);
    expect(await notifyTaskStatus(done, facilities({ title: "t", body: "b" }, false))).toBe(false);
    expect(shown).toEqual(["已完成 · 任务a|好了"]);
  });

  it("asks for permission only when it is not granted yet", async () => {
    const asked: string[] = [];
    const request = (answer: string) => async () => (asked.push(answer), answer);
    expect(await ensureNotificationPermission(async () => true, request("denied"))).toBe(true);
    expect(await ensureNotificationPermission(async () => false, request("granted"))).toBe(true);
    expect(await ensureNotificationPermission(async () => false, request("denied"))).toBe(false);
    expect(asked).toEqual(["granted", "denied"]);
  });
});
