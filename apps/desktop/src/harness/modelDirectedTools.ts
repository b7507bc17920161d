// The executor of the tools a model asks for in one run: scope, action packs,
// folder grants and approval grants are checked here, then the call passes
// the broker of its tool family. Permanent deletion runs only with a
// matching approval grant, whatever the mode and whatever the family wrote.
import { activateCapabilities, listCapabilities, searchCapabilities } from "@quorvellin/skills";
import type { CapabilityManifest, InstalledSkillRecord } from "@quorvellin/contracts";
import { permissionProfileFor, ToolBroker, ToolBrokerError } from "@quorvellin/harness";
import type { DenialHook, PermissionDecision, PermissionMode, ToolCall } from "@quorvellin/harness";
import {
  assertActionPackAllowsTool,
  bindActionPacks,
  effectOfModelDirectedTool,
  isInAllowedDirectory,
  modelDirectedToolNames,
  workspacePathKey,
} from "../rules/runs/agentActionPacks";
import { createApprovalRequest, matchesApprovalGrant } from "../rules/runs/agentApprovals";
import type { AgentApprovalGrant, AgentApprovalRequest } from "../rules/runs/agentApprovals";
import type { WorkspaceFileContent } from "../infrastructure/nativeCommandTypes";
import { createKnowledgePackTools } from "./knowledgePackTools";
import type { KnowledgePackGateway } from "./knowledgePackTools";
import { createMemoryTools } from "./memoryTools";
import type { MemoryGateway } from "./memoryTools";
import { createSupportComponentTools } from "./supportComponentTools";
import type { SupportComponentGateway } from "./supportComponentTools";
import { objectArguments } from "./toolArguments";
import type { ToolArguments } from "./toolArguments";
import { createVocabularyTools } from "./vocabularyTools";
import type { VocabularyGateway } from "./vocabularyTools";
import { createWorkspaceTools, cutEvidenceText } from "./workspaceTools";
import type { WorkspaceGateway } from "./workspaceTools";

const unsupported = (toolName: string) => new Error(`Unsupported model-directed tool: ${toolName}`);

// Normalised member → its source members, first present and not null wins.
const aliasTable: Readonly<Record<string, Readonly<Record<string, readonly string[]>>>> = {
  "workspace.search": { query: ["query", "searchQuery", "q"] },
  "workspace.read": { relativePath: ["relativePath", "path", "location"] },
  "capability.search": { query: ["query", "searchQuery", "q"] },
  "capability.activate": { capabilityIds: ["capabilityIds", "capability_ids", "ids"] },
  "component.ensure-official": { componentId: ["componentId", "component_id"] },
  "memory.update": {
    observationId: ["observationId", "observation_id"],
    action: ["action"],
    replacementStatement: ["replacementStatement", "replacement_statement"],
  },
  "memory.delete": { observationId: ["observationId", "observation_id"] },
  "vocabulary.add": { items: ["items", "words", "entries"] },
  "english.lexicon.lookup": { query: ["query", "term", "word", "q"] },
};
const toolsWithLimit = new Set(["workspace.search", "capability.search", "english.lexicon.lookup"]);

/**
 * The arguments under the names the tools read. Every named member is
 * present, without a value when the model gave none, so that the approval
 * signature covers it.
 */
export function normalizeToolArguments(toolName: string, args: unknown): ToolArguments {
  const aliases = Object.hasOwn(aliasTable, toolName) ? aliasTable[toolName] : undefined;
  if (aliases === undefined) throw unsupported(toolName);
  const given: ToolArguments = typeof args === "object" && args !== null ? (args as ToolArguments) : {};
  const normalized: ToolArguments = {};
  for (const [member, sources] of Object.entries(aliases)) {
    const source = sources.find((name) => given[name] !== undefined && given[name] !== null);
    normalized[member] = source === undefined ? undefined : given[source];
  }
  if (toolName === "component.ensure-official" && normalized.componentId === undefined) {
    normalized.componentId = "learning-methods-core";
  }
  if (toolsWithLimit.has(toolName)) {
    const { limit } = given;
    const value = typeof limit === "string" && limit.trim() !== "" ? Number(limit) : limit;
    if (typeof value === "number" && Number.isFinite(value)) normalized.limit = value;
  }
  return normalized;
}

