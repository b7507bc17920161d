import { describe, expect, it } from "vitest";
import type { ToolCall } from "@quorvellin/harness";
import {
  approvalArgumentSummary,
  approvalPresentation,
  approvalSignature,
  approveApprovalRequest,
  canonicalJson,
  createApprovalRequest,
  declineApprovalRequest,
  fnv1a32Hex,
  matchesApprovalGrant,
  restorePendingApproval,
} from "../../../src/rules/runs/agentApprovals";

const T = Date.parse("2026-01-31T08:05:09.123Z");

function call(overrides: Partial<ToolCall> = {}): ToolCall {
  return {
    workspaceId: "w",
    studentId: "s",
    runId: "r",
    toolCallId: "call-1",
    toolName: "memory.update",
    arguments: { observationId: "o1", action: "confirm" },
    ...overrides,
  };
}
const confirmArguments = { action: "confirm", observationId: "o1", replacementStatement: undefined };

describe("approval signature", () => {
  it("matches the worked example, with a bare undefined for the member without value", () => {
    const text = canonicalJson({ workspaceId: "w", studentId: "s", runId: "r", toolName: "memory.update", arguments: confirmArguments });
    expect(text).toBe(
      '{"arguments":{"action":"confirm","observationId":"o1","replacementStatement":undefined},"runId":"r","studentId":"s","toolName":"memory.update","workspaceId":"w"}',
    );
    expect(text.length).toBe(161);
    expect(approvalSignature(call(), confirmArguments)).toBe("agent-action-v1:fe5f5a98:161");
  });

  it("writes values canonically", () => {
    expect(canonicalJson({ b: [1, 3.5, -0.1, Infinity, NaN], a: null, B: true, A: "x\u0001\n\"\\\ud800é" })).toBe(
      '{"a":null,"A":"x\\u0001\\n\\"\\\\\\ud800é","b":[1,3.5,-0.1,null,null],"B":true}',
    );
    expect(canonicalJson(3.0)).toBe("3");
  });

  it("hashes UTF-16 code units, not UTF-8 bytes", () => {
    expect(fnv1a32Hex("")).toBe("811c9dc5");
    expect(fnv1a32Hex("a")).toBe("e40c292c");
    // One code unit 0x4e2d: XOR and multiply once.
    expect(fnv1a32Hex("中")).toBe(((Math.imul(0x811c9dc5 ^ 0x4e2d, 0x01000193) >>> 0).toString(16)).padStart(8, "0"));
  });

  it("ignores member order and changes with any value, the run and the tool", () => {
    const base = approvalSignature(call(), { observationId: "o1", action: "confirm" });
    expect(approvalSignature(call(), { action: "confirm", observationId: "o1" })).toBe(base);
    expect(approvalSignature(call(), { action: "confirm", observationId: "o2" })).not.toBe(base);
    expect(approvalSignature(call({ runId: "r2" }), { action: "confirm", observationId: "o1" })).not.toBe(base);
    expect(approvalSignature(call({ toolName: "memory.delete" }), { action: "confirm", observationId: "o1" })).not.toBe(base);
  });
});

