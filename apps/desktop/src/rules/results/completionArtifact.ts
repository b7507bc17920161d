// The artifact a run's validated answer becomes, and the requests and tool
// calls that propose, accept and revert it. Every write passes the artifact
// tool broker so the permission mode applies: in "ask" the family's click is
// the approval and travels as a one-time token; "custom" allows no write and
// the broker refuses it with a recorded denial.
import type { ArtifactRecord, SkillPlan } from "@quorvellin/contracts";
import { permissionProfileFor } from "@quorvellin/harness";
import type { DenialHook, PermissionMode, ToolBrokerContext, ToolCall } from "@quorvellin/harness";
import { officialSkills } from "@quorvellin/skills";
import type { ArtifactMutationRequest, ArtifactProposalRequest } from "../../infrastructure/nativeCommandTypes";
import { skillOutputMarkdown } from "./answerDocument";

/** The skills whose answers wait for the family's confirmation as artifacts. */
export const confirmableSkillIds = ["immediate-learning", "document-organization", "open-analysis"] as const;
type ConfirmableSkillId = (typeof confirmableSkillIds)[number];
const isConfirmable = (skillId: string): skillId is ConfirmableSkillId =>
  (confirmableSkillIds as readonly string[]).includes(skillId);

/** Display name and version of the official skill; those of immediate-learning for any other id. */
export function skillManifestFor(skillId: string): { displayName: string; version: string } {
  const manifest =
    officialSkills.find((skill) => skill.manifest.id === skillId)?.manifest ??
    officialSkills.find((skill) => skill.manifest.id === "immediate-learning")?.manifest;
  if (manifest === undefined) throw new Error("official skill immediate-learning is missing");
  return { displayName: manifest.displayName, version: manifest.version };
}

export interface CompletionArtifactInput {
  plan: SkillPlan;
  taskId: string;
  body: string;
  /** RFC 3339 UTC with milliseconds. */
  occurredAt: string;
  existingArtifacts: readonly Pick<ArtifactRecord, "taskId" | "version">[];
  skillDisplayName: string;
  skillVersion: string;
}

/** Year/month/day of the local date without leading zeros, as zh-CN writes it short. */
function shortLocalDate(instant: string): string {
  const date = new Date(instant);
  return `${date.getFullYear()}/${date.getMonth() + 1}/${date.getDate()}`;
}

/** The proposed artifact of a run: the next version of its task. */
export function buildCompletionArtifact(input: CompletionArtifactInput): ArtifactRecord {
  const { plan, taskId, body, occurredAt } = input;
  if (!isConfirmable(plan.skillId)) throw new Error(`Skill ${plan.skillId} 的结果不能保存为成果`);
  const latest = input.existingArtifacts
    .filter((artifact) => artifact.taskId === taskId)
    .reduce((highest, artifact) => Math.max(highest, artifact.version), 0);
  const displayBody = skillOutputMarkdown(plan.skillId, body, plan.sourceEvidence.length);
  return {
    id: `artifact-${plan.runId}`,
    workspaceId: plan.scope.workspaceId,
    studentId: plan.scope.studentId,
    taskId,
    title: `${input.skillDisplayName} · ${shortLocalDate(occurredAt)}`,
    status: "proposed",
    version: latest + 1,
    createdAt: occurredAt,
    content: {
      format: "json",
      body,
      ...(displayBody === undefined ? {} : { displayBody }),
      sourceIds: plan.sourceEvidence.map((entry) => entry.id),
      generatedBy: { skillId: plan.skillId, skillVersion: input.skillVersion, outputContractName: plan.outputContractName },
      generatedAt: occurredAt,
    },
  };
}

/** The proposal of a run's artifact; `uuid` is the save's one random UUID. */
export function artifactProposalRequest(
  artifact: ArtifactRecord,
  runId: string,
  uuid: string,
  occurredAt: string,
): ArtifactProposalRequest {
  return {
    workspaceId: artifact.workspaceId,
    studentId: artifact.studentId,
    runId,
    toolCallId: `tool-${uuid}`,
    occurredAt,
    artifact,
  };
}

export type ArtifactMutationAction = "accept" | "revert";

/** An accept or revert of the shown artifact; every id of the action shares its one UUID. */
export function artifactMutationRequest(
  action: ArtifactMutationAction,
  artifact: Pick<ArtifactRecord, "id" | "workspaceId" | "studentId" | "version">,
  uuid: string,
  occurredAt: string,
): ArtifactMutationRequest {
  const mutationPrefix = action === "accept" ? "mutation" : "revert";
  return {
    workspaceId: artifact.workspaceId,
    studentId: artifact.studentId,
    artifactId: artifact.id,
    runId: `run-${uuid}`,
    toolCallId: `tool-${uuid}`,
    mutationId: `${mutationPrefix}-${artifact.id}-v${artifact.version}-${uuid}`,
    idempotencyKey: `${artifact.id}:${action}:v${artifact.version}:${uuid}`,
    occurredAt,
  };
}

