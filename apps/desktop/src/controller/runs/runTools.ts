// What one execution gives the harness's tool executor: the run's settings,
// the gateways that carry calls out against the product state and the back
// end, and the two approval hooks. Permanent deletion is never let through
// by the request's wording: it always shows its approval card.
import type { MemoryObservationRecord } from "@quorvellin/contracts";
import { createVocabularyItem, normalizeTerm } from "@quorvellin/domain";
import type { ToolCall } from "@quorvellin/harness";
import { listCapabilities } from "@quorvellin/skills";
import type { AgentApprovalGrant, AgentApprovalRequest } from "../../rules/runs/agentApprovals";
import { failureText } from "../../infrastructure/failureText";
import { createModelDirectedToolExecutor } from "../../harness/modelDirectedTools";
import type { KnowledgePackGateway } from "../../harness/knowledgePackTools";
import type { MemoryDeleteRequest, MemoryGateway, MemoryMutationResult, MemoryUpdateRequest } from "../../harness/memoryTools";
import type { SupportComponentGateway } from "../../harness/supportComponentTools";
import type { VocabularyAddResult, VocabularyGateway } from "../../harness/vocabularyTools";
import type { WorkspaceGateway } from "../../harness/workspaceTools";
import { patchSlice } from "../../store/store";
import { recordAuditEvent, recordDenial } from "./audit";
import type { ControllerContext } from "../context";
import { replaceProductState } from "../workspace/productSaves";
import { updatePreference } from "../settings/updatePreference";
import type { RunExecution } from "./runLedger";
import { weixinToolDecision } from "../../rules/weixin/weixinRemoteControl";

export const observationMissingText = "找不到这条当前学生的观察记录";
export const vocabularyNeedsShellText = "Vocabulary memory requires the installed desktop application";
export const lexiconPackId = "english-foundations-starter";

// ---- approval hooks ----

/** The executor raised an approval request: the execution will wait for the family's word. */
export function approvalRequired(context: ControllerContext, execution: RunExecution, request: AgentApprovalRequest): void {
  execution.approvalRequest = request;
  const scope = { workspaceId: request.workspaceId, studentId: request.studentId };
  recordAuditEvent(context, request.runId, "approval_requested", "requested", request.id, [request.toolName], scope);
  updatePreference(context, "pendingApproval", request);
  patchSlice(context.store, "approval", {
    approvalPlan: execution.plan,
    approvalTaskId: execution.taskId,
    approvalAttempt: execution.attempt,
    approvalError: "",
  });
}

/** A grant was used by the call it was given for: it is gone. */
export function approvalConsumed(context: ControllerContext, grant: AgentApprovalGrant): void {
  const scope = { workspaceId: grant.workspaceId, studentId: grant.studentId };
  recordAuditEvent(context, grant.runId, "approval_consumed", "consumed", grant.requestId, [], scope);
  const { approvalGrants } = context.store.getState().approval;
  patchSlice(context.store, "approval", {
    approvalGrants: approvalGrants.filter((candidate) => candidate.requestId !== grant.requestId),
  });
}

// ---- gateways ----

function findObservation(context: ControllerContext, request: MemoryUpdateRequest | MemoryDeleteRequest): MemoryObservationRecord {
  const found = context.store.getState().product.memoryObservations.find(
    (observation) =>
      observation.id === request.observationId &&
      observation.workspaceId === request.workspaceId &&
      observation.studentId === request.studentId,
  );
  if (found === undefined) throw new Error(observationMissingText);
  return found;
}

function changedObservation(found: MemoryObservationRecord, request: MemoryUpdateRequest): MemoryObservationRecord {
  const updatedAt = request.occurredAt;
  switch (request.action) {
    case "correct":
      return { ...found, statement: request.replacementStatement ?? found.statement, status: "active", verificationStatus: "pending", updatedAt };
    case "confirm":
      return { ...found, status: "active", verificationStatus: "confirmed", updatedAt };
    case "dispute":
      return { ...found, status: "active", verificationStatus: "disputed", updatedAt };
    case "exclude":
      return { ...found, status: "excluded", updatedAt };
  }
}

const memoryAnswerState = { exclude: "excluded", dispute: "disputed", confirm: "active", correct: "active" } as const;

export function memoryGateway(context: ControllerContext, execution: RunExecution): MemoryGateway {
  // The change is in the state before it is written, so autosave and completion both see it.
  const persist = async () => {
    execution.memoryChanged = true;
    await replaceProductState(context, (current) => current);
  };
  return {
    async update(request): Promise<MemoryMutationResult> {
      const observation = changedObservation(findObservation(context, request), request);
      context.dispatch({ type: "memoryObservationUpserted", observation });
      await persist();
      return { observationId: observation.id, action: request.action, state: memoryAnswerState[request.action] };
    },
    async delete(request): Promise<MemoryMutationResult> {
      const found = findObservation(context, request);
      context.dispatch({ type: "memoryObservationRemoved", observationId: found.id });
      await persist();
      return { observationId: found.id, action: "delete", state: "deleted" };
    },
  };
}

