import { describe, expect, it } from "vitest";
import type { EvidenceKind, SkillPlan, SourceEvidence } from "@quorvellin/contracts";
import {
  buildResumePayload,
  decideResume,
  parseResumePayload,
  resumeInlineEvidenceLimit,
  resumePayloadByteLimit,
} from "../../../src/rules/runs/modelRunRecovery";
import { skillPlan } from "../../../../../packages/contracts/test/fixtures";

const evidence = (id: string, displayName: string, kind: EvidenceKind = "document"): SourceEvidence => ({
  id,
  displayName,
  kind,
  immutable: true,
  contentRef: `ref-${id}`,
});

function plan(extra: Partial<SkillPlan> = {}): SkillPlan {
  return { ...skillPlan, scope: { workspaceId: "w", studentId: "s1" }, ...extra } as SkillPlan;
}

const image = (sourceId: string) => ({ sourceId, mediaType: "image/png" as const, dataBase64: "iVBORw0KGgo=" });
const bytes = (text: string) => Buffer.byteLength(text, "utf8");
const stored = (text: string) => JSON.parse(text) as { version: string; taskId: string; plan: Record<string, unknown>; attachmentRequirements: unknown[] };

describe("buildResumePayload", () => {
  const sources = [evidence("e-photo", "错题照片", "image"), evidence("e-b", "讲义"), evidence("e-a", "试卷"), evidence("e-note", "笔记", "note")];

  it("keeps fragments of exactly the inline limit and never stores images", () => {
    const fragments = [
      { sourceId: "e-a", content: "a".repeat(resumeInlineEvidenceLimit - 1000) },
      { sourceId: "e-b", content: "b".repeat(1000) },
    ];
    const payload = stored(buildResumePayload("task-1", plan({ sourceEvidence: sources, evidenceFragments: fragments, imageInputs: [image("e-photo"), image("e-unknown")] })));
    expect(Object.keys(payload)).toEqual(["version", "taskId", "plan", "attachmentRequirements"]);
    expect(payload.version).toBe("2");
    expect(payload.plan.evidenceFragments).toEqual(fragments);
    expect(payload.plan).not.toHaveProperty("imageInputs");
    // Members keep the plan's order.
    expect(Object.keys(payload.plan)).toEqual(Object.keys(plan({ sourceEvidence: sources, evidenceFragments: fragments })));
    expect(payload.attachmentRequirements).toEqual([{ sourceId: "e-photo", displayName: "错题照片", kind: "image", contentRef: "ref-e-photo" }]);
  });

  it("drops every fragment one unit past the limit and asks for their sources in evidence order", () => {
    const fragments = [
      { sourceId: "e-a", content: "a".repeat(resumeInlineEvidenceLimit) },
      { sourceId: "e-b", content: "b" },
      { sourceId: "e-a", content: "again" },
      { sourceId: "e-gone", content: "no source entry" },
    ];
    const payload = stored(buildResumePayload("task-1", plan({ sourceEvidence: sources, evidenceFragments: fragments })));
    expect(payload.plan).not.toHaveProperty("evidenceFragments");
    expect(payload.attachmentRequirements).toEqual([
      { sourceId: "e-b", displayName: "讲义", kind: "document", contentRef: "ref-e-b" },
      { sourceId: "e-a", displayName: "试卷", kind: "document", contentRef: "ref-e-a" },
    ]);
  });

  it("asks for nothing when the evidence is a note without fragments or images", () => {
    const payload = stored(buildResumePayload("task-1", plan({ sourceEvidence: [evidence("e-note", "笔记", "note")] })));
    expect(payload.attachmentRequirements).toEqual([]);
  });

  describe("the back end's byte limit", () => {
    // 256,000 units of Chinese are 768,000 bytes: within the inline limit, yet
    // with long instructions past what the back end stores.
    const chinese = "函数单调".repeat(resumeInlineEvidenceLimit / 4);
    const withFragments = (padding: number) =>
      plan({
        systemInstructions: "讲".repeat(60_000) + "a".repeat(padding),
        sourceEvidence: [evidence("e-a", "试卷")],
        evidenceFragments: [{ sourceId: "e-a", content: chinese }],
      });
    const fittingPadding = resumePayloadByteLimit - bytes(buildResumePayload("task-1", withFragments(0)));

    it("keeps fragments when the payload is exactly at the limit", () => {
      expect(chinese.length).toBe(resumeInlineEvidenceLimit);
      expect(fittingPadding).toBeGreaterThan(0);
      const payload = buildResumePayload("task-1", withFragments(fittingPadding));
      expect(bytes(payload)).toBe(resumePayloadByteLimit);
      expect(stored(payload).plan.evidenceFragments).toHaveLength(1);
      expect(stored(payload).attachmentRequirements).toEqual([]);
    });

    it("drops them one byte past it, as for oversized fragments", () => {
      const payload = buildResumePayload("task-1", withFragments(fittingPadding + 1));
      expect(bytes(payload)).toBeLessThan(resumePayloadByteLimit);
      expect(stored(payload).plan).not.toHaveProperty("evidenceFragments");
      expect(stored(payload).attachmentRequirements).toEqual([{ sourceId: "e-a", displayName: "试卷", kind: "document", contentRef: "ref-e-a" }]);
      expect(parseResumePayload(payload).plan.systemInstructions).toHaveLength(60_000 + fittingPadding + 1);
    });

    it("leaves a payload too large without fragments for the back end to refuse", () => {
      const huge = plan({ systemInstructions: "讲".repeat(400_000), sourceEvidence: [evidence("e-a", "试卷")], evidenceFragments: [{ sourceId: "e-a", content: "短" }] });
      const payload = buildResumePayload("task-1", huge);
      expect(bytes(payload)).toBeGreaterThan(resumePayloadByteLimit);
      expect(stored(payload).plan).not.toHaveProperty("evidenceFragments");
    });
  });
});

