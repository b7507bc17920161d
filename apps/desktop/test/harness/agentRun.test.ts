// A run with tool calls from request to answer: the loop, the executor, the
// broker's decision in mode "ask", the approval and the grant's single use.
import { describe, expect, it } from "vitest";
import type { ModelRequest, ModelStreamEvent } from "@quorvellin/contracts";
import { runAgentLoop } from "@quorvellin/harness";
import type { ToolDenial } from "@quorvellin/harness";
import { approveApprovalRequest } from "../../src/rules/runs/agentApprovals";
import type { AgentApprovalGrant, AgentApprovalRequest } from "../../src/rules/runs/agentApprovals";
import { createModelDirectedToolExecutor } from "../../src/harness/modelDirectedTools";
import { testPlan } from "../../../../packages/harness/test/planFixture";

const T = Date.parse("2026-02-01T09:00:00.000Z");
const plan = testPlan({
  runId: "run-7",
  userContent: "这条观察是对的，请确认",
  allowedTools: ["workspace.search", "memory.update"],
});

const confirm: ModelStreamEvent = {
  type: "tool_request",
  toolCallId: "call-confirm",
  toolName: "memory.update",
  arguments: { observationId: "obs-1", action: "confirm" },
};

async function attempt(grants: AgentApprovalGrant[], passes: ModelStreamEvent[][]) {
  const requests: AgentApprovalRequest[] = [];
  const consumed: AgentApprovalGrant[] = [];
  const denials: ToolDenial[] = [];
  const updates: unknown[] = [];
  const executeTool = createModelDirectedToolExecutor({
    workspaceId: "w",
    studentId: "s",
    permissionMode: "ask",
    primarySkillId: "immediate-learning",
    installedSkills: [],
    allowedTools: () => plan.allowedTools,
    approvalGrants: grants,
    onApprovalRequired: (request) => void requests.push(request),
    onApprovalConsumed: (grant) => void consumed.push(grant),
    onDenied: (denial) => void denials.push(denial),
    workspace: { search: async () => [], read: async () => Promise.reject(new Error("no files")) },
    supportComponents: { ensure: async () => Promise.reject(new Error("unused")) },
    memory: {
      update: async (request) => {
        updates.push(request);
        return { observationId: request.observationId, action: request.action, state: "active" };
      },
      delete: async () => Promise.reject(new Error("unused")),
    },
    now: () => T,
    createApprovalId: () => "approval-1",
  });
  let pass = 0;
  const router = {
    async *run() {
      yield* passes[pass++] ?? [];
    },
  };
  const events: ModelStreamEvent[] = [];
  const buildRequest = (current: unknown) => current as ModelRequest;
  for await (const event of runAgentLoop(plan, {}, 0.2, router, new AbortController().signal, (denial) => void denials.push(denial), executeTool, undefined, undefined, buildRequest)) {
    events.push(event);
  }
  return { events, requests, consumed, denials, updates };
}

describe("a run that needs the family's approval", () => {
  it("stops for approval, then lets the identical call run once under the grant", async () => {
    const search: ModelStreamEvent = { type: "tool_request", toolCallId: "call-search", toolName: "workspace.search", arguments: { query: "观察" } };
    const first = await attempt([], [[search, { type: "completed" }], [confirm, { type: "completed" }]]);
    expect(first.events).toEqual([
      search,
      confirm,
      { type: "failed", code: "approval_required", message: "reversible_workspace_write tool effect requires explicit approval" },
    ]);
    expect(first.updates).toEqual([]);
    expect(first.denials).toEqual([
      { workspaceId: "w", studentId: "s", runId: "run-7", toolCallId: "call-confirm", toolName: "memory.update", risk: "write", reason: "approval_required" },
    ]);
    expect(first.requests).toHaveLength(1);
    expect(first.requests[0]).toMatchObject({ actionLabel: "更新一条学习观察", argumentSummary: "本次确认记录：obs-1" });

    const { grant } = approveApprovalRequest(first.requests[0]!, T + 1000);
    const text: ModelStreamEvent = { type: "text_delta", text: "已确认。" };
    const second = await attempt([grant], [[confirm, { type: "completed" }], [text, { type: "completed" }]]);
    expect(second.events).toEqual([confirm, text, { type: "completed" }]);
    expect(second.updates).toEqual([expect.objectContaining({ observationId: "obs-1", action: "confirm", approvalToken: "approval-token-approval-1" })]);
    expect(second.consumed).toEqual([grant]);
    expect(second.denials).toEqual([]);
  });
});
