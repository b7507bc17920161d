import { describe, expect, it } from "vitest";
import { ToolBrokerError } from "@quorvellin/harness";
import type { ToolDenial } from "@quorvellin/harness";
import { createArtifactTools } from "../../../src/harness/artifactTools";
import type { ArtifactGateway } from "../../../src/harness/artifactTools";
import {
  artifactMutationRequest,
  artifactProposalRequest,
  artifactToolInvocation,
  buildCompletionArtifact,
  offeredArtifactAction,
  saveSourcesOf,
  savesAutomatically,
  skillManifestFor,
} from "../../../src/rules/results/completionArtifact";
import { artifact, immediate, json, plan } from "../../support/resultFixtures";

const savedAt = new Date(2026, 2, 5, 9, 30).toISOString();

function build(skillId = "immediate-learning", existingArtifacts = [artifact({ taskId: "other", version: 7 })], body = json(immediate())) {
  const { displayName, version } = skillManifestFor(skillId);
  return buildCompletionArtifact({
    plan: plan(skillId),
    taskId: "t1",
    body,
    occurredAt: savedAt,
    existingArtifacts,
    skillDisplayName: displayName,
    skillVersion: version,
  });
}

describe("buildCompletionArtifact", () => {
  it("makes the first proposed version of the task with its display body", () => {
    const record = build();
    expect(record).toMatchObject({
      id: "artifact-run-1",
      workspaceId: "w",
      studentId: "s1",
      taskId: "t1",
      title: "即时讲懂与自测 · 2026/3/5",
      status: "proposed",
      version: 1,
      createdAt: savedAt,
      content: {
        format: "json",
        body: json(immediate()),
        sourceIds: ["e1", "e2"],
        generatedBy: { skillId: "immediate-learning", skillVersion: "1.1.0", outputContractName: "immediate-learning-output-v1" },
        generatedAt: savedAt,
      },
    });
    expect(record.content?.displayBody).toMatch(/^# 二次函数的顶点\n\n需要先配方/u);
    expect(record.content?.displayBody?.endsWith("保存位置：澄栎成果 / 讲解与自测")).toBe(true);
  });

  it("numbers the next version after the task's highest", () => {
    const existing = [artifact({ version: 1 }), artifact({ version: 3 }), artifact({ taskId: "other", version: 9 })];
    expect(build("immediate-learning", existing).version).toBe(4);
  });

  it("leaves the display body out when the answer cannot be presented", () => {
    expect(build("open-analysis", [], "不是结构化的回答").content).not.toHaveProperty("displayBody");
  });

  it.each([
    ["document-organization", "资料理解与整理", "1.0.0"],
    ["open-analysis", "开放问题分析", "1.0.0"],
    ["unknown-skill", "即时讲懂与自测", "1.1.0"],
  ])("names %s %s %s", (skillId, displayName, version) => {
    expect(skillManifestFor(skillId)).toEqual({ displayName, version });
  });

  it.each(["scheduled-task", "stage-review", "scheduled-task-execution"])("refuses %s", (skillId) => {
    expect(() => build(skillId)).toThrow();
  });
});

describe("artifact requests", () => {
  const shown = artifact({ id: "artifact-run-0", version: 2 });

  it("shares one UUID across every id of an accept and a revert", () => {
    expect(artifactMutationRequest("accept", shown, "u1", savedAt)).toEqual({
      workspaceId: "w",
      studentId: "s1",
      artifactId: "artifact-run-0",
      runId: "run-u1",
      toolCallId: "tool-u1",
      mutationId: "mutation-artifact-run-0-v2-u1",
      idempotencyKey: "artifact-run-0:accept:v2:u1",
      occurredAt: savedAt,
    });
    expect(artifactMutationRequest("revert", shown, "u2", savedAt)).toMatchObject({
      runId: "run-u2",
      toolCallId: "tool-u2",
      mutationId: "revert-artifact-run-0-v2-u2",
      idempotencyKey: "artifact-run-0:revert:v2:u2",
    });
  });

  it("proposes under the plan's run with the save's tool call id", () => {
    expect(artifactProposalRequest(shown, "run-1", "u3", savedAt)).toEqual({
      workspaceId: "w",
      studentId: "s1",
      runId: "run-1",
      toolCallId: "tool-u3",
      occurredAt: savedAt,
      artifact: shown,
    });
  });
});

describe("artifact writes through the broker", () => {
  function gateway(log: string[]): ArtifactGateway {
    return {
      propose: async (request) => (log.push(`propose ${request.toolCallId}`), { artifactId: request.artifact.id, idempotentReplay: false }),
      accept: async (request) => (log.push(`accept ${request.idempotencyKey}`), { mutationId: request.mutationId, state: "committed", idempotentReplay: false }),
      revert: async (request) => (log.push(`revert ${request.idempotencyKey}`), { mutationId: request.mutationId, state: "reverted", idempotentReplay: false }),
    };
  }
  const signal = new AbortController().signal;

  it.each([
    ["workspace-full", undefined],
    ["ask", "approval-u4"],
  ] as const)("in %s the write passes (token %s)", async (mode, token) => {
    const log: string[] = [];
    const denials: ToolDenial[] = [];
    const request = artifactMutationRequest("accept", artifact(), "u4", savedAt);
    const { call, context } = artifactToolInvocation("artifact.accept", request, mode, "u4", (denial) => denials.push(denial));
    expect(call.approvalToken).toBe(token);
    expect(call).toMatchObject({ toolName: "artifact.accept", toolCallId: "tool-u4", runId: "run-u4", arguments: request });
    await createArtifactTools(gateway(log)).execute(call, context, signal);
    expect(log).toEqual(["accept artifact-run-0:accept:v1:u4"]);
    expect(denials).toEqual([]);
  });

  it("a built record passes the proposal check in workspace-full", async () => {
    const log: string[] = [];
    const request = artifactProposalRequest(build(), "run-1", "u6", savedAt);
    const { call, context } = artifactToolInvocation("artifact.propose", request, "workspace-full", "u6", () => {});
    await createArtifactTools(gateway(log)).execute(call, context, signal);
    expect(log).toEqual(["propose tool-u6"]);
  });

  it("in custom the proposal is refused and recorded as a denial", async () => {
    const log: string[] = [];
    const denials: ToolDenial[] = [];
    const record = build();
    const request = artifactProposalRequest(record, "run-1", "u5", savedAt);
    const { call, context } = artifactToolInvocation("artifact.propose", request, "custom", "u5", (denial) => denials.push(denial));
    expect(call).not.toHaveProperty("approvalToken");
    expect(Object.keys(call)).toEqual(["workspaceId", "studentId", "runId", "toolCallId", "toolName", "arguments"]);
    const refused = createArtifactTools(gateway(log)).execute(call, context, signal);
    await expect(refused).rejects.toThrow(new ToolBrokerError("approval_required", "reversible_workspace_write tool effect requires explicit approval"));
    expect(log).toEqual([]);
    expect(denials).toEqual([
      { workspaceId: "w", studentId: "s1", runId: "run-1", toolCallId: "tool-u5", toolName: "artifact.propose", risk: "write", reason: "approval_required" },
    ]);
  });
});

describe("save rules", () => {
  const shownPlan = plan("open-analysis");
  const ready = { completedPlan: shownPlan, currentTaskId: "t1", answerText: "答案", resultReady: true };

  it.each([
    ["the shown result", ready, { plan: shownPlan, taskId: "t1", body: "答案" }],
    ["an explicit request while nothing is shown", { resultReady: false, request: { plan: plan("immediate-learning"), taskId: "t2", body: "新" } }, { plan: plan("immediate-learning"), taskId: "t2", body: "新" }],
    ["a result not ready", { ...ready, resultReady: false }, null],
    ["no answer", { ...ready, answerText: "" }, null],
    ["no task", { ...ready, currentTaskId: null }, null],
    ["an arrangement", { ...ready, completedPlan: plan("scheduled-task") }, null],
    ["a background skill", { ...ready, request: { plan: plan("stage-review") } }, null],
    ["a background execution", { ...ready, completedPlan: plan("scheduled-task-execution") }, null],
  ])("saves %s", (_case, sources, expected) => {
    expect(saveSourcesOf(sources)).toEqual(expected);
  });

  const automatic = { resultReady: true, completedPlan: { skillId: "open-analysis" }, resultSaveStatus: "idle" as const, permissionMode: "workspace-full" as const, answerText: "答案" };
  it.each([
    ["a ready result in workspace-full", {}, true],
    ["ask", { permissionMode: "ask" as const }, false],
    ["custom", { permissionMode: "custom" as const }, false],
    ["a save under way", { resultSaveStatus: "saving" as const }, false],
    ["a saved result", { resultSaveStatus: "saved" as const }, false],
    ["a stage review", { completedPlan: { skillId: "stage-review" } }, false],
    ["an empty answer", { answerText: "" }, false],
    ["no result", { resultReady: false }, false],
  ])("saves automatically for %s: %s", (_case, extra, expected) => {
    expect(savesAutomatically({ ...automatic, ...extra })).toBe(expected);
  });

  it.each([
    [artifact({ version: 2, status: "proposed" }), "accept"],
    [artifact({ version: 2, status: "accepted" }), "revert"],
    [artifact({ version: 1, status: "accepted" }), "history"],
    [undefined, null],
  ])("offers %# %s", (shown, offered) => {
    expect(offeredArtifactAction(shown, [artifact({ version: 1 }), artifact({ version: 2 })])).toBe(offered);
  });
});
