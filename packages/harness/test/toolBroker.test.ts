import { describe, expect, it } from "vitest";
import {
  decidePermission,
  decideRetry,
  permissionProfileFor,
  ToolBroker,
  ToolBrokerError,
  toolEffects,
} from "../src/toolBroker";
import type { HarnessTool, PermissionDecision, PermissionMode, ToolCall, ToolDenial, ToolEffect } from "../src/toolBroker";

const allowedByMode: Record<PermissionMode, ToolEffect[]> = {
  "workspace-full": ["local_read", "reversible_workspace_write", "network_research", "enabled_skill"],
  ask: ["local_read"],
  custom: ["local_read"],
};

describe("decidePermission", () => {
  it("allows per mode, confirms everything else and denies outside the scope", () => {
    for (const mode of ["workspace-full", "ask", "custom"] as const) {
      const profile = permissionProfileFor(mode);
      for (const effect of toolEffects) {
        expect(decidePermission(profile, effect, true), `${mode} ${effect}`).toBe(
          allowedByMode[mode].includes(effect) ? "allow" : "require_confirmation",
        );
        expect(decidePermission(profile, effect, false)).toBe("deny");
      }
    }
    expect(decidePermission({ mode: "custom" }, "local_read", true)).toBe("require_confirmation");
  });
});

function call(overrides: Partial<ToolCall> = {}): ToolCall {
  return { workspaceId: "w", studentId: "s", runId: "r", toolCallId: "c1", toolName: "read", arguments: {}, ...overrides };
}

function broker() {
  const ran: ToolCall[] = [];
  const tool = (name: string, risk: HarnessTool["risk"], effect?: ToolEffect): HarnessTool => ({
    name,
    risk,
    ...(effect === undefined ? {} : { effect }),
    execute: (received) => {
      ran.push(received);
      return { ran: name };
    },
  });
  const result = new ToolBroker();
  result.register(tool("read", "read"));
  result.register(tool("save", "write"));
  result.register(tool("delete", "write", "permanent_delete"));
  result.register(tool("skill", "read", "enabled_skill"));
  return { broker: result, ran };
}

async function refusal(promise: Promise<unknown>): Promise<{ code: string; message: string }> {
  const error = await promise.then(
    () => undefined,
    (thrown: unknown) => thrown,
  );
  expect(error).toBeInstanceOf(ToolBrokerError);
  const { code, message, name } = error as ToolBrokerError;
  expect(name).toBe("ToolBrokerError");
  return { code, message };
}

