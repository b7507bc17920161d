// The capability registry: the thirteen official capabilities and the
// family's enabled installed skills, with search, routing, route application,
// activation and the failure upgrade. An installed skill enters only as
// instruction text: its manifest has no tools and it never adds one.
import {
  allowedToolSchema,
  capabilityManifestSchema,
  capabilityRouteSchema,
  cutUtf16,
  skillPlanSchema,
} from "@quorvellin/contracts";
import type {
  AllowedTool,
  CapabilityCandidate,
  CapabilityManifest,
  CapabilityRoute,
  CapabilitySelection,
  EscalationSignal,
  InstalledSkillRecord,
  SkillPlan,
} from "@quorvellin/contracts";
import catalogue from "../data/officialCapabilities.json";
import routing from "../data/capabilityRouting.json";
import { compilePattern } from "./patterns";
import { prepareSearchText, preparedSearchPhrase, phraseMatches, tokenOverlap } from "./searchText";
import type { PreparedSearchText } from "./searchText";
import { validate } from "./validation";

export interface OfficialCapability {
  descriptor: CapabilityManifest;
  activationInstructions: string;
}

/** The thirteen official capabilities in registry order, each descriptor validated when the table loads. */
export const officialCapabilities: readonly OfficialCapability[] = Object.freeze(
  catalogue.map((entry) => ({
    descriptor: validate(capabilityManifestSchema, entry.descriptor),
    activationInstructions: entry.activationInstructions,
  })),
);

const officialById = new Map(officialCapabilities.map((entry) => [entry.descriptor.id, entry]));

/** "official." followed by the skill identifier. */
export function officialCapabilityId(skillId: string): string {
  return `official.${skillId}`;
}

function hex8(value: number): string {
  return (value >>> 0).toString(16).padStart(8, "0");
}

/** The capability identifier of an installed skill, at most 128 characters (long ids end in a digest of the whole id). */
export function installedCapabilityId(skillId: string): string {
  const plain = `installed.${skillId}`;
  if (plain.length <= 128) return plain;
  let first = 2166136261;
  let second = 2654435769;
  for (let index = 0; index < skillId.length; index += 1) {
    const unit = skillId.charCodeAt(index);
    first = Math.imul(first ^ unit, 16777619) >>> 0;
    second = Math.imul(second ^ unit, 2246822507) >>> 0;
  }
  return `installed.${skillId.slice(0, 101)}.${hex8(first)}${hex8(second)}`;
}

/** The capability manifest of one installed skill: instruction text only, no tools. */
export function installedCapabilityDescriptor(skill: InstalledSkillRecord): CapabilityManifest {
  return validate(capabilityManifestSchema, {
    id: installedCapabilityId(skill.id),
    version: skill.version,
    kind: "skill",
    source: skill.source,
    displayName: skill.displayName,
    description: skill.description,
    intentExamples: [],
    antiExamples: [],
    // A tag holds at most 80 characters; a longer display name lends its start.
    tags: [skill.displayName.slice(0, 80)],
    domains: ["家庭学习"],
    inputModalities: ["text", "image", "document", "workspace_history"],
    outputModalities: ["text", "structured", "artifact"],
    escalationSignals: [],
    toolNames: [],
    permissionClass: "none",
    costClass: "none",
    latencyClass: "instant",
    priority: skill.source === "family_private" ? 70 : 55,
    available: skill.status === "enabled",
  });
}

function skillInScope(skill: InstalledSkillRecord, workspaceId?: string, studentId?: string): boolean {
  if (skill.status !== "enabled") return false;
  if (workspaceId !== undefined && skill.workspaceId !== workspaceId) return false;
  if (studentId !== undefined && skill.studentId !== undefined && skill.studentId !== studentId) return false;
  return true;
}

