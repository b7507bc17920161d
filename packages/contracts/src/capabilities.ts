// Capability manifests, routes and the skill plan of one run.
import * as z from "zod";
import { attachmentFragmentSchema, imageInputSchema } from "./modelRequest";
import { constant, enumeration, integer, list, number, rawText, recordIdSchema, text } from "./valueKinds";

export const skillIdSchema = enumeration([
  "immediate-learning",
  "document-organization",
  "open-analysis",
  "scheduled-task",
  "stage-review",
  "scheduled-task-execution",
]);
export type SkillId = z.output<typeof skillIdSchema>;

export const capabilityKindSchema = enumeration(["skill", "plugin", "renderer"]);
export const capabilitySourceSchema = enumeration(["official", "third_party", "family_private"]);
export const inputModalitySchema = enumeration(["text", "image", "document", "web", "workspace_history"]);
export const outputModalitySchema = enumeration(["text", "structured", "interactive", "artifact", "schedule", "image"]);
export const permissionClassSchema = enumeration(["none", "read_local", "write_local", "network", "install"]);
export const costClassSchema = enumeration(["none", "low", "medium", "high"]);
export const latencyClassSchema = enumeration(["instant", "short", "medium", "long"]);
export const escalationSignalSchema = enumeration([
  "still-confused",
  "visual-request",
  "practice-request",
  "source-heavy",
  "longitudinal-review",
  "schedule-request",
  "web-request",
  "tool-failure",
  "output-contract-failure",
]);
export const taskContextKindSchema = enumeration(["student-education", "general-non-student"]);
export const routeSourceSchema = enumeration(["model", "fallback", "failure-upgrade"]);
export const allowedToolSchema = enumeration([
  "artifact.propose",
  "workspace.search",
  "workspace.read",
  "capability.search",
  "capability.activate",
  "component.ensure-official",
  "memory.update",
  "memory.delete",
  "english.lexicon.lookup",
  "vocabulary.add",
]);
export type CapabilityKind = z.output<typeof capabilityKindSchema>;
export type CapabilitySource = z.output<typeof capabilitySourceSchema>;
export type EscalationSignal = z.output<typeof escalationSignalSchema>;
export type TaskContextKind = z.output<typeof taskContextKindSchema>;
export type AllowedTool = z.output<typeof allowedToolSchema>;

export const capabilityManifestSchema = z.strictObject({
  id: recordIdSchema,
  version: text(1, 64),
  kind: capabilityKindSchema,
  source: capabilitySourceSchema,
  displayName: text(1, 120),
  description: text(1, 2000),
  intentExamples: list(text(1, 240), undefined, 20),
  antiExamples: list(text(1, 240), undefined, 20),
  tags: list(text(1, 80), undefined, 30),
  domains: list(text(1, 80), undefined, 20),
  inputModalities: list(inputModalitySchema, 1, 5),
  outputModalities: list(outputModalitySchema, 1, 5),
  escalationSignals: list(escalationSignalSchema, undefined, 9),
  primarySkillId: skillIdSchema.optional(),
  toolNames: list(recordIdSchema, undefined, 12),
  permissionClass: permissionClassSchema,
  costClass: costClassSchema,
  latencyClass: latencyClassSchema,
  priority: integer(0, 100),
  available: z.boolean(),
});
export type CapabilityManifest = z.output<typeof capabilityManifestSchema>;

export const capabilityCandidateSchema = z.strictObject({
  id: recordIdSchema,
  kind: capabilityKindSchema,
  source: capabilitySourceSchema,
  displayName: text(1, 120),
  description: text(1, 2000),
  primarySkillId: skillIdSchema.optional(),
  score: number(),
  reasons: list(text(1, 240), undefined, 12),
});
export type CapabilityCandidate = z.output<typeof capabilityCandidateSchema>;

export const capabilitySelectionSchema = z.strictObject({
  capabilityId: recordIdSchema,
  kind: capabilityKindSchema,
  displayName: text(1, 120),
  rationale: text(1, 500),
  confidence: number(0, 1),
});
export type CapabilitySelection = z.output<typeof capabilitySelectionSchema>;

export const capabilityRouteSchema = z.strictObject({
  version: constant("1"),
  query: text(1, 4000),
  escalationSignals: list(escalationSignalSchema, undefined, 9),
  candidates: list(capabilityCandidateSchema, 1, 8),
  selections: list(capabilitySelectionSchema, 1, 3),
  source: routeSourceSchema,
});
export type CapabilityRoute = z.output<typeof capabilityRouteSchema>;

export const evidenceKindSchema = enumeration(["image", "document", "note", "text"]);
export type EvidenceKind = z.output<typeof evidenceKindSchema>;

/** The longest name a piece of cited evidence may carry. */
export const evidenceNameLimit = 200;

export const sourceEvidenceSchema = z.object({
  id: recordIdSchema,
  displayName: text(1, evidenceNameLimit),
  kind: evidenceKindSchema,
  immutable: constant(true),
  contentRef: recordIdSchema,
});
export type SourceEvidence = z.output<typeof sourceEvidenceSchema>;

export const studentScopeSchema = z.object({
  workspaceId: recordIdSchema,
  studentId: recordIdSchema,
});
export type StudentScope = z.output<typeof studentScopeSchema>;

export const skillPlanSchema = z.object({
  version: constant("1"),
  runId: recordIdSchema,
  skillId: skillIdSchema,
  scope: studentScopeSchema,
  taskContextKind: taskContextKindSchema.optional(),
  capabilityRoute: capabilityRouteSchema.optional(),
  systemInstructions: rawText(1),
  userContent: rawText(1),
  outputContractName: recordIdSchema,
  allowedTools: z.array(allowedToolSchema),
  proposedDestination: text(1, 240),
  sourceEvidence: z.array(sourceEvidenceSchema),
  evidenceFragments: z.array(attachmentFragmentSchema).optional(),
  imageInputs: list(imageInputSchema, undefined, 4).optional(),
  safetyNotices: z.array(text(1)),
});
export type SkillPlan = z.output<typeof skillPlanSchema>;
export type EvidenceFragment = z.output<typeof attachmentFragmentSchema>;