/** The approval token of a user's artifact action: only "ask" sends one. */
export function artifactApprovalToken(mode: PermissionMode, uuid: string): string | undefined {
  return mode === "ask" ? `approval-${uuid}` : undefined;
}

export type ArtifactToolName = "artifact.propose" | "artifact.accept" | "artifact.revert";

export interface ArtifactToolInvocation {
  call: ToolCall;
  context: ToolBrokerContext;
}

/**
 * The broker call and context of one artifact write; the request itself is
 * the tool's arguments. A proposal's call carries its scope, run and tool call
 * id; a mutation's call carries every member of the mutation.
 */
export function artifactToolInvocation(
  toolName: ArtifactToolName,
  request: ArtifactProposalRequest | ArtifactMutationRequest,
  mode: PermissionMode,
  uuid: string,
  onDenied: DenialHook,
): ArtifactToolInvocation {
  const approvalToken = artifactApprovalToken(mode, uuid);
  const { workspaceId, studentId, runId, toolCallId } = request;
  const members = "artifact" in request ? { workspaceId, studentId, runId, toolCallId } : { ...request };
  return {
    call: {
      ...members,
      toolName,
      arguments: { ...request },
      ...(approvalToken === undefined ? {} : { approvalToken }),
    },
    context: {
      workspaceId: request.workspaceId,
      studentId: request.studentId,
      approvedTokens: new Set(approvalToken === undefined ? [] : [approvalToken]),
      permissionProfile: permissionProfileFor(mode),
      onDenied,
    },
  };
}

/** Skills whose results are never saved as artifacts: they run in the background or only arrange. */
const unsavedSkillIds = new Set(["scheduled-task", "stage-review", "scheduled-task-execution"]);

export interface SaveSources {
  request?: { plan?: SkillPlan; taskId?: string; body?: string };
  completedPlan?: SkillPlan | null;
  currentTaskId?: string | null;
  answerText?: string | null;
  resultReady: boolean;
}

/** What a save writes: the explicit request's members, else the shown result's; none when nothing may be saved. */
export function saveSourcesOf({ request, completedPlan, currentTaskId, answerText, resultReady }: SaveSources) {
  const plan = request?.plan ?? completedPlan ?? undefined;
  const taskId = request?.taskId ?? currentTaskId ?? undefined;
  const body = request?.body ?? answerText ?? undefined;
  if (plan === undefined || !taskId || !body) return null;
  if (request === undefined && !resultReady) return null;
  if (unsavedSkillIds.has(plan.skillId)) return null;
  return { plan, taskId, body };
}

export type ResultSaveStatus = "idle" | "saving" | "saved" | "failed";

export interface AutomaticSaveInputs {
  resultReady: boolean;
  completedPlan?: { skillId: string } | null;
  resultSaveStatus: ResultSaveStatus;
  permissionMode: PermissionMode;
  answerText?: string | null;
}

/** In "workspace-full" a shown result saves itself once; the other modes wait for the family. */
export function savesAutomatically(inputs: AutomaticSaveInputs): boolean {
  const skillId = inputs.completedPlan?.skillId;
  return (
    inputs.resultReady &&
    skillId !== undefined &&
    skillId !== "scheduled-task" &&
    skillId !== "stage-review" &&
    inputs.resultSaveStatus === "idle" &&
    inputs.permissionMode === "workspace-full" &&
    Boolean(inputs.answerText)
  );
}

export type OfferedArtifactAction = "accept" | "revert" | "history";

/**
 * What the shown version offers: the latest is accepted ("接受并保存") or its
 * acceptance reverted ("撤销本次保存"); an older one is kept for reading only.
 */
export function offeredArtifactAction(
  shown: Pick<ArtifactRecord, "status" | "version"> | null | undefined,
  taskArtifacts: readonly Pick<ArtifactRecord, "version">[],
): OfferedArtifactAction | null {
  if (!shown) return null;
  const latest = taskArtifacts.reduce((highest, artifact) => Math.max(highest, artifact.version), shown.version);
  if (shown.version < latest) return "history";
  return shown.status === "accepted" ? "revert" : "accept";
}

/** The failure texts of saving, accepting and reverting, and of the lesson export. */
export const artifactFailureTexts = {
  saveReload: "本地产物读取失败",
  save: "产物保存失败",
  mutationReload: "本地状态读取失败",
  mutation: "写入操作失败",
  lessonSave: "互动讲解保存失败",
  lessonOpen: "互动讲解无法在浏览器中打开",
} as const;