/** The official capabilities, then the enabled installed skills in scope; the first manifest of an id stays. */
export function listCapabilities(
  installedSkills: readonly InstalledSkillRecord[] = [],
  workspaceId?: string,
  studentId?: string,
): CapabilityManifest[] {
  const list = officialCapabilities.map((entry) => entry.descriptor);
  const ids = new Set(list.map((manifest) => manifest.id));
  for (const skill of installedSkills) {
    if (!skillInScope(skill, workspaceId, studentId)) continue;
    const manifest = installedCapabilityDescriptor(skill);
    if (ids.has(manifest.id)) continue;
    ids.add(manifest.id);
    list.push(manifest);
  }
  return list;
}

// ---- search ----

export interface CapabilitySearchRequest {
  prompt: string;
  recentConversation?: readonly string[];
  attachmentKinds?: readonly ("text" | "image")[];
  limit?: number;
}

export interface CapabilitySearchResult {
  candidates: CapabilityCandidate[];
  escalationSignals: EscalationSignal[];
}

const escalationRules = routing.escalationSignals.map((rule) => ({
  signal: rule.signal as EscalationSignal,
  onConversation: rule.on === "conversation",
  attachmentKind: "attachmentKind" in rule ? rule.attachmentKind : undefined,
  test: compilePattern(rule.pattern),
}));

/** The escalation signals of a request, in detection order. */
export function detectEscalationSignals(
  prompt: string,
  recentConversation: readonly string[] = [],
  attachmentKinds: readonly string[] = [],
): EscalationSignal[] {
  const promptText = prompt.trim();
  const conversationText = [...recentConversation.slice(-4), promptText].join("\n");
  return escalationRules
    .filter(
      (rule) =>
        (rule.attachmentKind !== undefined && attachmentKinds.includes(rule.attachmentKind)) ||
        rule.test(rule.onConversation ? conversationText : promptText),
    )
    .map((rule) => rule.signal);
}

const topics = {
  graph: compilePattern(routing.topics.graph),
  explanation: compilePattern(routing.topics.explanation),
  noVisual: compilePattern(routing.topics.noVisual),
  creativeImage: compilePattern(routing.topics.creativeImage),
};
const points = routing.scoring;

export interface CapabilityScore {
  score: number;
  reasons: string[];
}

// A search scores every capability against the same request text: it is prepared once.
let lastRequest: { text: string; prepared: PreparedSearchText } | undefined;
function preparedRequestText(text: string): PreparedSearchText {
  if (lastRequest?.text !== text) lastRequest = { text, prepared: prepareSearchText(text) };
  return lastRequest.prepared;
}

/** The score of one capability for a request and the reasons for it, at most six. */
export function scoreCapability(
  capability: CapabilityManifest,
  request: CapabilitySearchRequest,
  detectedSignals: readonly EscalationSignal[],
): CapabilityScore {
  const text = [...(request.recentConversation ?? []).slice(-2), request.prompt].join("\n");
  const prepared = preparedRequestText(text);
  const attachments = request.attachmentKinds ?? [];
  const graph = topics.graph(text);
  const creativeImage = topics.creativeImage(text);
  let score = capability.priority / 100;
  const reasons: string[] = [];
  const add = (value: number, reason: string) => {
    score += value;
    reasons.push(reason);
  };
  const fixed = (rule: { capabilityId: string; points: number; reason: string }, holds: boolean) => {
    if (capability.id === rule.capabilityId && holds) add(rule.points, rule.reason);
  };

  fixed(points.creativeImage, creativeImage);
  fixed(points.creativeImageNotLesson, creativeImage && !graph);
  fixed(points.graphTopic, graph);
  fixed(points.noVisual, topics.noVisual(text));
  fixed(points.explanationNeed, topics.explanation(text));
  if (phraseMatches(prepared, capability.displayName)) add(points.displayName.points, points.displayName.reason);

  const intents = capability.intentExamples.filter((example) => phraseMatches(prepared, example));
  if (intents.length > 0) {
    add(Math.min(points.intentExamples.cap, points.intentExamples.pointsEach * intents.length), `${points.intentExamples.reason}${intents[0]}`);
  }
  const tags = capability.tags.filter(
    (tag) => prepared.tokens.has(preparedSearchPhrase(tag).normalized) || phraseMatches(prepared, tag),
  );
  if (tags.length > 0) {
    add(Math.min(points.tags.cap, points.tags.pointsEach * tags.length), `${points.tags.reason}${tags.slice(0, points.tags.shown).join("、")}`);
  }
  const domains = capability.domains.filter((domain) => phraseMatches(prepared, domain));
  if (domains.length > 0) {
    add(Math.min(points.domains.cap, points.domains.pointsEach * domains.length), `${points.domains.reason}${domains[0]}`);
  }
  const overlap = tokenOverlap(prepared.tokens, preparedSearchPhrase(capability.description).tokens);
  if (overlap > 0) add(Math.min(points.description.cap, points.description.pointsEach * overlap), points.description.reason);
  const signals = capability.escalationSignals.filter((signal) => detectedSignals.includes(signal));
  if (signals.length > 0) add(points.escalation.pointsEach * signals.length, `${points.escalation.reason}${signals.join("、")}`);
  if (attachments.includes("image") && capability.inputModalities.includes("image")) {
    add(points.imageAttachment.points, points.imageAttachment.reason);
  }
  if (
    attachments.includes("text") &&
    (capability.inputModalities.includes("text") || capability.inputModalities.includes("document"))
  ) {
    add(points.textAttachment.points, points.textAttachment.reason);
  }
  const anti = capability.antiExamples.find((example) => phraseMatches(prepared, example));
  if (anti !== undefined) add(points.antiExample.points, `${points.antiExample.reason}${anti}`);
  return { score, reasons: reasons.slice(0, 6) };
}