describe("parseResumePayload", () => {
  const requirement = { sourceId: "e-a", displayName: "试卷", kind: "document", contentRef: "ref-e-a" };
  const v2 = (members: Record<string, unknown>) =>
    JSON.stringify({ version: "2", taskId: "task-1", plan: plan(), attachmentRequirements: [], ...members });

  it("reads back what buildResumePayload wrote", () => {
    const original = plan({ sourceEvidence: [evidence("e-a", "试卷")], imageInputs: [image("e-a")] });
    expect(parseResumePayload(buildResumePayload("task-1", original))).toEqual({
      taskId: "task-1",
      plan: plan({ sourceEvidence: [evidence("e-a", "试卷")] }),
      attachmentRequirements: [requirement],
    });
  });

  it.each([
    ["true asks for the original material", true, [{ sourceId: "legacy-attachment", displayName: "原任务资料", kind: "unknown", contentRef: "legacy-reentry-required" }]],
    ["false asks for nothing", false, []],
    ["absent asks for nothing", undefined, []],
  ])("version 1 with attachmentReentryRequired %s", (_name, flag, expected) => {
    const text = JSON.stringify({ version: "1", taskId: "task-1", plan: plan(), attachmentReentryRequired: flag });
    expect(parseResumePayload(text)).toEqual({ taskId: "task-1", plan: plan(), attachmentRequirements: expected });
  });

  it("accepts eight requirements", () => {
    expect(parseResumePayload(v2({ attachmentRequirements: Array(8).fill(requirement) })).attachmentRequirements).toHaveLength(8);
  });

  it.each([
    ["version 3", v2({ version: "3" }), "恢复记录版本无效"],
    ["version as a number", v2({ version: 2 }), "恢复记录版本无效"],
    ["a numeric task id", v2({ taskId: 7 }), "恢复记录版本无效"],
    ["a list", "[]", "恢复记录版本无效"],
    ["null", "null", "恢复记录版本无效"],
    ["requirements that are no list", v2({ attachmentRequirements: {} }), "恢复记录中的资料要求无效"],
    ["nine requirements", v2({ attachmentRequirements: Array(9).fill(requirement) }), "恢复记录中的资料要求无效"],
    ["a blank display name", v2({ attachmentRequirements: [{ ...requirement, displayName: " " }] }), "恢复记录中的资料要求无效"],
    ["a missing content reference", v2({ attachmentRequirements: [{ ...requirement, contentRef: undefined }] }), "恢复记录中的资料要求无效"],
    ["a null entry", v2({ attachmentRequirements: [null] }), "恢复记录中的资料要求无效"],
    ["a list entry", v2({ attachmentRequirements: [["e-a", "试卷", "document", "ref"]] }), "恢复记录中的资料要求无效"],
    ["a plan that breaks its schema", v2({ plan: { ...plan(), runId: 5 } }), /invalid_type/],
    ["text that is no JSON", "{version", /JSON/],
  ])("fails on %s", (_name, text, message) => {
    expect(() => parseResumePayload(text)).toThrow(message);
  });
});

