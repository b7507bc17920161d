import { describe, expect, it } from "vitest";
import type { ConversationMessageRecord, SkillPlan, TaskRecord } from "@quorvellin/contracts";
import {
  artifactMessageIdOf,
  boundActionPacksOf,
  retryableRunOf,
  taskMessagesOf,
  taskSelectionOf,
} from "../../../src/controller/navigation/taskView";
import {
  emptyPreparedRun,
  initialApprovalSlice,
  initialRequestSlice,
  initialResultSlice,
} from "../../../src/store/controllerState";

const task = (id: string, updatedAt: string) => ({ id, updatedAt }) as TaskRecord;
const older = task("task-old", "2026-12-01T08:00:00.000Z");
const newer = task("task-new", "2026-12-10T08:00:00.000Z");
const message = (id: string, taskId?: string) => ({ id, taskId }) as ConversationMessageRecord;
const plan = (allowedTools: string[]) => ({ allowedTools }) as unknown as SkillPlan;

describe("task selection", () => {
  it.each([
    ["a chosen open task", "task-old", { kind: "explicit", task: older }],
    ["a chosen task that is gone", "task-gone", { kind: "missing", requestedId: "task-gone" }],
    ["no choice: the most recently updated", null, { kind: "default", task: newer }],
  ])("%s", (_label, selectedTaskId, expected) => {
    expect(taskSelectionOf([older, newer], selectedTaskId)).toEqual(expected);
  });

  it("is empty without open tasks", () => {
    expect(taskSelectionOf([], null)).toEqual({ kind: "empty" });
  });
});

describe("task messages", () => {
  it("leaves out the assistant message the shown artifact was made from", () => {
    const hidden = artifactMessageIdOf({ id: "artifact-run-7" });
    expect(hidden).toBe("message-run-7-assistant");
    const messages = [message("message-run-7-user", "task-1"), message("message-run-7-assistant", "task-1"), message("m-2", "task-2")];
    expect(taskMessagesOf(messages, "task-1", hidden).map((shown) => shown.id)).toEqual(["message-run-7-user"]);
  });

  it("hides nothing for an artifact id of another form, and shows nothing without a task", () => {
    expect(artifactMessageIdOf({ id: "proposal-1" })).toBeUndefined();
    expect(taskMessagesOf([message("m-1", "task-1")], undefined, undefined)).toEqual([]);
  });
});

describe("retry offer and action packs", () => {
  it("offers the retry only while an upgraded plan waits", () => {
    const request = initialRequestSlice();
    expect(retryableRunOf({ request })).toBe(false);
    const withUpgrade = { ...request, preparedRun: { ...emptyPreparedRun, upgradePlan: plan([]) } };
    expect(retryableRunOf({ request: withUpgrade })).toBe(true);
  });

  it("takes the packs of the prepared plan before the held and the validated one", () => {
    const state = {
      request: initialRequestSlice(),
      approval: { ...initialApprovalSlice(), approvalPlan: plan(["memory.update"]) },
      result: { ...initialResultSlice(), completedPlan: plan(["workspace.read"]) },
    };
    expect(boundActionPacksOf(state).map((pack) => pack.id)).toEqual(["learning-memory"]);
    const prepared = { ...state.request, preparedRun: { ...emptyPreparedRun, plan: plan(["workspace.search"]) } };
    expect(boundActionPacksOf({ ...state, request: prepared }).map((pack) => pack.id)).toEqual(["learning-materials"]);
    expect(boundActionPacksOf({ ...state, approval: initialApprovalSlice(), result: initialResultSlice() })).toEqual([]);
  });
});