const roundScore = (score: number) => Math.round(score * 1000) / 1000;

export interface CapabilitySummary {
  id: string;
  kind: CapabilityManifest["kind"];
  source: CapabilityManifest["source"];
  displayName: string;
  description: string;
  primarySkillId?: CapabilityManifest["primarySkillId"];
}

function summaryOf(capability: CapabilityManifest): CapabilitySummary {
  return {
    id: capability.id,
    kind: capability.kind,
    source: capability.source,
    displayName: capability.displayName,
    description: capability.description,
    ...(capability.primarySkillId === undefined ? {} : { primarySkillId: capability.primarySkillId }),
  };
}

function candidateOf(capability: CapabilityManifest, score: number, reasons: string[]): CapabilityCandidate {
  return { ...summaryOf(capability), score: roundScore(score), reasons };
}

const openAnalysisId = "official.open-analysis";

/** Scored, ordered candidates of the available capabilities with the request's escalation signals. */
export function searchCapabilities(
  capabilities: readonly CapabilityManifest[],
  request: CapabilitySearchRequest,
): CapabilitySearchResult {
  const escalationSignals = detectEscalationSignals(request.prompt, request.recentConversation, request.attachmentKinds);
  const requested = typeof request.limit === "number" && Number.isFinite(request.limit) ? Math.trunc(request.limit) : 8;
  const limit = Math.min(8, Math.max(1, requested));
  const scored = capabilities
    .filter((capability) => capability.available)
    .map((capability) => ({ capability, ...scoreCapability(capability, request, escalationSignals) }))
    .sort(
      (left, right) =>
        right.score - left.score ||
        right.capability.priority - left.capability.priority ||
        (left.capability.id < right.capability.id ? -1 : left.capability.id > right.capability.id ? 1 : 0),
    );
  const kept = scored.filter((entry) => entry.score > 1).slice(0, limit);
  const candidates = kept.map((entry) => candidateOf(entry.capability, entry.score, entry.reasons));
  const openAnalysis = capabilities.find((capability) => capability.id === openAnalysisId);
  if (openAnalysis && !candidates.some((candidate) => candidate.id === openAnalysisId) && candidates.length < limit) {
    candidates.push(candidateOf(openAnalysis, openAnalysis.priority / 100, ["作为通用分析候选保留"]));
  }
  return { candidates, escalationSignals };
}

// ---- routing ----

function selectionOf(candidate: CapabilityCandidate, rationale: string, confidence: number): CapabilitySelection {
  return { capabilityId: candidate.id, kind: candidate.kind, displayName: candidate.displayName, rationale, confidence };
}

