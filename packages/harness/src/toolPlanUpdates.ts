// How the result of a tool changes the plan the next model request is built
// from: a read file becomes cited evidence, an official component's text and
// activated capabilities join the system instructions. Every new plan is
// validated before it is used; a result that changes nothing answers undefined.
import { allowedToolSchema, cutUtf16, evidenceNameLimit, parse, skillPlanSchema } from "@quorvellin/contracts";
import type { AllowedTool, CapabilityCandidate, CapabilitySelection, SkillPlan } from "@quorvellin/contracts";


type JsonRecord = Record<string, unknown>;

function isRecord(value: unknown): value is JsonRecord {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

const text = (value: unknown): value is string => typeof value === "string";

/**
 * The name a read file is cited by: its title, or its path when the title is
 * blank, cut on whole characters to what a cited name may hold, since a file
 * title can be longer than that.
 */
export function fileEvidenceName(title: unknown, relativePath: string): string {
  const trimmed = text(title) ? title.trim() : "";
  return cutUtf16(trimmed === "" ? relativePath.trim() : trimmed, evidenceNameLimit);
}

function afterRead(plan: SkillPlan, result: JsonRecord): SkillPlan | undefined {
  const { evidenceId, relativePath, contentRef, content, title } = result;
  if (!text(evidenceId) || !text(relativePath) || !text(contentRef) || !text(content)) return undefined;
  if (plan.sourceEvidence.some((evidence) => evidence.id === evidenceId)) return undefined;
  return parse(skillPlanSchema, {
    ...plan,
    sourceEvidence: [
      ...plan.sourceEvidence,
      { id: evidenceId, displayName: fileEvidenceName(title, relativePath), kind: "text", immutable: true, contentRef },
    ],
    evidenceFragments: [...(plan.evidenceFragments ?? []), { sourceId: evidenceId, content }],
  });
}

function afterComponent(plan: SkillPlan, result: JsonRecord): SkillPlan | undefined {
  const { payloadText, activeVersion } = result;
  if (!text(payloadText) || !text(activeVersion) || plan.systemInstructions.includes(payloadText)) return undefined;
  return parse(skillPlanSchema, {
    ...plan,
    systemInstructions: [plan.systemInstructions, `[Official support component ${activeVersion}]`, payloadText].join("\n\n"),
  });
}

const capabilityKinds = new Set(["skill", "plugin", "renderer"]);
const capabilitySources = new Set(["official", "third_party", "family_private"]);

function putBounded<T>(list: T[], item: T, limit: number): void {
  if (list.length >= limit) list[list.length - 1] = item;
  else list.push(item);
}

function afterActivation(plan: SkillPlan, result: JsonRecord): SkillPlan | undefined {
  const instructions = text(result.instructions) ? result.instructions : "";
  const capabilities = Array.isArray(result.capabilities) ? result.capabilities.filter(isRecord) : [];
  const toolNames = (Array.isArray(result.toolNames) ? result.toolNames : []).filter(
    (name): name is AllowedTool => allowedToolSchema.safeParse(name).success,
  );
  const newInstructions = instructions !== "" && !plan.systemInstructions.includes(instructions);
  const newTools = toolNames.filter((name, index) => !plan.allowedTools.includes(name) && toolNames.indexOf(name) === index);
  if (!newInstructions && newTools.length === 0) return undefined;
  const candidates: CapabilityCandidate[] = [...(plan.capabilityRoute?.candidates ?? [])];
  const selections: CapabilitySelection[] = [...(plan.capabilityRoute?.selections ?? [])];
  for (const capability of capabilities) {
    const { id, displayName, kind, source, description, primarySkillId } = capability;
    if (!text(id) || !text(displayName) || !text(kind) || !capabilityKinds.has(kind)) continue;
    if (!text(source) || !capabilitySources.has(source)) continue;
    if (!candidates.some((candidate) => candidate.id === id)) {
      putBounded(
        candidates,
        {
          id,
          kind,
          source,
          displayName,
          description: text(description) ? description : "执行中发现并激活的能力。",
          ...(text(primarySkillId) ? { primarySkillId } : {}),
          score: 0,
          reasons: ["模型在执行过程中主动检索并激活"],
        } as CapabilityCandidate,
        8,
      );
    }
    if (!selections.some((selection) => selection.capabilityId === id)) {
      putBounded(
        selections,
        { capabilityId: id, kind, displayName, rationale: "模型在执行过程中判断需要补充该能力。", confidence: 0.75 } as CapabilitySelection,
        3,
      );
    }
  }
  return parse(skillPlanSchema, {
    ...plan,
    ...(plan.capabilityRoute === undefined ? {} : { capabilityRoute: { ...plan.capabilityRoute, candidates, selections } }),
    allowedTools: [...plan.allowedTools, ...newTools],
    systemInstructions: [
      plan.systemInstructions,
      instructions,
      "上述能力已由澄栎能力注册表确认并激活；只能在当前任务原有权限内使用。",
    ].join("\n\n"),
  });
}

/** The plan after a tool's result, or undefined when the result changes nothing. */
export function planAfterToolResult(plan: SkillPlan, toolName: string, result: unknown): SkillPlan | undefined {
  if (!isRecord(result)) return undefined;
  switch (toolName) {
    case "workspace.read":
      return afterRead(plan, result);
    case "component.ensure-official":
      return afterComponent(plan, result);
    case "capability.activate":
      return afterActivation(plan, result);
    default:
      return undefined;
  }
}
