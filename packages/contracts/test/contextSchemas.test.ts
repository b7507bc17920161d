import { describe, expect, it } from "vitest";
import type * as z from "zod";
import {
  conversationBranchSchema,
  conversationMessageRecordSchema,
  conversationRecordSchema,
  isMemoryObservationValid,
  memoryObservationRecordSchema,
  parse,
  safeParse,
  scheduledTaskRecordSchema,
  stageReviewRecordSchema,
  validMemoryObservations,
} from "../src";
import * as fixture from "./fixtures";

function issues(schema: z.ZodType, value: unknown) {
  const result = safeParse(schema, value);
  return result.success ? [] : result.issues.map((issue) => ({ code: issue.code, path: issue.path, message: issue.message }));
}

describe("conversations", () => {
  it("reports repeated branch ids and a self-parent, each once, at their paths", () => {
    const found = issues(conversationRecordSchema, {
      ...fixture.conversation,
      branches: [fixture.branch("b1", "m1"), fixture.branch("b1", "m2"), fixture.branch("b3", "m3", "b3")],
    });
    expect(found).toEqual([
      { code: "custom", path: ["branches", 1, "id"], message: "Conversation branch ids must be unique" },
      { code: "custom", path: ["branches", 2, "parentBranchId"], message: "Conversation branch cannot be its own parent" },
    ]);
  });

  it("requires the active branch and every parent to exist, in any list position", () => {
    expect(
      issues(conversationRecordSchema, {
        ...fixture.conversation,
        activeBranchId: "b9",
        branches: [fixture.branch("b2", "m1", "b1"), fixture.branch("b1", "m1"), fixture.branch("b3", "m1", "gone")],
      }),
    ).toEqual([
      { code: "custom", path: ["activeBranchId"], message: "Active conversation branch must exist" },
      { code: "custom", path: ["branches", 2, "parentBranchId"], message: "Parent conversation branch must exist" },
    ]);
  });

  it("refuses 65 branches but still runs the branch rules", () => {
    const branches = Array.from({ length: 65 }, (_, i) => fixture.branch(`b${i}`, "m1"));
    const found = issues(conversationRecordSchema, { ...fixture.conversation, activeBranchId: "none", branches });
    expect(found.map((issue) => issue.code)).toEqual(["too_big", "custom"]);
  });

  it("skips the branch rules while a member has a wrong type, value or undeclared member", () => {
    const dangling = { ...fixture.conversation, activeBranchId: "none" };
    expect(issues(conversationRecordSchema, { ...dangling, kind: "secondary" }).map((i) => i.code)).toEqual(["invalid_value"]);
    expect(
      issues(conversationRecordSchema, { ...dangling, branches: [{ ...fixture.branch("b1", "m1"), note: 1 }] }).map((i) => i.code),
    ).toEqual(["unrecognized_keys"]);
    expect(issues(conversationRecordSchema, { ...dangling, title: "" }).map((i) => i.code)).toEqual(["too_small", "custom"]);
  });

  it("closes the branch record", () => {
    expect(issues(conversationBranchSchema, { ...fixture.branch("b1", "m1"), extra: true })[0]?.code).toBe("unrecognized_keys");
  });
});

describe("messages", () => {
  it("defaults sourceIds to the empty list, in table order", () => {
    const parsed = parse(conversationMessageRecordSchema, { ...fixture.message, note: "dropped" });
    expect(parsed.sourceIds).toEqual([]);
    expect(Object.keys(parsed)).toEqual([
      "id",
      "conversationId",
      "workspaceId",
      "studentId",
      "role",
      "kind",
      "content",
      "sourceIds",
      "createdAt",
    ]);
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    ["steer without task and run", { agentDelivery: "steer" }, ["Steering messages must identify the active task and run"]],
    ["steer without run", { agentDelivery: "steer", taskId: "task-1" }, ["Steering messages must identify the active task and run"]],
    ["steer with task and run", { agentDelivery: "steer", taskId: "task-1", agentRunId: "run-1" }, []],
    ["followup alone", { agentDelivery: "followup" }, []],
    ["delivery later", { agentDelivery: "later" }, ["invalid_value"]],
    ["content of 524288", { content: `  ${"x".repeat(524288)}  ` }, []],
    ["content of 524289", { content: "x".repeat(524289) }, ["too_big"]],
    ["role bot", { role: "bot" }, ["invalid_value"]],
  ])("%s", (_name, change, expected) => {
    const found = issues(conversationMessageRecordSchema, { ...fixture.message, ...change });
    expect(found.map((issue) => (issue.code === "custom" ? issue.message : issue.code))).toEqual(expected);
  });
});