function selectCapabilities(
  skillId: string,
  candidates: readonly CapabilityCandidate[],
  signals: readonly EscalationSignal[],
): CapabilitySelection[] {
  const selections: CapabilitySelection[] = [];
  const primary = candidates.find((candidate) => candidate.id === officialCapabilityId(skillId));
  if (primary) selections.push(selectionOf(primary, "作为本轮任务的主处理框架。", 0.8));
  for (const candidate of candidates) {
    if (selections.length >= 3) break;
    if (selections.some((selection) => selection.capabilityId === candidate.id)) continue;
    if (candidate.primarySkillId !== undefined && candidate.primarySkillId !== skillId) continue;
    if (candidate.reasons.slice(0, 6).some((reason) => reason.startsWith("升级信号"))) {
      const signalText = signals.length > 0 ? signals.join("、") : "需要补充能力";
      selections.push(selectionOf(candidate, `响应本轮升级信号：${signalText}。`, 0.9));
    } else if (candidate.score >= 5) {
      selections.push(selectionOf(candidate, "与本轮问题高度相关，作为辅助能力。", 0.7));
    }
  }
  const first = candidates[0];
  if (selections.length === 0 && first) selections.push(selectionOf(first, "采用当前检索结果中最相关的可用能力。", 0.6));
  return selections;
}

export interface CapabilityRouteRequest {
  prompt: string;
  skillId: string;
  searchResult: CapabilitySearchResult;
}

/** The fallback route of a task: candidates (with the task's own official capability) and one to three selections. */
export function buildCapabilityRoute({ prompt, skillId, searchResult }: CapabilityRouteRequest): CapabilityRoute {
  const candidates = [...searchResult.candidates];
  const ownId = officialCapabilityId(skillId);
  const own = officialById.get(ownId);
  if (own && !candidates.some((candidate) => candidate.id === ownId)) {
    const candidate = candidateOf(
      { ...own.descriptor, primarySkillId: skillId as CapabilityManifest["primarySkillId"] },
      own.descriptor.priority / 100,
      ["作为任务主处理框架加入候选"],
    );
    if (candidates.length >= 8) candidates[candidates.length - 1] = candidate;
    else candidates.push(candidate);
  }
  return validate(capabilityRouteSchema, {
    version: "1",
    // A long request is routed on its start rather than refused.
    query: cutUtf16(prompt, 4000),
    escalationSignals: searchResult.escalationSignals,
    candidates,
    selections: selectCapabilities(skillId, candidates, searchResult.escalationSignals),
    source: "fallback",
  });
}

const modelDirectedTools = new Set<string>(allowedToolSchema.def.out.options);
const isModelDirectedTool = (name: string): name is AllowedTool => modelDirectedTools.has(name);

function selectedOfficial(route: CapabilityRoute): OfficialCapability[] {
  const selected = new Set(route.selections.map((selection) => selection.capabilityId));
  return officialCapabilities.filter((entry) => selected.has(entry.descriptor.id));
}

/** The plan with the route, the selected official capabilities' instructions and their model-directed tools. */
export function applyCapabilityRoute(plan: SkillPlan, route: CapabilityRoute): SkillPlan {
  const checkedPlan = validate(skillPlanSchema, plan);
  const checkedRoute = validate(capabilityRouteSchema, route);
  const selected = selectedOfficial(checkedRoute);
  let systemInstructions = checkedPlan.systemInstructions;
  if (selected.length > 0) {
    const blocks = selected.map(
      (entry) => `[能力：${entry.descriptor.displayName} / ${entry.descriptor.id}]\n${entry.activationInstructions}`,
    );
    const text = ["本轮能力路由已经选中以下官方能力。请实际使用这些能力完成任务，不要只在文字中声称已经使用。", ...blocks].join("\n\n");
    systemInstructions = `${systemInstructions}\n\n${text}`;
  }
  const tools = [
    ...checkedPlan.allowedTools,
    "capability.search",
    "capability.activate",
    ...selected.flatMap((entry) => entry.descriptor.toolNames).filter(isModelDirectedTool),
  ];
  return validate(skillPlanSchema, {
    ...checkedPlan,
    systemInstructions,
    allowedTools: [...new Set(tools)],
    capabilityRoute: checkedRoute,
  });
}