describe("decideResume", () => {
  const task = { id: "task-1", workspaceId: "w", studentId: "s1", title: "函数单调性" };
  const run = (payload: string, extra: Record<string, unknown> = {}) => ({
    runId: "run-1",
    workspaceId: "w",
    studentId: "s1",
    skillId: "immediate-learning",
    attempt: 2,
    resumePayloadJson: payload,
    ...extra,
  });
  const message = (id: string, createdAt: string, extra: Record<string, unknown> = {}) => ({
    id,
    role: "user" as const,
    content: `调整 ${id}`,
    taskId: "task-1",
    agentRunId: "run-1",
    agentDelivery: "steer" as const,
    createdAt,
    ...extra,
  });

  it.each([
    ["another student", run(buildResumePayload("task-1", plan()), { studentId: "s2" }), [task], "恢复记录与原任务范围不一致"],
    ["another workspace", run(buildResumePayload("task-1", plan()), { workspaceId: "w2" }), [task], "恢复记录与原任务范围不一致"],
    ["another run", run(buildResumePayload("task-1", plan({ runId: "run-9" }))), [task], "恢复记录与原任务范围不一致"],
    ["another skill", run(buildResumePayload("task-1", plan()), { skillId: "open-analysis" }), [task], "恢复记录与原任务范围不一致"],
    ["a removed task", run(buildResumePayload("task-1", plan())), [], "原任务已不存在，无法继续"],
    ["a task of another student", run(buildResumePayload("task-1", plan())), [{ ...task, studentId: "s2" }], "原任务已不存在，无法继续"],
    ["an unreadable payload", run(JSON.stringify({ version: "9", taskId: "task-1" })), [task], "恢复记录版本无效"],
  ])("refuses %s", (_name, recoverable, tasks, reason) => {
    expect(decideResume(recoverable, tasks, [])).toEqual({ kind: "refused", message: `这个中断任务无法安全恢复：${reason}` });
  });

  it("puts the question back in the composer when attachments are required", () => {
    const payload = buildResumePayload(
      "task-1",
      plan({
        sourceEvidence: [evidence("e-a", "试卷"), evidence("e-photo", "错题照片", "image")],
        imageInputs: [image("e-photo"), image("e-a")],
      }),
    );
    expect(decideResume(run(payload), [task], [message("m1", "2026-07-14T08:00:00.000Z")])).toEqual({
      kind: "reattach",
      task,
      studentId: "s1",
      skillId: "immediate-learning",
      composerText: "讲单调性",
      notice: "已恢复原问题。请重新附加“试卷”、“错题照片”，然后发送；原文件不会被修改。",
    });
  });

  it("resumes the saved plan as the next attempt when nothing was steered", () => {
    const decision = decideResume(run(buildResumePayload("task-1", plan())), [task], []);
    expect(decision).toEqual({
      kind: "resume",
      task,
      studentId: "s1",
      skillId: "immediate-learning",
      plan: plan(),
      attempt: 3,
      steeringCount: 0,
      progressText: "已恢复上次中断时保存的任务上下文，准备从模型步骤重新继续。",
    });
  });

  it("folds in the run's own steering messages once, oldest first", () => {
    const carried = plan({ userContent: "讲单调性\n\n[agent-steering:m0] 调整 m0" });
    const messages = [
      message("m2", "2026-07-14T08:02:00.000Z"),
      message("m0", "2026-07-14T08:00:00.000Z"),
      message("m1", "2026-07-14T08:01:00.000Z"),
      message("other-run", "2026-07-14T08:01:00.000Z", { agentRunId: "run-2" }),
      message("followup", "2026-07-14T08:01:00.000Z", { agentDelivery: "followup" }),
    ];
    const decision = decideResume(run(buildResumePayload("task-1", carried)), [task], messages);
    expect(decision).toMatchObject({ kind: "resume", attempt: 3, steeringCount: 2, progressText: "已恢复任务上下文和 2 条运行中调整，准备继续。" });
    if (decision.kind !== "resume") return;
    const content = decision.plan.userContent;
    expect(content.match(/\[agent-steering:m0\]/g)).toHaveLength(1);
    expect(content.indexOf("[agent-steering:m1]")).toBeLessThan(content.indexOf("[agent-steering:m2]"));
    expect(content).not.toMatch(/other-run|followup/);
  });
});