describe("memory observations", () => {
  const t = "2026-07-14T08:00:00.000Z";
  const observation = parse(memoryObservationRecordSchema, fixture.observation);

  it.each<[string, Record<string, unknown>, boolean]>([
    ["pending without expiry", {}, true],
    ["confirmed", { verificationStatus: "confirmed" }, true],
    ["disputed", { verificationStatus: "disputed" }, false],
    ["excluded and confirmed", { status: "excluded", verificationStatus: "confirmed" }, false],
    ["expired without expiresAt", { status: "expired" }, false],
    ["expiring exactly now", { expiresAt: t }, false],
    ["expiring one millisecond later", { expiresAt: "2026-07-14T08:00:00.001Z" }, true],
    ["unreadable expiry", { expiresAt: "someday" }, false],
    ["of another student", { studentId: "student-2" }, false],
  ])("%s: %s", (_name, change, valid) => {
    expect(isMemoryObservationValid({ ...observation, ...change }, "student-1", t)).toBe(valid);
  });

  it("takes the evaluation time as a date, milliseconds or text", () => {
    const expiring = { ...observation, expiresAt: "2026-07-14T08:00:00.001Z" };
    expect(isMemoryObservationValid(expiring, "student-1", new Date(t))).toBe(true);
    expect(isMemoryObservationValid(expiring, "student-1", Date.parse(t) + 1)).toBe(false);
  });

  it.each([["not a date"], [Number.NaN], [Number.POSITIVE_INFINITY], [new Date("x")]])(
    "fails on an evaluation time of %s",
    (time) => {
      expect(() => isMemoryObservationValid(observation, "student-1", time)).toThrow(
        "Memory observation evaluation time is invalid",
      );
    },
  );

  it("keeps the list order of the valid observations", () => {
    const list = [
      { ...observation, id: "o1" },
      { ...observation, id: "o2", verificationStatus: "disputed" as const },
      { ...observation, id: "o3" },
    ];
    expect(validMemoryObservations(list, "student-1", t).map((o) => o.id)).toEqual(["o1", "o3"]);
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    ["empty sourceIds", { sourceIds: [] }, ["too_small"]],
    ["statement of 2000", { statement: "x".repeat(2000) }, []],
    ["statement of 2001", { statement: "x".repeat(2001) }, ["too_big"]],
    ["status archived", { status: "archived" }, ["invalid_value"]],
  ])("schema: %s", (_name, change, codes) => {
    expect(issues(memoryObservationRecordSchema, { ...fixture.observation, ...change }).map((i) => i.code)).toEqual(codes);
  });
});

describe("stage reviews", () => {
  it("defaults signals to the empty list in its place", () => {
    const parsed = parse(stageReviewRecordSchema, fixture.stageReview);
    expect(parsed.signals).toEqual([]);
    expect(Object.keys(parsed).slice(5, 8)).toEqual(["sourceIds", "signals", "periodStart"]);
  });

  it("refuses a signal citing evidence outside the review, at the entry's path", () => {
    const found = issues(stageReviewRecordSchema, {
      ...fixture.stageReview,
      signals: [fixture.signal, { ...fixture.signal, sourceIds: ["task-2", "task-9", "task-8"] }],
    });
    expect(found).toEqual([
      { code: "custom", path: ["signals", 1, "sourceIds", 1], message: "阶段趋势只能引用本次复盘的 sourceIds" },
      { code: "custom", path: ["signals", 1, "sourceIds", 2], message: "阶段趋势只能引用本次复盘的 sourceIds" },
    ]);
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    ["title of 500", { title: "x".repeat(500) }, ["too_big"]],
    ["signal with an extra member", { signals: [{ ...fixture.signal, weight: 1 }] }, ["unrecognized_keys"]],
    ["six signals", { signals: Array.from({ length: 6 }, () => fixture.signal) }, ["too_big"]],
    ["confidence above 1", { signals: [{ ...fixture.signal, confidence: 1.2 }] }, ["too_big"]],
    ["artifactId null", { artifactId: null }, ["invalid_type"]],
  ])("%s", (_name, change, codes) => {
    expect(issues(stageReviewRecordSchema, { ...fixture.stageReview, ...change }).map((i) => i.code)).toEqual(codes);
  });
});

describe("scheduled tasks", () => {
  it("defaults origin to user and trims the schedule", () => {
    const parsed = parse(scheduledTaskRecordSchema, {
      ...fixture.scheduledTask,
      schedule: { timezone: " Asia/Shanghai ", kind: "once", expression: "2026-07-20", extra: 1 },
    });
    expect(parsed.origin).toBe("user");
    expect(parsed.schedule).toEqual({ kind: "once", expression: "2026-07-20", timezone: "Asia/Shanghai" });
    expect(Object.keys(parsed).slice(0, 4)).toEqual(["id", "workspaceId", "studentId", "origin"]);
  });

  it.each<[string, unknown, string]>([
    ["an empty object", {}, "invalid_type"],
    ["a number", 5, "invalid_type"],
    ["null", null, "invalid_type"],
  ])("refuses a schedule of %s", (_name, schedule, code) => {
    expect(issues(scheduledTaskRecordSchema, { ...fixture.scheduledTask, schedule })[0]?.code).toBe(code);
  });

  it("refuses the status done and keeps model_review origins with their source task", () => {
    expect(issues(scheduledTaskRecordSchema, { ...fixture.scheduledTask, status: "done" })[0]?.code).toBe("invalid_value");
    const review = parse(scheduledTaskRecordSchema, {
      ...fixture.scheduledTask,
      origin: "model_review",
      sourceTaskId: "task-1",
      openingQuestion: "还记得上次的题吗？",
    });
    expect(review).toMatchObject({ origin: "model_review", sourceTaskId: "task-1" });
  });
});