export interface CapabilityActivation {
  capabilityIds: string[];
  capabilities: CapabilitySummary[];
  instructions: string;
  toolNames: string[];
}

const activatedInstructionLimit = 16000;

/** All or nothing: the instructions and tools of up to three capabilities, or the first failure. */
export function activateCapabilities(
  capabilityIds: readonly string[],
  registry: readonly CapabilityManifest[],
  installedSkills: readonly InstalledSkillRecord[] = [],
  primarySkillId?: string,
): CapabilityActivation {
  const ids = [...new Set(capabilityIds)].slice(0, 3);
  if (ids.length === 0) throw new Error("至少选择一个待激活能力");
  const capabilities: CapabilitySummary[] = [];
  const blocks: string[] = [];
  const toolNames: string[] = [];
  for (const id of ids) {
    const capability = registry.find((entry) => entry.id === id);
    if (!capability || !capability.available) throw new Error(`能力不可用：${id}`);
    if (primarySkillId !== undefined && capability.primarySkillId !== undefined && capability.primarySkillId !== primarySkillId) {
      throw new Error(`能力 ${id} 与当前主任务不兼容`);
    }
    capabilities.push(summaryOf(capability));
    const official = officialById.get(id);
    if (official) {
      blocks.push(`[已激活官方能力：${capability.displayName} / ${id}]\n${official.activationInstructions}`);
      toolNames.push(...official.descriptor.toolNames);
      continue;
    }
    // Anything else must be a reviewed, enabled installed skill; it adds its
    // words as instructions and never a tool, whatever the registry says.
    const skill = installedSkills.find((entry) => installedCapabilityId(entry.id) === id && entry.status === "enabled");
    if (!skill) throw new Error(`找不到能力 ${id} 的已审核说明`);
    const label = skill.source === "family_private" ? "已激活家庭私有 Skill" : "已激活外部 Skill";
    blocks.push(`[${label}：${capability.displayName} / ${id}]\n${skill.instructions.slice(0, activatedInstructionLimit)}`);
  }
  return { capabilityIds: ids, capabilities, instructions: blocks.join("\n\n"), toolNames: [...new Set(toolNames)] };
}

/** After a failed run: one selection swapped for another candidate, the failure signal added, two paragraphs appended. */
export function upgradeCapabilityRoute(plan: SkillPlan, failureCode: string): SkillPlan {
  const route = plan.capabilityRoute;
  if (!route) return plan;
  const signal: EscalationSignal =
    failureCode === "skill_output_invalid" || failureCode === "independent_review_failed"
      ? "output-contract-failure"
      : "tool-failure";
  const selectedIds = new Set(route.selections.map((selection) => selection.capabilityId));
  const primary = route.candidates.find((candidate) => selectedIds.has(candidate.id))?.primarySkillId;
  const replacement = route.candidates.find(
    (candidate) =>
      !selectedIds.has(candidate.id) && (candidate.primarySkillId === undefined || candidate.primarySkillId === primary),
  );
  const selections = replacement
    ? [
        ...route.selections.slice(0, 2),
        selectionOf(replacement, `上一种能力执行失败，改用候选能力继续：${failureCode}。`, 0.65),
      ]
    : route.selections;
  const upgraded = validate(capabilityRouteSchema, {
    ...route,
    escalationSignals: route.escalationSignals.includes(signal) ? route.escalationSignals : [...route.escalationSignals, signal],
    selections,
    source: "failure-upgrade",
  });
  const names = upgraded.selections.map((selection) => selection.displayName).join("、");
  return validate(skillPlanSchema, {
    ...plan,
    capabilityRoute: upgraded,
    systemInstructions: `${plan.systemInstructions}\n\n上一轮执行未完成（${failureCode}）。能力路由已升级为：${names}。\n\n重新执行时必须使用新的能力组合，并避免重复上一轮失败方式。`,
  });
}
