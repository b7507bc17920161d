// The resume payload stored with every main model run, and the decision on
// resuming one that a restart cut off. The payload holds the task and the
// plan; attachments too large to keep, and every image, become requirements
// the family attaches again, so no file content is ever lost silently.
import { parse, skillPlanSchema } from "@quorvellin/contracts";
import type { SkillPlan, TaskRecord } from "@quorvellin/contracts";
import { applySteering, normalizeSteeringMessages, steeringMarker } from "@quorvellin/harness";
import { steeringMessagesOfRun } from "./agentSession";
import type { RecoverableModelRun } from "../../infrastructure/nativeCommandTypes";

/** Evidence fragments are stored inline up to this many UTF-16 units in total. */
export const resumeInlineEvidenceLimit = 256000;
/** The most the back end stores of one payload, in bytes of UTF-8. */
export const resumePayloadByteLimit = 1_048_576;
const requirementLimit = 8;

export interface AttachmentRequirement {
  sourceId: string;
  displayName: string;
  kind: string;
  contentRef: string;
}

export interface ResumePayload {
  taskId: string;
  plan: SkillPlan;
  attachmentRequirements: AttachmentRequirement[];
}

interface ComposedPayload {
  value: { version: "2"; taskId: string; plan: Record<string, unknown>; attachmentRequirements: AttachmentRequirement[] };
  text: string;
}

function composePayload(taskId: string, plan: SkillPlan, keepFragments: boolean): ComposedPayload {
  const required = new Set<string>();
  for (const image of plan.imageInputs ?? []) required.add(image.sourceId);
  if (!keepFragments) for (const fragment of plan.evidenceFragments ?? []) required.add(fragment.sourceId);
  const attachmentRequirements = plan.sourceEvidence
    .filter((evidence) => required.has(evidence.id))
    .map(({ id, displayName, kind, contentRef }) => ({ sourceId: id, displayName, kind, contentRef }));
  // The plan keeps its own member order; images never travel in a payload.
  const stored: Record<string, unknown> = {};
  for (const [member, value] of Object.entries(plan)) {
    if (member === "imageInputs" || (member === "evidenceFragments" && !keepFragments)) continue;
    stored[member] = value;
  }
  const value = { version: "2" as const, taskId, plan: stored, attachmentRequirements };
  return { value, text: JSON.stringify(value) };
}

let byteScratch: Uint8Array | undefined;

/**
 * The UTF-8 bytes a text adds beyond one per UTF-16 unit; past the limit, any
 * number above it. A lone surrogate counts as the three bytes of its
 * replacement although the payload escapes it, so the count never falls short.
 */
function extraUtf8Bytes(text: string): number {
  byteScratch ??= new Uint8Array(resumePayloadByteLimit);
  const { read, written } = new TextEncoder().encodeInto(text, byteScratch);
  return read === text.length ? written - text.length : resumePayloadByteLimit + 1;
}

/** Every text of a JSON value, member names included. */
function textsOf(value: unknown): string[] {
  const texts: string[] = [];
  const pending: unknown[] = [value];
  while (pending.length > 0) {
    const next = pending.pop();
    if (typeof next === "string") texts.push(next);
    else if (Array.isArray(next)) for (const inner of next) pending.push(inner);
    else if (typeof next === "object" && next !== null) {
      for (const [member, inner] of Object.entries(next)) {
        if (inner === undefined) continue;
        texts.push(member);
        pending.push(inner);
      }
    }
  }
  return texts;
}

/**
 * Whether the payload fits the back end's byte limit. JSON text escapes only
 * ASCII characters, so every non-ASCII unit of the text comes from a text of
 * the value: those are measured where they already lie, longest first and
 * only until the answer is certain, since encoding the freshly joined payload
 * would cost more than building it.
 */
function fitsStoredLimit({ value, text }: ComposedPayload): boolean {
  // A UTF-16 unit never takes more than three bytes of UTF-8.
  if (text.length * 3 <= resumePayloadByteLimit) return true;
  const texts = textsOf(value).sort((a, b) => b.length - a.length);
  let lower = text.length;
  let upper = text.length;
  for (const part of texts) upper += 2 * part.length;
  for (const part of texts) {
    if (upper <= resumePayloadByteLimit || lower > resumePayloadByteLimit) break;
    const extra = extraUtf8Bytes(part);
    lower += extra;
    upper += extra - 2 * part.length;
  }
  return upper <= resumePayloadByteLimit;
}

/**
 * The payload text of a run. Fragments within the inline limit stay, unless
 * with them the payload passes what the back end stores: then they are
 * dropped and asked for again like any oversized attachment. A payload that is
 * too large even without them is left for the back end to refuse.
 */
export function buildResumePayload(taskId: string, plan: SkillPlan): string {
  const fragments = plan.evidenceFragments ?? [];
  let inlineUnits = 0;
  for (const fragment of fragments) inlineUnits += fragment.content.length;
  const keepFragments = inlineUnits <= resumeInlineEvidenceLimit;
  const payload = composePayload(taskId, plan, keepFragments);
  if (!keepFragments || fragments.length === 0 || fitsStoredLimit(payload)) return payload.text;
  return composePayload(taskId, plan, false).text;
}