describe("approval requests and grants", () => {
  const make = () =>
    createApprovalRequest({ call: call(), normalizedArguments: confirmArguments, effect: "reversible_workspace_write", now: T, createId: () => "approval-1" });

  it("builds the pending request with the card texts and a 600 second life", () => {
    // Compared as text: the members' order is the stored JSON's.
    expect(JSON.stringify(make())).toBe(JSON.stringify({
      id: "approval-1",
      signature: "agent-action-v1:fe5f5a98:161",
      token: "approval-token-approval-1",
      workspaceId: "w",
      studentId: "s",
      runId: "r",
      toolName: "memory.update",
      actionLabel: "更新一条学习观察",
      detail: "修改当前学生的本地学习记录，后续可以再次更正或排除。",
      argumentSummary: "本次确认记录：o1",
      effect: "reversible_workspace_write",
      reversible: true,
      status: "pending",
      createdAt: "2026-01-31T08:05:09.123Z",
      expiresAt: "2026-01-31T08:15:09.123Z",
    }));
    expect(createApprovalRequest({ call: call(), normalizedArguments: {}, effect: "local_read" }).id).toMatch(
      /^approval-[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/,
    );
  });

  it("approves until the expiry, and the grant matches the identical call until then", () => {
    expect(() => approveApprovalRequest(make(), T + 600_000)).toThrow("Approval request expired");
    const { request, grant } = approveApprovalRequest(make(), T + 599_999);
    expect(request.status).toBe("approved");
    expect(grant).toEqual({
      requestId: "approval-1",
      signature: "agent-action-v1:fe5f5a98:161",
      token: "approval-token-approval-1",
      workspaceId: "w",
      studentId: "s",
      runId: "r",
      expiresAt: "2026-01-31T08:15:09.123Z",
    });
    expect(() => approveApprovalRequest(request, T)).toThrow("Approval request is no longer pending");
    const matches = (overrides: Partial<ToolCall>, now: number, args: unknown = confirmArguments) =>
      matchesApprovalGrant({ grant, call: call(overrides), normalizedArguments: args, now });
    expect(matches({}, T + 599_999)).toBe(true);
    expect(matches({}, T + 600_000)).toBe(false);
    expect(matches({ toolCallId: "another-call" }, T)).toBe(true);
    expect(matches({ runId: "r2" }, T)).toBe(false);
    expect(matches({ studentId: "s2" }, T)).toBe(false);
    expect(matches({}, T, { ...confirmArguments, action: "dispute" })).toBe(false);
  });

  it("declines only a pending request", () => {
    const declined = declineApprovalRequest(make());
    expect(declined.status).toBe("declined");
    expect(declineApprovalRequest(declined)).toBe(declined);
    expect(() => approveApprovalRequest(declined, T)).toThrow("Approval request is no longer pending");
  });

  it("restores a stored request only while it is pending and lives at most 600 seconds", () => {
    const stored = make();
    expect(JSON.stringify(restorePendingApproval(JSON.stringify(stored), T + 1))).toBe(JSON.stringify(stored));
    // Stored with the card texts together, as earlier versions wrote it, and with a member of no use.
    const { argumentSummary, effect, reversible, status, createdAt, expiresAt, ...head } = stored;
    const earlier = { ...head, reversible, argumentSummary, effect, status, createdAt, expiresAt, shownAt: "x" };
    expect(JSON.stringify(restorePendingApproval(JSON.stringify(earlier), T + 1))).toBe(JSON.stringify(stored));
    const text = (overrides: Record<string, unknown>) => JSON.stringify({ ...stored, ...overrides });
    expect(restorePendingApproval(text({ expiresAt: new Date(T + 601_000).toISOString() }), T + 1)).toBeUndefined();
    expect(restorePendingApproval(text({ status: "approved" }), T + 1)).toBeUndefined();
    expect(restorePendingApproval(text({ effect: "delete" }), T + 1)).toBeUndefined();
    expect(restorePendingApproval(JSON.stringify(stored), T + 600_000)).toBeUndefined();
    expect(restorePendingApproval("{", T)).toBeUndefined();
    expect(restorePendingApproval("", T)).toBeUndefined();
  });
});

describe("approval card texts", () => {
  it.each([
    ["capability.activate", { capabilityIds: ["a", 3, "b", "c", "d", "e", "f", "g"] }, "本次启用：a、b、c、d、e、f"],
    ["capability.activate", {}, "本次启用：已审核的任务能力"],
    ["component.ensure-official", { componentId: " learning-methods-core " }, "本次准备：learning-methods-core"],
    ["component.ensure-official", [], "本次准备：官方学习组件"],
    ["memory.update", { action: "dispute", observationId: "obs-7" }, "本次标记有异议记录：obs-7"],
    ["memory.update", { action: "correct", observationId: "o", replacementStatement: " 新 " }, "本次更正记录：o；新内容：新"],
    ["memory.update", { action: "merge" }, "本次更新记录：当前学习观察"],
    ["memory.delete", { observationId: "x".repeat(130) }, `本次永久删除：${"x".repeat(120)}`],
    [
      "vocabulary.add",
      { items: Array.from({ length: 12 }, (_, index) => ({ term: `w${index}` })) },
      "本次加入单词：w0、w1、w2、w3、w4、w5、w6、w7 等 12 个",
    ],
    ["vocabulary.add", { items: [{ term: " " }, "w", null] }, "本次加入单词：本轮确认的单词"],
    ["workspace.read", { relativePath: "a" }, "本次操作对象和参数已锁定，变更后需要重新确认。"],
  ])("%s %j", (tool, args, summary) => {
    expect(approvalArgumentSummary(tool, args)).toBe(summary);
  });

  it("presents permanent deletion as irreversible and unknown tools generically", () => {
    expect(approvalPresentation("memory.delete")).toEqual({
      actionLabel: "永久删除一条学习观察",
      detail: "删除后不能从澄栎中恢复，请确认这正是您的意思。",
      reversible: false,
    });
    expect(approvalPresentation("toString")).toEqual({
      actionLabel: "执行受控操作",
      detail: "只执行卡片中列出的当前任务操作。",
      reversible: false,
    });
  });
});
