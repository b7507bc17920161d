import { describe, expect, it } from "vitest";
import { archiveFinishedTasks, restoreArchivedTasks } from "../../../src/controller/results/feedback";
import { historyListsOf, startTaskWithText } from "../../../src/controller/navigation/secondaryViews";
import { patchSlice } from "../../../src/store/store";
import { task } from "../../support/records";
import { controllerFixture } from "../controllerFixture";

const ids = (tasks: readonly { id: string }[]) => tasks.map((entry) => entry.id);

describe("the history lists", () => {
  it("split the student's tasks, leaving out background skills, other students and (from all) archived tasks", () => {
    const tasks = [
      task("进行中", { id: "t-running", status: "running" }),
      task("已完成", { id: "t-done", status: "completed" }),
      task("失败", { id: "t-failed", status: "failed" }),
      task("已归档", { id: "t-archived", status: "completed", archivedAt: "2026-03-02T00:00:00.000Z" }),
      task("复盘", { id: "t-review", status: "completed", skillId: "stage-review" }),
      task("定时", { id: "t-exec", status: "running", skillId: "scheduled-task-execution" }),
      task("别人的", { id: "t-other", studentId: "student-2" }),
      task("无技能", { id: "t-plain", status: "draft", skillId: undefined }),
    ];
    const lists = historyListsOf(tasks, "student-local");
    expect(ids(lists.studentTasks)).toEqual(["t-running", "t-done", "t-failed", "t-plain"]);
    expect(ids(lists.pendingTasks)).toEqual(["t-running", "t-plain"]);
    expect(ids(lists.finishedTasks)).toEqual(["t-done", "t-failed"]);
    expect(ids(lists.archivedTasks)).toEqual(["t-archived"]);
  });
});

describe("archiving and restoring from the history view", () => {
  function withTasks() {
    const fixture = controllerFixture();
    const { store } = fixture.context;
    patchSlice(store, "product", {
      tasks: [
        task("进行中", { id: "t-running", status: "running" }),
        task("已完成", { id: "t-done", status: "completed" }),
      ],
    });
    patchSlice(store, "navigation", { primaryView: "history", selectedTaskId: "t-done", freshTask: false });
    return fixture;
  }

  it("archives the finished tasks, leaves the open one in new-task mode and shows the archive", () => {
    const { context } = withTasks();
    archiveFinishedTasks(context);
    const state = context.store.getState();
    expect(state.product.tasks.find((entry) => entry.id === "t-done")?.archivedAt).toBeDefined();
    expect(state.product.tasks.find((entry) => entry.id === "t-running")?.archivedAt).toBeUndefined();
    expect(state.navigation.taskFilter).toBe("archived");
    expect(state.navigation).toMatchObject({ primaryView: "history", freshTask: true, selectedTaskId: null });

    restoreArchivedTasks(context);
    const restored = context.store.getState();
    expect(restored.product.tasks.every((entry) => entry.archivedAt === undefined)).toBe(true);
    expect(restored.navigation.taskFilter).toBe("all");
  });

  it("does nothing, not even a filter change, when there is nothing to archive or restore", () => {
    const { context } = withTasks();
    patchSlice(context.store, "navigation", { taskFilter: "pending" });
    restoreArchivedTasks(context);
    expect(context.store.getState().navigation.taskFilter).toBe("pending");
  });
});

describe("starting a task from the expert centre", () => {
  it("prepares the task view with the skill and the text, and sends nothing", () => {
    const fixture = controllerFixture();
    patchSlice(fixture.context.store, "navigation", { primaryView: "skills" });
    startTaskWithText(fixture.context, "open-analysis", "请把刚才验证有效的方法，整理成以后还能继续使用的家庭方法：");
    const state = fixture.context.store.getState();
    expect(state.navigation).toMatchObject({ primaryView: "task", freshTask: true, composerSkillId: "open-analysis" });
    expect(state.composer.composerText).toBe("请把刚才验证有效的方法，整理成以后还能继续使用的家庭方法：");
    expect(fixture.calls).toEqual([]);
  });
});