describe("ToolBroker", () => {
  const signal = new AbortController().signal;
  const context = (mode: PermissionMode | undefined, tokens: string[] = [], denials: ToolDenial[] = []) => ({
    workspaceId: "w",
    studentId: "s",
    approvedTokens: new Set(tokens),
    ...(mode === undefined ? {} : { permissionProfile: permissionProfileFor(mode) }),
    onDenied: async (denial: ToolDenial) => {
      denials.push(denial);
      throw new Error("recorder down");
    },
  });

  it("refuses a second tool of the same name", () => {
    expect(() => broker().broker.register({ name: "read", risk: "read", execute: () => null })).toThrow(
      new ToolBrokerError("duplicate_tool", "Tool already registered: read"),
    );
  });

  it.each([
    ["unknown tool, reported as external", "workspace-full", call({ toolName: "nothing" }), [], "unknown_tool", "Unknown tool: nothing", "external"],
    ["another student, before any permission", "workspace-full", call({ studentId: "s2" }), [], "scope_denied", "Tool call attempted to leave the active workspace or student scope", "read"],
    ["another workspace", "custom", call({ workspaceId: "w2", toolName: "save" }), [], "scope_denied", "Tool call attempted to leave the active workspace or student scope", "write"],
    ["ask: a write without token", "ask", call({ toolName: "save" }), [], "approval_required", "reversible_workspace_write tool effect requires explicit approval", "write"],
    ["ask: a token the context does not hold", "ask", call({ toolName: "save", approvalToken: "t" }), ["u"], "approval_required", "reversible_workspace_write tool effect requires explicit approval", "write"],
    ["workspace-full: permanent deletion", "workspace-full", call({ toolName: "delete" }), [], "approval_required", "permanent_delete tool effect requires explicit approval", "write"],
    ["custom: an enabled skill", "custom", call({ toolName: "skill" }), [], "approval_required", "enabled_skill tool effect requires explicit approval", "read"],
    ["no profile: a write", undefined, call({ toolName: "save" }), [], "approval_required", "reversible_workspace_write tool effect requires explicit approval", "write"],
  ] as const)("refuses %s after reporting the denial", async (_, mode, toolCall, tokens, code, message, risk) => {
    const { broker: subject, ran } = broker();
    const denials: ToolDenial[] = [];
    expect(await refusal(subject.execute(toolCall, context(mode, [...tokens], denials), signal))).toEqual({ code, message });
    expect(denials).toEqual([
      { workspaceId: "w", studentId: "s", runId: "r", toolCallId: "c1", toolName: toolCall.toolName, risk, reason: code },
    ]);
    expect(ran).toEqual([]);
  });

  it.each([
    ["ask: a read without token", "ask", call(), []],
    ["ask: a write with its approved token", "ask", call({ toolName: "save", approvalToken: "t" }), ["t"]],
    ["workspace-full: a write", "workspace-full", call({ toolName: "save" }), []],
    ["workspace-full: a deletion with its token", "workspace-full", call({ toolName: "delete", approvalToken: "t" }), ["t"]],
    ["no profile: a read", undefined, call(), []],
  ] as const)("runs %s", async (_, mode, toolCall, tokens) => {
    const { broker: subject, ran } = broker();
    const result = await subject.execute(toolCall, context(mode, [...tokens]), signal);
    expect(result).toEqual({ toolCallId: "c1", value: { ran: toolCall.toolName } });
    expect(ran).toEqual([toolCall]);
  });

  it("lets the context tighten the mode's decision for one tool, still satisfied by its token", async () => {
    const { broker: subject, ran } = broker();
    const tightened = (tokens: string[]) => ({
      ...context("workspace-full", tokens),
      adjustDecision: (toolName: string, decision: PermissionDecision): PermissionDecision =>
        toolName === "save" && decision === "allow" ? "require_confirmation" : decision,
    });
    expect(await refusal(subject.execute(call({ toolName: "save" }), tightened([]), signal))).toMatchObject({ code: "approval_required" });
    await subject.execute(call({ toolName: "read" }), tightened([]), signal);
    await subject.execute(call({ toolName: "save", approvalToken: "t" }), tightened(["t"]), signal);
    expect(ran.map((received) => received.toolName)).toEqual(["read", "save"]);
  });

  it("passes a tool's own failure through without a denial", async () => {
    const subject = new ToolBroker();
    subject.register({ name: "read", risk: "read", execute: () => Promise.reject(new Error("disk")) });
    const denials: ToolDenial[] = [];
    await expect(subject.execute(call(), context("ask", [], denials), signal)).rejects.toThrow("disk");
    expect(denials).toEqual([]);
  });
});

describe("decideRetry", () => {
  it.each([
    ["http_503", 1, false, false, true, "transient_before_output"],
    ["transport_error", 1, false, false, true, "transient_before_output"],
    ["http_503", 2, false, false, false, "attempt_limit"],
    ["transport_error", 1, true, false, false, "side_effect_risk"],
    ["http_429", 1, false, true, false, "side_effect_risk"],
    ["cancelled", 1, false, false, false, "non_retryable"],
    ["invalid_request", 1, false, false, false, "non_retryable"],
    ["cost_limit_exceeded", 1, false, false, false, "non_retryable"],
  ] as const)("%s on attempt %i (text %s, tool %s)", (code, attempt, text, tool, allowed, reason) => {
    expect(decideRetry(code, attempt, text, tool)).toEqual({ allowed, reason });
  });
});
