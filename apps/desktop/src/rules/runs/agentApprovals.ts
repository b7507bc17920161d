// The family's approval of one model-directed tool call: the request shown on
// the card, its signature over the exact call, the grant an approval yields,
// and the restoring of a pending request kept in local storage. An approval
// never widens a permission: it lets one identical call of this run, this
// student, run within 600 seconds of the request.
import { toolEffects } from "@quorvellin/harness";
import type { ToolCall, ToolEffect } from "@quorvellin/harness";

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
  status: "pending" | "approved" | "declined";
  createdAt: string;
  expiresAt: string;
}

export interface AgentApprovalGrant {
  requestId: string;
  signature: string;
  token: string;
  workspaceId: string;
  studentId: string;
  runId: string;
  expiresAt: string;
}

export const pendingApprovalStorageKey = "quorvellin:pending-agent-approval-v1";

/** A request stays answerable for at most this long after it was made. */
export const approvalLifetimeMs = 600_000;

type CallScope = Pick<ToolCall, "workspaceId" | "studentId" | "runId" | "toolName">;

// One fixed collation so the signature never depends on the machine's language;
// made at first use, as a collator loads its locale's data.
let memberOrder: Intl.Collator | undefined;

/** JSON without blanks, members in collation order; a member without a value is written as bare undefined. */
export function canonicalJson(value: unknown): string {
  if (value === null || typeof value === "boolean") return String(value);
  if (typeof value === "number") return Number.isFinite(value) ? JSON.stringify(value) : "null";
  if (typeof value === "string") return JSON.stringify(value);
  if (Array.isArray(value)) return `[${value.map((element) => (element === undefined ? "null" : canonicalJson(element))).join(",")}]`;
  if (typeof value === "object") {
    const record = value as Record<string, unknown>;
    const names = Object.keys(record).sort((memberOrder ??= new Intl.Collator("en")).compare);
    const members = names.map((name) => {
      const member = record[name];
      return `${JSON.stringify(name)}:${member === undefined ? "undefined" : canonicalJson(member)}`;
    });
    return `{${members.join(",")}}`;
  }
  return "null";
}

/** 32-bit FNV-1a over UTF-16 code units, as 8 lower-case hex digits. */
export function fnv1a32Hex(text: string): string {
  let hash = 0x811c9dc5;
  for (let index = 0; index < text.length; index += 1) {
    hash ^= text.charCodeAt(index);
    hash = Math.imul(hash, 0x01000193) >>> 0;
  }
  return hash.toString(16).padStart(8, "0");
}

export function approvalSignature(call: CallScope, normalizedArguments: unknown): string {
  const text = canonicalJson({
    workspaceId: call.workspaceId,
    studentId: call.studentId,
    runId: call.runId,
    toolName: call.toolName,
    arguments: normalizedArguments,
  });
  return `agent-action-v1:${fnv1a32Hex(text)}:${text.length}`;
}

export interface ApprovalPresentation {
  actionLabel: string;
  detail: string;
  reversible: boolean;
}

const presentations: Record<string, ApprovalPresentation> = {
  "capability.activate": {
    actionLabel: "启用本次专家能力",
    detail: "只在当前任务中启用已审核能力，不会安装未知代码。",
    reversible: true,
  },
  "component.ensure-official": {
    actionLabel: "准备官方学习组件",
    detail: "校验并准备澄栎官方发布的学习支持组件。",
    reversible: true,
  },
  "memory.update": {
    actionLabel: "更新一条学习观察",
    detail: "修改当前学生的本地学习记录，后续可以再次更正或排除。",
    reversible: true,
  },
  "memory.delete": {
    actionLabel: "永久删除一条学习观察",
    detail: "删除后不能从澄栎中恢复，请确认这正是您的意思。",
    reversible: false,
  },
  "vocabulary.add": {
    actionLabel: "加入单词记忆",
    detail: "把本次确认的单词加入当前学生的本地复习队列。",
    reversible: true,
  },
};
const otherPresentation: ApprovalPresentation = {
  actionLabel: "执行受控操作",
  detail: "只执行卡片中列出的当前任务操作。",
  reversible: false,
};

export function approvalPresentation(toolName: string): ApprovalPresentation {
  return { ...(Object.hasOwn(presentations, toolName) ? presentations[toolName]! : otherPresentation) };
}

function cut(text: string): string {
  return text.trim().slice(0, 120);
}

export function approvalSummaryText(value: unknown, fallback: string): string {
  return typeof value === "string" && value.trim() !== "" ? cut(value) : fallback;
}

const memoryVerbs: Record<string, string> = { confirm: "确认", correct: "更正", dispute: "标记有异议", exclude: "排除" };

