import { describe, expect, it } from "vitest";
import type { ConversationMessageRecord, TaskRecord } from "@quorvellin/contracts";
import {
  createDemoState,
  createInitialLocalState,
  initialProductState,
  messagesOfTask,
  messagesWithoutTask,
  ordinaryMode,
  selectStudentTask,
  validateProductSnapshot,
} from "../src";

describe("initial product state", () => {
  it("is the local state in the built product", () => {
    expect(ordinaryMode).toBe(true);
    expect(initialProductState(ordinaryMode).workspace.id).toBe("workspace-local");
    expect(initialProductState(false).workspace.id).toBe("workspace-demo");
  });

  it("passes validation unchanged, with the conversation validation would supply", () => {
    const state = createInitialLocalState("2026-07-14T08:00:00.000Z");
    expect(validateProductSnapshot(state)).toEqual(state);
    const { conversations: _conversations, ...withoutConversations } = state;
    expect(validateProductSnapshot(withoutConversations)).toEqual(state);
    expect(state.workspace).toEqual({
      id: "workspace-local",
      name: "家庭学习空间",
      students: [{ id: "student-local", displayName: "孩子1", grade: "高中" }],
      currentStudentId: "student-local",
      createdAt: "2026-07-14T08:00:00.000Z",
    });
    expect(state.conversations).toEqual([
      {
        id: "conversation-student-local",
        workspaceId: "workspace-local",
        studentId: "student-local",
        kind: "primary",
        title: "持续对话",
        createdAt: "2026-07-14T08:00:00.000Z",
        updatedAt: "2026-07-14T08:00:00.000Z",
      },
    ]);
  });

  it("differs between two creation times only in the three time stamps", () => {
    const first = createInitialLocalState("2026-07-14T08:00:00.000Z");
    const second = createInitialLocalState("2026-07-15T09:00:00.000Z");
    const times = (s: typeof first) => [s.workspace.createdAt, s.conversations[0]?.createdAt, s.conversations[0]?.updatedAt];
    expect(times(second)).toEqual(Array(3).fill("2026-07-15T09:00:00.000Z"));
    const stamp = (s: typeof first) =>
      JSON.parse(JSON.stringify(s).replaceAll(s.workspace.createdAt, "T")) as unknown;
    expect(stamp(first)).toEqual(stamp(second));
  });

  it("creates now by default, in millisecond form", () => {
    expect(createInitialLocalState().workspace.createdAt).toMatch(/^\d{4}-\d{2}-\d{2}T\d{2}:\d{2}:\d{2}\.\d{3}Z$/);
  });

  it("builds a valid sample state of the fixed shape", () => {
    const demo = createDemoState();
    expect(validateProductSnapshot(demo)).toEqual(demo);
    expect(demo.workspace.students.map((s) => s.grade)).toEqual(["高二", "高一"]);
    expect(demo.workspace.currentStudentId).toBe(demo.workspace.students[0]?.id);
    expect(demo.tasks.map((t) => [t.id, t.studentId, t.status, t.skillId])).toEqual([
      ["task-math-monotonicity", demo.workspace.students[0]?.id, "awaiting_confirmation", "immediate-learning"],
      ["task-english-reading", demo.workspace.students[1]?.id, "draft", "document-organization"],
    ]);
    const [artifact] = demo.artifacts;
    expect(artifact).toMatchObject({ id: "artifact-math-explanation", taskId: "task-math-monotonicity", status: "proposed", version: 1 });
    expect(artifact?.content?.sourceIds).toEqual(["evidence-math-exam-12"]);
    const body = JSON.parse(artifact?.content?.body ?? "{}") as { sourceIds: string[]; selfCheck: unknown[] };
    expect(body.sourceIds).toEqual(["evidence-math-exam-12"]);
    expect(body.selfCheck).toHaveLength(2);
    expect(demo.conversations).toHaveLength(2);
  });
});

describe("the conversation view's task", () => {
  const task = (id: string, studentId: string, updatedAt: string) =>
    ({ id, studentId, updatedAt }) as unknown as TaskRecord;
  const tasks = [
    task("t1", "s1", "2026-07-14T08:00:00.000Z"),
    task("t2", "s1", "2026-07-14T09:00:00.000Z"),
    task("t3", "s1", "2026-07-14T09:00:00.000Z"),
    task("t4", "s2", "2026-07-14T10:00:00.000Z"),
  ];

  it.each<[string, string | undefined, unknown]>([
    ["the newest, earlier in the list among equals", undefined, { kind: "default", task: tasks[1] }],
    ["an empty request like none", "", { kind: "default", task: tasks[1] }],
    ["the requested task", "t1", { kind: "explicit", task: tasks[0] }],
    ["another student's task as missing", "t4", { kind: "missing", requestedTaskId: "t4" }],
  ])("selects %s", (_name, requested, expected) => {
    expect(selectStudentTask(tasks, "s1", requested)).toEqual(expected);
  });

  it("answers empty for a student without tasks", () => {
    expect(selectStudentTask(tasks, "s3")).toEqual({ kind: "empty" });
  });

  it("splits messages between a task and the general conversation", () => {
    const messages = [
      { id: "m1", taskId: "t1" },
      { id: "m2" },
      { id: "m3", taskId: "t2" },
      { id: "m4", taskId: "t1" },
    ] as unknown as ConversationMessageRecord[];
    expect(messagesOfTask(messages).map((m) => m.id)).toEqual([]);
    expect(messagesOfTask(messages, "t1").map((m) => m.id)).toEqual(["m1", "m4"]);
    expect(messagesWithoutTask(messages).map((m) => m.id)).toEqual(["m2"]);
  });
});