export function vocabularyGateway(context: ControllerContext): VocabularyGateway {
  const { backEnd } = context;
  return {
    async add(request): Promise<VocabularyAddResult> {
      if (!backEnd.shell) throw new Error(vocabularyNeedsShellText);
      const scope = { workspaceId: request.workspaceId, studentId: request.studentId };
      const knownTerms = async () => new Set((await backEnd.commands.listVocabularyItems(scope)).map((item) => item.normalizedTerm));
      const known = await knownTerms();
      const addedTerms: string[] = [];
      const skippedTerms: string[] = [];
      for (const item of request.items) {
        const key = normalizeTerm(item.term);
        if (known.has(key)) {
          skippedTerms.push(item.term);
          continue;
        }
        const optional = Object.fromEntries(
          (["sourceSentence", "sourceTitle", "phonetic", "partOfSpeech"] as const).flatMap((member) => {
            const value = item[member];
            return value === undefined || value === "" ? [] : [[member, value]];
          }),
        );
        const record = createVocabularyItem({
          id: `vocabulary-${context.uuid()}`,
          ...scope,
          term: item.term,
          meaning: item.meaning,
          ...optional,
          createdAt: request.occurredAt,
        });
        try {
          await backEnd.commands.saveVocabularyItem(record);
          addedTerms.push(item.term);
        } catch (error) {
          // A concurrent save of the same word is a skip, not a failure.
          if (!(await knownTerms()).has(key)) throw error;
          skippedTerms.push(item.term);
        }
        known.add(key);
      }
      return { addedTerms, skippedTerms };
    },
  };
}

export function knowledgePackGateway(context: ControllerContext): KnowledgePackGateway {
  const { commands } = context.backEnd;
  return {
    async lookup(request) {
      const status = await commands.readOfficialKnowledgePackStatus(lexiconPackId);
      if (status.state !== "ready") {
        return { state: status.state === "missing" ? "missing" : "unavailable", packId: lexiconPackId, results: [] };
      }
      const results = await commands.searchOfficialKnowledgePack(lexiconPackId, request.query, request.limit);
      return { state: "ready", packId: lexiconPackId, results };
    },
  };
}

export function supportComponentGateway(context: ControllerContext): SupportComponentGateway {
  const { store, backEnd } = context;
  return {
    async ensure(componentId) {
      patchSlice(store, "supportComponent", { status: "installing", error: "" });
      try {
        const result = await backEnd.commands.ensureOfficialSupportComponent(componentId);
        patchSlice(store, "supportComponent", {
          status: "ready",
          component: {
            componentId: result.componentId,
            displayName: result.displayName,
            availableVersion: result.activeVersion,
            activeVersion: result.activeVersion,
            previousVersion: result.previousVersion ?? null,
            state: "ready",
          },
        });
        return result;
      } catch (error) {
        patchSlice(store, "supportComponent", { status: "failed", error: failureText(error) });
        throw error;
      }
    },
  };
}

export function workspaceGateway(context: ControllerContext): WorkspaceGateway {
  const { commands } = context.backEnd;
  return { search: (request) => commands.searchWorkspace(request), read: (request) => commands.readWorkspaceFile(request) };
}

/** The executor of one execution; the plan's allowed tools are read at every call. */
export function createRunToolExecutor(context: ControllerContext, execution: RunExecution): (call: ToolCall, signal: AbortSignal) => Promise<unknown> {
  const state = context.store.getState();
  const { workspaceId, studentId } = execution.plan.scope;
  const { installedSkills } = state.product;
  return createModelDirectedToolExecutor({
    workspaceId,
    studentId,
    permissionMode: state.preferences.permissionMode,
    // A run a chat command started asks for every write, whatever the mode.
    ...(context.session.weixinRunIds.has(execution.plan.runId) ? { adjustDecision: weixinToolDecision } : {}),
    primarySkillId: execution.plan.skillId,
    capabilities: listCapabilities(installedSkills, workspaceId, studentId),
    installedSkills,
    allowedTools: () => execution.plan.allowedTools,
    registeredDirectories: state.workspace.directorySummaries.map((summary) => summary.directoryName),
    approvalGrants: state.approval.approvalGrants,
    onApprovalRequired: (request) => approvalRequired(context, execution, request),
    onApprovalConsumed: (grant) => approvalConsumed(context, grant),
    onDenied: (denial) => recordDenial(context, denial),
    workspace: workspaceGateway(context),
    supportComponents: supportComponentGateway(context),
    memory: memoryGateway(context, execution),
    vocabulary: vocabularyGateway(context),
    knowledgePacks: knowledgePackGateway(context),
    now: context.now,
    createApprovalId: () => `approval-${context.uuid()}`,
  });
}