export function approvalArgumentSummary(toolName: string, normalizedArguments: unknown): string {
  const args =
    typeof normalizedArguments === "object" && normalizedArguments !== null && !Array.isArray(normalizedArguments)
      ? (normalizedArguments as Record<string, unknown>)
      : {};
  switch (toolName) {
    case "capability.activate": {
      const ids = Array.isArray(args.capabilityIds) ? args.capabilityIds.filter((id) => typeof id === "string") : [];
      return `本次启用：${ids.length > 0 ? ids.slice(0, 6).join("、") : "已审核的任务能力"}`;
    }
    case "component.ensure-official":
      return `本次准备：${approvalSummaryText(args.componentId, "官方学习组件")}`;
    case "memory.update": {
      const action = approvalSummaryText(args.action, "更新");
      const verb = Object.hasOwn(memoryVerbs, action) ? memoryVerbs[action] : "更新";
      const statement = args.replacementStatement;
      const replacement = typeof statement === "string" && statement.trim() !== "" ? `；新内容：${cut(statement)}` : "";
      return `本次${verb}记录：${approvalSummaryText(args.observationId, "当前学习观察")}${replacement}`;
    }
    case "memory.delete":
      return `本次永久删除：${approvalSummaryText(args.observationId, "当前学习观察")}`;
    case "vocabulary.add": {
      const items = Array.isArray(args.items) ? args.items : [];
      const terms = items
        .filter((item): item is Record<string, unknown> => typeof item === "object" && item !== null && !Array.isArray(item))
        .map((item) => (typeof item.term === "string" ? cut(item.term) : ""))
        .filter((term) => term !== "");
      if (terms.length === 0) return "本次加入单词：本轮确认的单词";
      const more = terms.length > 8 ? ` 等 ${terms.length} 个` : "";
      return `本次加入单词：${terms.slice(0, 8).join("、")}${more}`;
    }
    default:
      return "本次操作对象和参数已锁定，变更后需要重新确认。";
  }
}

export interface ApprovalRequestInput {
  call: ToolCall;
  normalizedArguments: unknown;
  effect: ToolEffect;
  now?: number;
  createId?: () => string;
}

export function createApprovalRequest(input: ApprovalRequestInput): AgentApprovalRequest {
  const now = input.now ?? Date.now();
  const id = input.createId?.() ?? `approval-${crypto.randomUUID()}`;
  const { call } = input;
  const { actionLabel, detail, reversible } = approvalPresentation(call.toolName);
  return {
    id,
    signature: approvalSignature(call, input.normalizedArguments),
    token: `approval-token-${id}`,
    workspaceId: call.workspaceId,
    studentId: call.studentId,
    runId: call.runId,
    toolName: call.toolName,
    actionLabel,
    detail,
    argumentSummary: approvalArgumentSummary(call.toolName, input.normalizedArguments),
    effect: input.effect,
    reversible,
    status: "pending",
    createdAt: new Date(now).toISOString(),
    expiresAt: new Date(now + approvalLifetimeMs).toISOString(),
  } satisfies AgentApprovalRequest;
}

export function approveApprovalRequest(
  request: AgentApprovalRequest,
  now: number = Date.now(),
): { request: AgentApprovalRequest; grant: AgentApprovalGrant } {
  if (request.status !== "pending") throw new Error("Approval request is no longer pending");
  if (Date.parse(request.expiresAt) <= now) throw new Error("Approval request expired");
  const { id, signature, token, workspaceId, studentId, runId, expiresAt } = request;
  return {
    request: { ...request, status: "approved" },
    grant: { requestId: id, signature, token, workspaceId, studentId, runId, expiresAt },
  };
}

export function matchesApprovalGrant(input: {
  grant: AgentApprovalGrant;
  call: ToolCall;
  normalizedArguments: unknown;
  now?: number;
}): boolean {
  const { grant, call } = input;
  const now = input.now ?? Date.now();
  return (
    grant.workspaceId === call.workspaceId &&
    grant.studentId === call.studentId &&
    grant.runId === call.runId &&
    Date.parse(grant.expiresAt) > now &&
    grant.signature === approvalSignature(call, input.normalizedArguments)
  );
}

export function declineApprovalRequest(request: AgentApprovalRequest): AgentApprovalRequest {
  return request.status === "pending" ? { ...request, status: "declined" } : request;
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
  // Rebuilt member by member: a request stored in an earlier member order is
  // written back in the request's own order, and nothing else comes along.
  const texts = record as Record<(typeof textMembers)[number], string>;
  return {
    id: texts.id,
    signature: texts.signature,
    token: texts.token,
    workspaceId: texts.workspaceId,
    studentId: texts.studentId,
    runId: texts.runId,
    toolName: texts.toolName,
    actionLabel: texts.actionLabel,
    detail: texts.detail,
    argumentSummary: texts.argumentSummary,
    effect: record.effect as ToolEffect,
    reversible: record.reversible,
    status: "pending",
    createdAt: texts.createdAt,
    expiresAt: texts.expiresAt,
  };
}
