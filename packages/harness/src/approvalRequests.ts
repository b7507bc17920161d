// A tool call that waits for the family's consent. Only restoring a stored
// request lives here for now; the page keeps at most one pending request in
// local storage so that a reload can still answer it.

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

export interface AgentApprovalRequest {
  id: string;
  signature: string;
  token: string;
  workspaceId: string;
  studentId: string;
  runId: string;
  toolName: string;
  actionLabel: string;
  detail: string;
  argumentSummary: string;
  effect: ToolEffect;
  reversible: boolean;
  status: "pending";
  createdAt: string;
  expiresAt: string;
}

const textMembers = [
  "id",
  "signature",
  "token",
  "workspaceId",
  "studentId",
  "runId",
  "toolName",
  "actionLabel",
  "detail",
  "argumentSummary",
  "createdAt",
  "expiresAt",
] as const;

/** A request stays answerable for at most this long after it was made. */
export const approvalLifetimeMs = 600_000;

/** The pending request stored in `text`, or undefined when it is absent, malformed, not pending or expired. */
export function restorePendingApproval(
  text: string | null | undefined,
  now: number = Date.now(),
): AgentApprovalRequest | undefined {
  if (text === null || text === undefined || text === "") return undefined;
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return undefined;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return undefined;
  const record = value as Record<string, unknown>;
  if (!textMembers.every((name) => typeof record[name] === "string")) return undefined;
  if (typeof record.effect !== "string" || !(toolEffects as readonly string[]).includes(record.effect)) return undefined;
  if (typeof record.reversible !== "boolean" || record.status !== "pending") return undefined;
  const createdAt = Date.parse(record.createdAt as string);
  const expiresAt = Date.parse(record.expiresAt as string);
  if (!Number.isFinite(createdAt) || !Number.isFinite(expiresAt)) return undefined;
  if (expiresAt <= now || expiresAt <= createdAt || expiresAt - createdAt > approvalLifetimeMs) return undefined;
  return record as unknown as AgentApprovalRequest;
}
