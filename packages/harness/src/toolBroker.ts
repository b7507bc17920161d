// Every harness tool runs behind a broker: a registry of tools by name with
// their risk and effect. A call that names no tool, leaves the active scope or
// needs an approval it does not carry is reported to the denial hook first and
// then refused with a ToolBrokerError; the broker holds no mode and no tokens.

export type ToolRisk = "read" | "write" | "external";

export const toolEffects = [
  "local_read",
  "reversible_workspace_write",
  "network_research",
  "enabled_skill",
  "permanent_delete",
  "outside_workspace",
  "external_publish",
  "payment",
  "account_entitlement",
] as const;
export type ToolEffect = (typeof toolEffects)[number];

const alwaysConfirmed: ReadonlySet<ToolEffect> = new Set([
  "permanent_delete",
  "outside_workspace",
  "external_publish",
  "payment",
  "account_entitlement",
]);
const workspaceFullEffects: ReadonlySet<ToolEffect> = new Set([
  "local_read",
  "reversible_workspace_write",
  "network_research",
  "enabled_skill",
]);

export type PermissionMode = "workspace-full" | "ask" | "custom";
export interface PermissionProfile {
  mode: PermissionMode;
  allowedEffects?: ReadonlySet<ToolEffect>;
}
export type PermissionDecision = "allow" | "require_confirmation" | "deny";

export type ToolDenialReason = "unknown_tool" | "scope_denied" | "approval_required" | "skill_tool_denied";

export interface ToolCall {
  workspaceId: string;
  studentId: string;
  runId: string;
  toolCallId: string;
  toolName: string;
  arguments: Record<string, unknown>;
  approvalToken?: string;
}

export interface ToolDenial {
  workspaceId: string;
  studentId: string;
  runId: string;
  toolCallId: string;
  toolName: string;
  risk: ToolRisk;
  reason: ToolDenialReason;
}

export type DenialHook = (denial: ToolDenial) => unknown;

export interface HarnessTool {
  name: string;
  risk: ToolRisk;
  effect?: ToolEffect;
  execute(call: ToolCall, signal: AbortSignal): unknown;
}

export interface ToolBrokerContext {
  workspaceId: string;
  studentId: string;
  approvedTokens: ReadonlySet<string>;
  permissionProfile?: PermissionProfile;
  /** Changes the mode's decision for one tool: a run started from a chat asks for every write. */
  adjustDecision?: (toolName: string, decision: PermissionDecision) => PermissionDecision;
  onDenied?: DenialHook;
}

export interface ToolBrokerResult {
  toolCallId: string;
  value: unknown;
}

export type ToolBrokerErrorCode = "duplicate_tool" | "unknown_tool" | "scope_denied" | "approval_required";

export class ToolBrokerError extends Error {
  readonly code: string;
  constructor(code: ToolBrokerErrorCode, message: string) {
    super(message);
    this.name = "ToolBrokerError";
    this.code = code;
  }
}

export function permissionProfileFor(mode: PermissionMode): PermissionProfile {
  return mode === "custom" ? { mode, allowedEffects: new Set<ToolEffect>(["local_read"]) } : { mode };
}

export function decidePermission(profile: PermissionProfile, effect: ToolEffect, scopeMatches: boolean): PermissionDecision {
  if (!scopeMatches) return "deny";
  if (alwaysConfirmed.has(effect)) return "require_confirmation";
  if (profile.mode === "workspace-full") return workspaceFullEffects.has(effect) ? "allow" : "require_confirmation";
  if (profile.mode === "ask") return effect === "local_read" ? "allow" : "require_confirmation";
  return profile.allowedEffects?.has(effect) === true ? "allow" : "require_confirmation";
}

export function defaultEffectForRisk(risk: ToolRisk): ToolEffect {
  if (risk === "read") return "local_read";
  return risk === "write" ? "reversible_workspace_write" : "network_research";
}

/** Awaits the hook; a hook that fails must not change the refusal the caller gets. */
export async function reportDenial(hook: DenialHook | undefined, denial: ToolDenial): Promise<void> {
  if (hook === undefined) return;
  try {
    await hook(denial);
  } catch {
    // The refusal stands whether or not it could be recorded.
  }
}

export class ToolBroker {
  readonly tools = new Map<string, HarnessTool>();

  register(tool: HarnessTool): void {
    if (this.tools.has(tool.name)) throw new ToolBrokerError("duplicate_tool", `Tool already registered: ${tool.name}`);
    this.tools.set(tool.name, tool);
  }

  async execute(call: ToolCall, context: ToolBrokerContext, signal: AbortSignal): Promise<ToolBrokerResult> {
    const refuse = async (risk: ToolRisk, code: ToolBrokerErrorCode, message: string): Promise<never> => {
      await reportDenial(context.onDenied, {
        workspaceId: context.workspaceId,
        studentId: context.studentId,
        runId: call.runId,
        toolCallId: call.toolCallId,
        toolName: call.toolName,
        risk,
        reason: code as ToolDenialReason,
      });
      throw new ToolBrokerError(code, message);
    };
    const tool = this.tools.get(call.toolName);
    if (tool === undefined) return refuse("external", "unknown_tool", `Unknown tool: ${call.toolName}`);
    const scopeMatches = call.workspaceId === context.workspaceId && call.studentId === context.studentId;
    const scopeMessage = "Tool call attempted to leave the active workspace or student scope";
    if (!scopeMatches) return refuse(tool.risk, "scope_denied", scopeMessage);
    const effect = tool.effect ?? defaultEffectForRisk(tool.risk);
    const modeDecision: PermissionDecision =
      context.permissionProfile === undefined
        ? tool.risk === "read"
          ? "allow"
          : "require_confirmation"
        : decidePermission(context.permissionProfile, effect, scopeMatches);
    const decision = context.adjustDecision?.(call.toolName, modeDecision) ?? modeDecision;
    if (decision === "deny") return refuse(tool.risk, "scope_denied", scopeMessage);
    if (
      decision === "require_confirmation" &&
      (call.approvalToken === undefined || !context.approvedTokens.has(call.approvalToken))
    ) {
      return refuse(tool.risk, "approval_required", `${effect} tool effect requires explicit approval`);
    }
    return { toolCallId: call.toolCallId, value: await tool.execute(call, signal) };
  }
}

export interface RetryDecision {
  allowed: boolean;
  reason: "attempt_limit" | "side_effect_risk" | "transient_before_output" | "non_retryable";
}

const transientFailures = new Set([
  "transport_error",
  "empty_stream",
  "http_408",
  "http_429",
  "http_500",
  "http_502",
  "http_503",
  "http_504",
]);

/** Whether a failed run may be offered once more: only a transient failure before anything reached the user. */
export function decideRetry(failureCode: string, attempt: number, emittedText: boolean, requestedTool: boolean): RetryDecision {
  if (attempt >= 2) return { allowed: false, reason: "attempt_limit" };
  if (emittedText || requestedTool) return { allowed: false, reason: "side_effect_risk" };
  if (transientFailures.has(failureCode)) return { allowed: true, reason: "transient_before_output" };
  return { allowed: false, reason: "non_retryable" };
}