const legacyRequirement: AttachmentRequirement = {
  sourceId: "legacy-attachment",
  displayName: "原任务资料",
  kind: "unknown",
  contentRef: "legacy-reentry-required",
};

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

function isRequirement(value: unknown): value is AttachmentRequirement {
  return (
    isObject(value) &&
    (["sourceId", "displayName", "kind", "contentRef"] as const).every(
      (member) => typeof value[member] === "string" && value[member].trim() !== "",
    )
  );
}

/** Reads a payload of version "1" or "2"; fails with the parser's, its own or the plan schema's message. */
export function parseResumePayload(text: string): ResumePayload {
  const value: unknown = JSON.parse(text);
  if (!isObject(value) || (value.version !== "1" && value.version !== "2") || typeof value.taskId !== "string") {
    throw new Error("恢复记录版本无效");
  }
  const requirements =
    value.version === "2" ? value.attachmentRequirements : value.attachmentReentryRequired === true ? [legacyRequirement] : [];
  if (!Array.isArray(requirements) || requirements.length > requirementLimit || !requirements.every(isRequirement)) {
    throw new Error("恢复记录中的资料要求无效");
  }
  return { taskId: value.taskId, plan: parse(skillPlanSchema, value.plan), attachmentRequirements: requirements };
}

/** What of a task the decision reads from the product state. */
export type ResumeTask = Pick<TaskRecord, "id" | "workspaceId" | "studentId" | "title">;
type ConversationMessage = Parameters<typeof steeringMessagesOfRun>[0][number];

export type ResumeDecision =
  | {
      /** Attachments must be given again: the question goes back to the composer, the run is dismissed. */
      kind: "reattach";
      task: ResumeTask;
      studentId: string;
      skillId: string;
      composerText: string;
      notice: string;
    }
  | {
      /** The plan runs again as the next attempt of the same run id. */
      kind: "resume";
      task: ResumeTask;
      studentId: string;
      skillId: string;
      plan: SkillPlan;
      attempt: number;
      steeringCount: number;
      progressText: string;
    }
  | { kind: "refused"; message: string };

/** The text shown when an interrupted run cannot be resumed. */
export function resumeFailureText(error: unknown): string {
  return `这个中断任务无法安全恢复：${error instanceof Error ? error.message : String(error)}`;
}

export function reattachNotice(requirements: readonly AttachmentRequirement[]): string {
  const names = requirements.map((requirement) => `“${requirement.displayName}”`).join("、");
  return `已恢复原问题。请重新附加${names}，然后发送；原文件不会被修改。`;
}

function resumeProgressText(steeringCount: number): string {
  return steeringCount > 0
    ? `已恢复任务上下文和 ${steeringCount} 条运行中调整，准备继续。`
    : "已恢复上次中断时保存的任务上下文，准备从模型步骤重新继续。";
}

function decide(
  run: Pick<RecoverableModelRun, "runId" | "workspaceId" | "studentId" | "skillId" | "attempt" | "resumePayloadJson">,
  tasks: readonly ResumeTask[],
  messages: readonly ConversationMessage[],
): ResumeDecision {
  const { taskId, plan, attachmentRequirements } = parseResumePayload(run.resumePayloadJson);
  if (
    plan.runId !== run.runId ||
    plan.scope.workspaceId !== run.workspaceId ||
    plan.scope.studentId !== run.studentId ||
    plan.skillId !== run.skillId
  ) {
    throw new Error("恢复记录与原任务范围不一致");
  }
  const task = tasks.find(
    (candidate) => candidate.id === taskId && candidate.workspaceId === run.workspaceId && candidate.studentId === run.studentId,
  );
  if (task === undefined) throw new Error("原任务已不存在，无法继续");
  const common = { task, studentId: run.studentId, skillId: plan.skillId };
  if (attachmentRequirements.length > 0) {
    return { kind: "reattach", ...common, composerText: plan.userContent, notice: reattachNotice(attachmentRequirements) };
  }
  const steering = steeringMessagesOfRun(messages, taskId, run.runId);
  const resumed = applySteering(plan, steering);
  // A message the saved plan already carries is not folded in a second time.
  const steeringCount = normalizeSteeringMessages(steering).filter(
    (message) => !plan.userContent.includes(steeringMarker(message.id)),
  ).length;
  return {
    kind: "resume",
    ...common,
    plan: resumed,
    attempt: run.attempt + 1,
    steeringCount,
    progressText: resumeProgressText(steeringCount),
  };
}

/**
 * Whether and how a recoverable run continues, given the tasks of the product
 * state and the conversation messages; any failure becomes the refusal text.
 */
export function decideResume(
  run: Pick<RecoverableModelRun, "runId" | "workspaceId" | "studentId" | "skillId" | "attempt" | "resumePayloadJson">,
  tasks: readonly ResumeTask[],
  messages: readonly ConversationMessage[],
): ResumeDecision {
  try {
    return decide(run, tasks, messages);
  } catch (error) {
    return { kind: "refused", message: resumeFailureText(error) };
  }
}