export interface CapabilityToolOptions {
  capabilities: readonly CapabilityManifest[];
  installedSkills: readonly InstalledSkillRecord[];
  primarySkillId: string;
}

export function createCapabilityTools(options: CapabilityToolOptions): ToolBroker {
  const broker = new ToolBroker();
  broker.register({
    name: "capability.search",
    risk: "read",
    effect: "local_read",
    execute: (call) => {
      const { query, limit } = objectArguments(call, "capability.search requires a query", true);
      if (typeof query !== "string" || query.trim() === "") throw new Error("capability.search requires a query");
      return searchCapabilities(options.capabilities, { prompt: query, limit: typeof limit === "number" ? limit : 8 });
    },
  });
  broker.register({
    name: "capability.activate",
    risk: "write",
    effect: "enabled_skill",
    execute: (call) => {
      const { capabilityIds } = objectArguments(call, "capability.activate requires capabilityIds", true);
      if (!Array.isArray(capabilityIds)) throw new Error("capability.activate requires capabilityIds");
      return activateCapabilities(
        capabilityIds.filter((id): id is string => typeof id === "string"),
        options.capabilities,
        options.installedSkills,
        options.primarySkillId,
      );
    },
  });
  return broker;
}

export interface ModelDirectedToolOptions {
  workspaceId: string;
  studentId: string;
  permissionMode: PermissionMode;
  /** Changes the mode's decision for one tool (a run started from a chat asks for every write). */
  adjustDecision?: (toolName: string, decision: PermissionDecision) => PermissionDecision;
  primarySkillId: string;
  capabilities?: readonly CapabilityManifest[];
  installedSkills: readonly InstalledSkillRecord[];
  allowedTools?: readonly string[] | (() => readonly string[]);
  actionPackIds?: readonly string[];
  registeredDirectories?: readonly string[];
  approvalGrants?: readonly AgentApprovalGrant[];
  onApprovalRequired?: (request: AgentApprovalRequest) => unknown;
  onApprovalConsumed?: (grant: AgentApprovalGrant) => unknown;
  workspace: WorkspaceGateway;
  supportComponents: SupportComponentGateway;
  memory: MemoryGateway;
  vocabulary?: VocabularyGateway;
  knowledgePacks?: KnowledgePackGateway;
  onDenied?: DenialHook;
  now?: () => number;
  createApprovalId?: () => string;
}

/** The answer of a read that failed: the run goes on and the model is told how. */
export const workspaceReadUnavailable = {
  ok: false,
  errorCode: "workspace_read_unavailable",
  retryable: true,
  guidance: "The selected file could not be read. Search again or continue without it; do not repeat the same read unchanged.",
} as const;

/** A read's text is held to the prefetch's largest budget, so a long document does not end the run. */
export const readContentLimit = 40000;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

