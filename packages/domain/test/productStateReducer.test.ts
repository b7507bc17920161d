import { afterEach, describe, expect, it, vi } from "vitest";
import { activeBranchMessages, currentStudent, latestTaskArtifact, productStateReducer } from "../src";
import type { ProductState, ProductStateAction } from "../src";
import { artifact, at, branch, later, message, state, task } from "./fixtures";

/** Applies the action and checks that the given state was left untouched. */
function reduce(before: ProductState, action: ProductStateAction): ProductState {
  const copy = structuredClone(before);
  try {
    return productStateReducer(before, action);
  } finally {
    expect(before).toEqual(copy);
  }
}

function failure(before: ProductState, action: ProductStateAction): string {
  try {
    reduce(before, action);
  } catch (error) {
    return (error as Error).message;
  }
  throw new Error("the action did not fail");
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

describe("refusals", () => {
  const observation = {
    id: "o1",
    workspaceId: "w",
    studentId: "s1",
    statement: "喜欢例题",
    sourceIds: ["m1"],
    status: "active",
    verificationStatus: "pending",
    observedAt: at,
    createdAt: at,
    updatedAt: at,
  };
  const skill = {
    id: "k1",
    workspaceId: "w",
    source: "official",
    displayName: "技能",
    description: "说明",
    version: "1",
    status: "enabled",
    instructions: "做法",
    riskFindings: [],
    createdAt: at,
    updatedAt: at,
  };
  const review = {
    id: "r1",
    workspaceId: "w",
    studentId: "s1",
    title: "复盘",
    summary: "总结",
    sourceIds: ["t1"],
    periodStart: at,
    periodEnd: at,
    createdAt: at,
  };
  const base = state({ memoryObservations: [observation], installedSkills: [skill], stageReviews: [review] });

  it.each<[string, ProductStateAction, string]>([
    ["switch to an unknown student", { type: "studentSwitched", studentId: "s9" }, "Unknown student scope: s9"],
    [
      "add a student with an existing id",
      { type: "studentAdded", student: { id: " s1 ", displayName: "新", grade: "高一" }, conversation: conversation("c9", "s1") },
      "Student id already exists",
    ],
    [
      "add a student with an existing conversation id",
      { type: "studentAdded", student: { id: "s3", displayName: "新", grade: "高一" }, conversation: conversation("conversation-s1", "s3") },
      "Conversation id already exists",
    ],
    [
      "add a student whose conversation names another student",
      { type: "studentAdded", student: { id: "s3", displayName: "新", grade: "高一" }, conversation: conversation("c3", "s2") },
      "Student conversation scope is invalid",
    ],
    [
      "add a student whose conversation names another workspace",
      { type: "studentAdded", student: { id: "s3", displayName: "新", grade: "高一" }, conversation: conversation("c3", "s3", "w2") },
      "Student conversation scope is invalid",
    ],
    ["create a task of another workspace", { type: "taskCreated", task: { ...task("t9", "s1"), workspaceId: "w2" } }, "Workspace scope is invalid"],
    ["create a task of an unknown student", { type: "taskCreated", task: task("t9", "s9") }, "Unknown student scope: s9"],
    ["create a task twice", { type: "taskCreated", task: task(" t1 ", "s1") }, "Task id already exists"],
    ["change an unknown task", { type: "taskStatusChanged", taskId: "t9", status: "failed", occurredAt: at }, "Task does not exist"],
    ["archive for an unknown student", { type: "tasksArchived", studentId: "s9", taskIds: ["t1"], occurredAt: at }, "Unknown student scope: s9"],
    ["archive an unknown task", { type: "tasksArchived", studentId: "s1", taskIds: ["t1", "t9"], occurredAt: at }, "Task does not exist"],
    ["archive another student's task", { type: "tasksArchived", studentId: "s1", taskIds: ["t3"], occurredAt: at }, "Task archive scope is invalid"],
    ["archive a running task", { type: "tasksArchived", studentId: "s1", taskIds: ["t1", "t2"], occurredAt: at }, "Only finished tasks can be archived"],
    ["restore another student's task", { type: "tasksRestored", studentId: "s2", taskIds: ["t1"], occurredAt: at }, "Task archive scope is invalid"],
    ["change the experience of an unknown task", { type: "taskExperienceChanged", taskId: "t9", occurredAt: at }, "Task does not exist"],
    ["append to another student's conversation", { type: "messageAppended", message: message("m9", at, { studentId: "s2" }) }, "Message conversation scope is invalid"],
    ["append to a missing conversation", { type: "messageAppended", message: message("m9", at, { conversationId: "c9" }) }, "Message conversation scope is invalid"],
    ["append on an unknown branch", { type: "messageAppended", message: message("m9", at, { agentBranchId: "b9" }) }, "Message conversation branch is invalid"],
    // Stored, such a message would make every later save and the next load fail.
    ["append citing a missing task", { type: "messageAppended", message: message("m9", at, { taskId: "t9" }) }, "Message task scope is invalid"],
    ["append citing another student's task", { type: "messageAppended", message: message("m9", at, { taskId: "t3" }) }, "Message task scope is invalid"],
    ["branch a missing conversation", { type: "conversationBranched", conversationId: "c9", branch: branch("b1", "m1") }, "Conversation does not exist"],
    ["activate a missing branch", { type: "conversationBranchActivated", conversationId: "conversation-s1", branchId: "b9" }, "Conversation branch does not exist"],
    ["activate in a missing conversation", { type: "conversationBranchActivated", conversationId: "c9" }, "Conversation does not exist"],
    ["upsert an observation of another workspace", { type: "memoryObservationUpserted", observation: { ...observation, workspaceId: "w2" } }, "Workspace scope is invalid"],
    ["remove an unknown observation", { type: "memoryObservationRemoved", observationId: "o9" }, "Memory observation does not exist"],
    ["add a stage review twice", { type: "stageReviewAdded", review }, "Stage review id already exists"],
    ["add a stage review of an unknown student", { type: "stageReviewAdded", review: { ...review, id: "r2", studentId: "s9" } }, "Unknown student scope: s9"],
    ["upsert a skill of another workspace", { type: "installedSkillUpserted", installedSkill: { ...skill, workspaceId: "w2" } }, "Workspace scope is invalid"],
    ["upsert a skill of an unknown student", { type: "installedSkillUpserted", installedSkill: { ...skill, studentId: "s9" } }, "Unknown student scope: s9"],
    ["remove an unknown skill", { type: "installedSkillRemoved", installedSkillId: "k9" }, "Installed Skill does not exist"],
    ["change the status of an unknown skill", { type: "installedSkillStatusChanged", installedSkillId: "k9", status: "disabled", occurredAt: at }, "Installed Skill does not exist"],
    ["accept an unknown artifact", { type: "artifactAccepted", artifactId: "a9", occurredAt: at }, "Unknown artifact: a9"],
  ])("%s", (_name, action, expected) => {
    expect(failure(base, action)).toBe(expected);
  });

  it("fails a record that breaks its schema with the JSON issue list", () => {
    const text = failure(base, { type: "taskCreated", task: task("t9", "s1", { status: "done" }) });
    expect(JSON.parse(text)).toMatchObject([{ code: "invalid_value", path: ["status"] }]);
  });

  it("checks the conversation before the new student", () => {
    const text = failure(base, {
      type: "studentAdded",
      student: { id: "s1", displayName: "新", grade: "高一" },
      conversation: { ...conversation("c3", "s1"), kind: "secondary" },
    });
    expect(JSON.parse(text)).toMatchObject([{ code: "invalid_value", path: ["kind"] }]);
  });

  it.each([
    ["the artifact's task is missing", [artifact("a2", "t9")]],
    ["the task belongs to another student", [artifact("a2", "t3")]],
  ])("refuses to accept or revert when %s", (_name, artifacts) => {
    const withArtifact = state({ artifacts });
    for (const type of ["artifactAccepted", "artifactReverted"] as const) {
      expect(failure(withArtifact, { type, artifactId: "a2", occurredAt: at })).toBe(
        "Artifact and task student scopes do not match",
      );
    }
  });
});

describe("tasks", () => {
  it("puts a new task first, parsed", () => {
    const next = reduce(state(), { type: "taskCreated", task: task("  t9 ", "s2", { extra: 1 }) });
    expect(next.tasks.map((t) => t.id)).toEqual(["t9", "t1", "t2", "t3"]);
    expect(next.tasks[0]).not.toHaveProperty("extra");
  });

  it("returns the very same state for an empty archive or restore", () => {
    const before = state();
    expect(reduce(before, { type: "tasksArchived", studentId: "s1", taskIds: [], occurredAt: at })).toBe(before);
    expect(reduce(before, { type: "tasksRestored", studentId: "s1", taskIds: [], occurredAt: at })).toBe(before);
  });

  it("archives a repeated finished task once and restores it", () => {
    const archived = reduce(state(), { type: "tasksArchived", studentId: "s1", taskIds: ["t1", "t1"], occurredAt: later(5) });
    expect(archived.tasks[0]).toMatchObject({ id: "t1", archivedAt: later(5), updatedAt: later(5) });
    const restored = reduce(archived, { type: "tasksRestored", studentId: "s1", taskIds: ["t1"], occurredAt: later(9) });
    expect(restored.tasks[0]).not.toHaveProperty("archivedAt");
    expect(restored.tasks[0]?.updatedAt).toBe(later(9));
    expect(restored.tasks.map((t) => t.id)).toEqual(["t1", "t2", "t3"]);
  });

  it("changes status without a new parse and keeps the place", () => {
    const next = reduce(state(), { type: "taskStatusChanged", taskId: "t2", status: "failed", occurredAt: later(1) });
    expect(next.tasks[1]).toMatchObject({ id: "t2", status: "failed", updatedAt: later(1) });
  });

  it("replaces only the given, non-empty experience members", () => {
    const goal = {
      summary: "目标",
      deliverables: ["讲解"],
      completionCriteria: ["会做"],
      sourceSummary: "试卷",
      requiresConfirmation: false,
    };
    const first = reduce(state(), { type: "taskExperienceChanged", taskId: "t1", goal, outcomeSummary: "讲完了", occurredAt: later(2) });
    const second = reduce(first, { type: "taskExperienceChanged", taskId: "t1", outcomeSummary: "  ", completedAt: later(3), occurredAt: later(4) });
    expect(second.tasks[0]).toMatchObject({ goal, outcomeSummary: "讲完了", completedAt: later(3), updatedAt: later(4) });
  });

  it("accepts and reverts an artifact together with its task", () => {
    const accepted = reduce(state(), { type: "artifactAccepted", artifactId: "a1", occurredAt: later(1) });
    expect(accepted.artifacts[0]?.status).toBe("accepted");
    expect(accepted.tasks[0]).toMatchObject({ status: "completed", updatedAt: later(1) });
    const reverted = reduce(accepted, { type: "artifactReverted", artifactId: "a1", occurredAt: later(2) });
    expect(reverted.artifacts[0]?.status).toBe("proposed");
    expect(reverted.tasks[0]).toMatchObject({ status: "awaiting_confirmation", updatedAt: later(2) });
  });
});

describe("students", () => {
  it("adds a student as the current one with its conversation last", () => {
    const next = reduce(state(), {
      type: "studentAdded",
      student: { id: "s3", displayName: " 小刚 ", grade: "高三" },
      conversation: conversation("conversation-x", "s3"),
    });
    expect(next.workspace.students.map((s) => s.id)).toEqual(["s1", "s2", "s3"]);
    expect(next.workspace.students[2]?.displayName).toBe("小刚");
    expect(next.workspace.currentStudentId).toBe("s3");
    expect(next.conversations.map((c) => c.id)).toEqual(["conversation-s1", "conversation-s2", "conversation-x"]);
    expect(currentStudent(next).id).toBe("s3");
  });

  it("switches and changes a profile, parsing the workspace again", () => {
    const switched = reduce(state(), { type: "studentSwitched", studentId: "s2" });
    expect(currentStudent(switched).displayName).toBe("小红");
    const renamed = reduce(switched, { type: "studentProfileChanged", studentId: "s2", displayName: " 小红同学 ", grade: "高二" });
    expect(renamed.workspace.students[1]).toEqual({ id: "s2", displayName: "小红同学", grade: "高二" });
    expect(() => reduce(switched, { type: "studentProfileChanged", studentId: "s2", displayName: " ", grade: "高二" })).toThrow(
      /too_small/,
    );
  });

  it("refuses a current student that names nobody", () => {
    const lost = { ...state(), workspace: { ...state().workspace, currentStudentId: "s9" } };
    expect(() => currentStudent(lost)).toThrow("Current student scope is invalid");
  });
});

describe("conversation branches", () => {
  // Main line m1 m2 m3; branch A forks after m2 with a1 a2; branch B forks from A after a1 with b1.
  const messages = [
    message("m1", later(1)),
    message("m2", later(2)),
    message("m3", later(3)),
    message("a1", later(4), { agentBranchId: "A" }),
    message("a2", later(5), { agentBranchId: "A" }),
    message("b1", later(6), { agentBranchId: "B" }),
  ];
  const withBranches = (activeBranchId?: string) =>
    state({
      conversations: [
        {
          ...conversation("conversation-s1", "s1"),
          ...(activeBranchId === undefined ? {} : { activeBranchId }),
          branches: [branch("A", "m2"), branch("B", "a1", "A")],
        },
        conversation("conversation-s2", "s2"),
      ],
      messages,
    });
  const shown = (s: ProductState) => activeBranchMessages(s, "conversation-s1").map((m) => m.id);

  it.each([
    [undefined, ["m1", "m2", "m3"]],
    ["A", ["m1", "m2", "a1", "a2"]],
    ["B", ["m1", "m2", "a1", "b1"]],
  ])("shows with %s active: %j", (active, expected) => {
    expect(shown(withBranches(active))).toEqual(expected);
  });

  it("orders by time stamp and answers nothing for an unknown conversation", () => {
    const base = withBranches();
    const shuffled = { ...base, messages: [...base.messages].reverse() };
    expect(shown(shuffled)).toEqual(["m1", "m2", "m3"]);
    expect(activeBranchMessages(shuffled, "c9")).toEqual([]);
  });

  it("detects a branch cycle and a missing active branch", () => {
    const base = withBranches("B");
    const cyclic = {
      ...base,
      conversations: base.conversations.map((c) =>
        c.id === "conversation-s1" ? { ...c, branches: [branch("A", "m2", "B"), branch("B", "a1", "A")] } : c,
      ),
    };
    expect(() => shown(cyclic)).toThrow("Conversation branch cycle detected");
    const dangling = {
      ...base,
      conversations: base.conversations.map((c) => (c.id === "conversation-s1" ? { ...c, branches: [branch("B", "a1", "A")] } : c)),
    };
    expect(() => shown(dangling)).toThrow("Active conversation branch is missing");
  });

  it.each<[string, ReturnType<typeof branch>, string]>([
    ["a branch of the main line while A is active", branch("C", "m1"), "Conversation branch must fork from the active branch"],
    ["a checkpoint on the main line after m2", branch("C", "m3", "A"), "Conversation checkpoint is outside the active branch"],
    ["a checkpoint on another branch", branch("C", "b1", "A"), "Conversation checkpoint is outside the active branch"],
    ["an existing branch id", branch("B", "a1", "A"), "Conversation branch id already exists"],
  ])("refuses %s", (_name, newBranch, expected) => {
    expect(failure(withBranches("A"), { type: "conversationBranched", conversationId: "conversation-s1", branch: newBranch })).toBe(
      expected,
    );
  });

  it.each([["m2"], ["m1"], ["a2"]])("forks from A at %s and activates the new branch", (checkpoint) => {
    const next = reduce(withBranches("A"), {
      type: "conversationBranched",
      conversationId: "conversation-s1",
      branch: branch("C", checkpoint, "A"),
    });
    expect(next.conversations[0]).toMatchObject({
      activeBranchId: "C",
      scrollAnchorMessageId: checkpoint,
      updatedAt: later(30),
    });
    expect(next.conversations[0]?.branches?.map((b) => b.id)).toEqual(["A", "B", "C"]);
  });

  it("refuses a 65th branch through the conversation's own rules", () => {
    const many = Array.from({ length: 64 }, (_, i) => branch(`x${i}`, "m1"));
    const full = state({
      conversations: [{ ...conversation("conversation-s1", "s1"), branches: many }, conversation("conversation-s2", "s2")],
      messages,
    });
    const text = failure(full, { type: "conversationBranched", conversationId: "conversation-s1", branch: branch("C", "m1") });
    expect(JSON.parse(text)).toMatchObject([{ code: "too_big", path: ["branches"] }]);
  });

  it("appends a message on the active branch and moves the conversation's times", () => {
    const next = reduce(withBranches("B"), { type: "messageAppended", message: message("b2", later(40)) });
    expect(next.messages.at(-1)).toMatchObject({ id: "b2", agentBranchId: "B" });
    expect(next.conversations[0]).toMatchObject({ lastMessageAt: later(40), updatedAt: later(40) });
    expect(shown(next)).toEqual(["m1", "m2", "a1", "b1", "b2"]);
    expect(failure(next, { type: "messageAppended", message: message("b2", later(41)) })).toBe("Message id already exists");
  });

  describe("activation", () => {
    afterEach(() => {
      vi.useRealTimers();
    });

    it("activates a branch and returns to the main line with the current time", () => {
      vi.useFakeTimers();
      vi.setSystemTime(new Date("2026-07-15T09:30:00.000Z"));
      const onB = reduce(withBranches(), { type: "conversationBranchActivated", conversationId: "conversation-s1", branchId: "B" });
      expect(onB.conversations[0]).toMatchObject({ activeBranchId: "B", updatedAt: "2026-07-15T09:30:00.000Z" });
      const main = reduce(onB, { type: "conversationBranchActivated", conversationId: "conversation-s1" });
      expect(main.conversations[0]).not.toHaveProperty("activeBranchId");
      expect(shown(main)).toEqual(["m1", "m2", "m3"]);
    });
  });
});

describe("context records", () => {
  const observation = (id: string, statement: string) => ({
    id,
    workspaceId: "w",
    studentId: "s1",
    statement,
    sourceIds: ["m1"],
    status: "active",
    verificationStatus: "pending",
    observedAt: at,
    createdAt: at,
    updatedAt: at,
  });

  it("moves an upserted observation to the end and removes one", () => {
    let next = reduce(state(), { type: "memoryObservationUpserted", observation: observation("o1", "一") });
    next = reduce(next, { type: "memoryObservationUpserted", observation: observation("o2", "二") });
    next = reduce(next, { type: "memoryObservationUpserted", observation: observation("o1", "改") });
    expect(next.memoryObservations.map((o) => [o.id, o.statement])).toEqual([
      ["o2", "二"],
      ["o1", "改"],
    ]);
    next = reduce(next, { type: "memoryObservationRemoved", observationId: "o2" });
    expect(next.memoryObservations.map((o) => o.id)).toEqual(["o1"]);
  });

  it("keeps a skill's place on a status change and moves it on an upsert", () => {
    const skill = (id: string) => ({
      id,
      workspaceId: "w",
      source: "family_private",
      displayName: `技能 ${id}`,
      description: "说明",
      version: "1.0.0",
      status: "quarantined",
      instructions: "做法",
      riskFindings: ["network: 访问外部地址 (第3行)"],
      createdAt: at,
      updatedAt: at,
    });
    let next = reduce(state(), { type: "installedSkillUpserted", installedSkill: skill("k1") });
    next = reduce(next, { type: "installedSkillUpserted", installedSkill: { ...skill("k2"), studentId: "s2" } });
    next = reduce(next, { type: "installedSkillStatusChanged", installedSkillId: "k1", status: "enabled", occurredAt: later(1) });
    expect(next.installedSkills.map((s) => [s.id, s.status])).toEqual([
      ["k1", "enabled"],
      ["k2", "quarantined"],
    ]);
    expect(next.installedSkills[0]?.updatedAt).toBe(later(1));
    next = reduce(next, { type: "installedSkillUpserted", installedSkill: skill("k1") });
    expect(next.installedSkills.map((s) => s.id)).toEqual(["k2", "k1"]);
    next = reduce(next, { type: "installedSkillRemoved", installedSkillId: "k2" });
    expect(next.installedSkills.map((s) => s.id)).toEqual(["k1"]);
  });

  it("moves an upserted scheduled task to the end", () => {
    const scheduled = (id: string) => ({
      id,
      workspaceId: "w",
      studentId: "s1",
      instruction: "复盘",
      schedule: { kind: "once", expression: "2026-07-20", timezone: "Asia/Shanghai" },
      status: "active",
      createdAt: at,
      updatedAt: at,
    });
    let next = reduce(state(), { type: "scheduledTaskUpserted", scheduledTask: scheduled("x1") });
    next = reduce(next, { type: "scheduledTaskUpserted", scheduledTask: scheduled("x2") });
    next = reduce(next, { type: "scheduledTaskUpserted", scheduledTask: { ...scheduled("x1"), status: "paused" } });
    expect(next.scheduledTasks.map((t) => [t.id, t.status, t.origin])).toEqual([
      ["x2", "active", "user"],
      ["x1", "paused", "user"],
    ]);
  });
});

describe("latestTaskArtifact", () => {
  it("picks the highest version, the earlier one among equals, none without artifacts", () => {
    const s = state({
      artifacts: [
        artifact("a1", "t1"),
        artifact("a2", "t1", "s1", { version: 3 }),
        artifact("a3", "t1", "s1", { version: 3 }),
        artifact("a4", "t2", "s1", { version: 9 }),
      ],
    });
    expect(latestTaskArtifact(s, "t1")?.id).toBe("a2");
    expect(latestTaskArtifact(s, "t3")).toBeUndefined();
  });
});
