import { describe, expect, it } from "vitest";
import { validateProductSnapshot } from "../src";
import { artifact, at, message, snapshot, task, workspace } from "./fixtures";

function failure(value: unknown): string {
  try {
    validateProductSnapshot(value);
  } catch (error) {
    return (error as Error).message;
  }
  throw new Error("the snapshot was accepted");
}

const conversation = (id: string, studentId: string, workspaceId = "w") => ({
  id,
  workspaceId,
  studentId,
  kind: "primary",
  title: "持续对话",
  createdAt: at,
  updatedAt: at,
});
const primaries = [conversation("conversation-s1", "s1"), conversation("conversation-s2", "s2")];
const review = (extra: Record<string, unknown> = {}) => ({
  id: "r1",
  workspaceId: "w",
  studentId: "s1",
  title: "复盘",
  summary: "总结",
  sourceIds: ["t1"],
  periodStart: at,
  periodEnd: at,
  createdAt: at,
  ...extra,
});

describe("validateProductSnapshot", () => {
  it("answers all nine members in order, parsed, with default conversations", () => {
    const state = validateProductSnapshot({ ...snapshot(), extra: 1, tasks: [{ ...task("t1", "s1"), id: " t1 ", note: "x" }] });
    expect(Object.keys(state)).toEqual([
      "workspace",
      "tasks",
      "artifacts",
      "conversations",
      "messages",
      "memoryObservations",
      "stageReviews",
      "scheduledTasks",
      "installedSkills",
    ]);
    expect(state.tasks).toEqual([task("t1", "s1")]);
    expect(state.conversations).toEqual(primaries);
    expect(state.messages).toEqual([]);
  });

  it.each<[string, unknown, string]>([
    ["null", null, "Product state must be an object"],
    ["a list", [], "Product state must be an object"],
    ["an empty conversation list", snapshot({ conversations: [] }), "Student must have exactly one primary conversation: s1"],
    [
      "two conversations of one student",
      snapshot({ conversations: [...primaries, conversation("c3", "s2")] }),
      "Student must have exactly one primary conversation: s2",
    ],
    [
      "a conversation of an unknown student",
      snapshot({ conversations: [...primaries, conversation("c3", "s9")] }),
      "Conversation scope is invalid",
    ],
    [
      "a conversation of another workspace",
      snapshot({ conversations: [...primaries, conversation("c3", "s1", "w2")] }),
      "Conversation scope is invalid",
    ],
    [
      "a message whose task belongs to another student",
      snapshot({ messages: [message("m1", at, { taskId: "t3" })] }),
      "Persisted conversation message scope is invalid",
    ],
    [
      "a message in another student's conversation",
      snapshot({ messages: [message("m1", at, { conversationId: "conversation-s2" })] }),
      "Persisted conversation message scope is invalid",
    ],
    [
      "a message of another workspace",
      snapshot({ messages: [message("m1", at, { workspaceId: "w2" })] }),
      "Persisted conversation message scope is invalid",
    ],
    [
      "an observation of an unknown student",
      snapshot({
        memoryObservations: [
          {
            id: "o1",
            workspaceId: "w",
            studentId: "s9",
            statement: "x",
            sourceIds: ["m1"],
            status: "active",
            verificationStatus: "pending",
            observedAt: at,
            createdAt: at,
            updatedAt: at,
          },
        ],
      }),
      "Persisted memory observation scope is invalid",
    ],
    [
      "a review citing another student's artifact",
      snapshot({ artifacts: [artifact("a1", "t3", "s2")], stageReviews: [review({ artifactId: "a1" })] }),
      "Persisted stage review scope is invalid",
    ],
    [
      "a review citing a missing artifact",
      snapshot({ stageReviews: [review({ artifactId: "a9" })] }),
      "Persisted stage review scope is invalid",
    ],
    [
      "a scheduled task of another workspace",
      snapshot({
        scheduledTasks: [
          {
            id: "x1",
            workspaceId: "w2",
            studentId: "s1",
            instruction: "复盘",
            schedule: { kind: "once", expression: "明天", timezone: "Asia/Shanghai" },
            status: "active",
            createdAt: at,
            updatedAt: at,
          },
        ],
      }),
      "Persisted scheduled task scope is invalid",
    ],
    [
      "a skill of an unknown student",
      snapshot({
        installedSkills: [
          {
            id: "k1",
            workspaceId: "w",
            studentId: "s9",
            source: "official",
            displayName: "技能",
            description: "说明",
            version: "1",
            status: "enabled",
            instructions: "做法",
            riskFindings: [],
            createdAt: at,
            updatedAt: at,
          },
        ],
      }),
      "Persisted installed Skill scope is invalid",
    ],
  ])("refuses %s", (_name, value, expected) => {
    expect(failure(value)).toBe(expected);
  });

  it("checks the conversations before the other lists and fails a bad record with its issues", () => {
    const text = failure(snapshot({ conversations: [], messages: [{ id: 1 }] }));
    expect(text).toBe("Student must have exactly one primary conversation: s1");
    const issues = JSON.parse(failure(snapshot({ messages: [message("m1", at, { agentDelivery: "later" })] })));
    expect(issues).toMatchObject([{ code: "invalid_value", path: ["agentDelivery"] }]);
  });

  it("passes a task of an unknown student and a review citing its own student's artifact", () => {
    const state = validateProductSnapshot(
      snapshot({ tasks: [task("t1", "s9"), task("t3", "s2")], artifacts: [artifact("a1", "t1")], stageReviews: [review({ artifactId: "a1" })] }),
    );
    expect(state.tasks[0]?.studentId).toBe("s9");
    expect(state.stageReviews[0]?.signals).toEqual([]);
  });

  it("treats lists that are not lists as empty", () => {
    const state = validateProductSnapshot(snapshot({ tasks: "none", messages: null, installedSkills: {} }));
    expect(state.tasks).toEqual([]);
    expect(state.messages).toEqual([]);
    expect(state.installedSkills).toEqual([]);
  });

  it("fails the default conversation of a student id longer than 115 characters", () => {
    const long = "s".repeat(116);
    const text = failure({
      workspace: { ...workspace, students: [{ id: long, displayName: "长", grade: "高中" }], currentStudentId: long },
      tasks: [],
      artifacts: [],
    });
    expect(JSON.parse(text)).toMatchObject([{ code: "too_big", path: ["id"] }]);
  });
});