export function createModelDirectedToolExecutor(
  options: ModelDirectedToolOptions,
): (call: ToolCall, signal: AbortSignal) => Promise<unknown> {
  const now = options.now ?? Date.now;
  const capabilities = options.capabilities ?? listCapabilities(options.installedSkills, options.workspaceId, options.studentId);
  const directories = options.registeredDirectories;
  const workspaceTools = createWorkspaceTools(
    options.workspace,
    directories === undefined ? {} : { allowedDirectories: directories },
  );
  const capabilityTools = createCapabilityTools({
    capabilities,
    installedSkills: options.installedSkills,
    primarySkillId: options.primarySkillId,
  });
  const memoryTools = createMemoryTools(options.memory, now);
  const componentTools = createSupportComponentTools(options.supportComponents);
  const vocabularyTools = options.vocabulary === undefined ? undefined : createVocabularyTools(options.vocabulary, now);
  const lexiconTools = options.knowledgePacks === undefined ? undefined : createKnowledgePackTools(options.knowledgePacks);
  const brokers: Record<string, ToolBroker | undefined> = {
    "capability.search": capabilityTools,
    "capability.activate": capabilityTools,
    "component.ensure-official": componentTools,
    "memory.update": memoryTools,
    "memory.delete": memoryTools,
    "vocabulary.add": vocabularyTools,
    "english.lexicon.lookup": lexiconTools,
    "workspace.search": workspaceTools,
    "workspace.read": workspaceTools,
  };
  const rememberedLocations = new Map<string, string>();
  // The grants list is the one the run started with; a grant used here stays used.
  const usedGrants = new Set<string>();
  const planTools = () => {
    const allowed = options.allowedTools;
    if (allowed === undefined) return modelDirectedToolNames;
    return typeof allowed === "function" ? allowed() : allowed;
  };

  return async (call, signal) => {
    if (call.workspaceId !== options.workspaceId || call.studentId !== options.studentId) {
      throw new ToolBrokerError("scope_denied", "Capability tool call is outside the active student scope.");
    }
    if (!modelDirectedToolNames.includes(call.toolName)) throw unsupported(call.toolName);
    const binding = bindActionPacks({
      ...(options.actionPackIds === undefined ? {} : { packIds: options.actionPackIds }),
      planTools: planTools(),
      ...(directories === undefined ? {} : { registeredDirectories: directories }),
    });
    assertActionPackAllowsTool(binding, call.toolName);
    const broker = brokers[call.toolName];
    if (broker === undefined) throw unsupported(call.toolName);
    const normalized = normalizeToolArguments(call.toolName, call.arguments);
    if (call.toolName === "workspace.search" && directories !== undefined && binding.allowedDirectories.length === 0) {
      return [];
    }
    const path = normalized.relativePath;
    if (
      call.toolName === "workspace.read" &&
      directories !== undefined &&
      typeof path === "string" &&
      !isInAllowedDirectory(path, binding.allowedDirectories)
    ) {
      throw new ToolBrokerError("scope_denied", "Workspace file is outside the registered directory grant.");
    }
    const time = now();
    const grant = options.approvalGrants?.find(
      (candidate) =>
        !usedGrants.has(candidate.requestId) &&
        matchesApprovalGrant({ grant: candidate, call, normalizedArguments: normalized, now: time }),
    );
    const runArguments =
      call.toolName === "workspace.read" && typeof path === "string"
        ? { ...normalized, relativePath: rememberedLocations.get(workspacePathKey(path)) ?? path }
        : normalized;
    const runCall: ToolCall = {
      ...call,
      arguments: runArguments,
      ...(grant === undefined ? {} : { approvalToken: grant.token }),
    };
    let value: unknown;
    try {
      ({ value } = await broker.execute(
        runCall,
        {
          workspaceId: options.workspaceId,
          studentId: options.studentId,
          approvedTokens: new Set(grant === undefined ? [] : [grant.token]),
          permissionProfile: permissionProfileFor(options.permissionMode),
          ...(options.adjustDecision === undefined ? {} : { adjustDecision: options.adjustDecision }),
          ...(options.onDenied === undefined ? {} : { onDenied: options.onDenied }),
        },
        signal,
      ));
    } catch (error) {
      if (signal.aborted) throw error;
      if (error instanceof ToolBrokerError && error.code === "approval_required") {
        options.onApprovalRequired?.(
          createApprovalRequest({
            call,
            normalizedArguments: normalized,
            effect: effectOfModelDirectedTool(call.toolName),
            now: time,
            ...(options.createApprovalId === undefined ? {} : { createId: options.createApprovalId }),
          }),
        );
        throw error;
      }
      if (call.toolName === "workspace.read") return { ...workspaceReadUnavailable };
      throw error;
    }
    if (grant !== undefined) {
      usedGrants.add(grant.requestId);
      options.onApprovalConsumed?.(grant);
    }
    if (call.toolName === "workspace.search" && Array.isArray(value)) {
      for (const hit of value) {
        if (isRecord(hit) && typeof hit.location === "string") rememberedLocations.set(workspacePathKey(hit.location), hit.location);
      }
    }
    if (call.toolName === "workspace.read" && isRecord(value) && typeof value.content === "string") {
      return { ...(value as unknown as WorkspaceFileContent), content: cutEvidenceText(value.content, readContentLimit) };
    }
    return value;
  };
}
