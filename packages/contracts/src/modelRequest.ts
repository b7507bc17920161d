// What the harness sends to a model and what it receives while a run lasts.
import * as z from "zod";
import {
  customIssue,
  enumeration,
  integer,
  jsonObjectSchema,
  list,
  number,
  rawText,
  recordIdSchema,
  text,
  timestampSchema,
  url,
  withRules,
} from "./valueKinds";

const pricingTierSchema = z.object({
  label: text(1, 120),
  maxInputTokens: integer(1).optional(),
  maxOutputTokens: integer(1).optional(),
  inputCnyPerMillionTokens: number(0),
  outputCnyPerMillionTokens: number(0),
});
export type PricingTier = z.output<typeof pricingTierSchema>;

export const modelPricingSchema = z.discriminatedUnion("status", [
  z.object({ status: z.literal("unverified") }),
  z.object({
    status: z.literal("subscription"),
    billingLabel: text(1, 120),
    verifiedAt: timestampSchema,
    sourceUrl: url(),
  }),
  z.object({
    status: z.literal("verified"),
    inputCnyPerMillionTokens: number(0),
    outputCnyPerMillionTokens: number(0),
    verifiedAt: timestampSchema,
    sourceUrl: url().optional(),
  }),
  z.object({
    status: z.literal("verified_tiered"),
    tiers: list(pricingTierSchema, 1),
    verifiedAt: timestampSchema,
    sourceUrl: url(),
  }),
]);
export type ModelPricing = z.output<typeof modelPricingSchema>;

export const modelConnectionSchema = z.object({
  providerId: recordIdSchema,
  modelId: recordIdSchema,
  displayName: text(1, 120),
  connectionLabel: text(1, 120),
  protocol: enumeration(["openai-compatible", "anthropic-compatible", "vendor-native", "local"]),
  endpoint: url(),
  dataPolicy: z.object({
    destinationLabel: text(1, 120),
    region: text(1, 80),
    retentionNote: text(0, 240).optional(),
  }),
  inferencePolicy: z
    .object({
      thinking: enumeration(["disabled", "enabled", "provider_default"]),
    })
    .optional(),
  pricing: modelPricingSchema,
  capabilities: z.object({
    text: z.boolean(),
    image: z.boolean(),
    tools: z.boolean(),
    structuredOutput: z.boolean(),
    streaming: z.boolean(),
  }),
  validationStatus: enumeration(["mock", "experimental", "certified", "disabled"]),
});
export type ModelConnection = z.output<typeof modelConnectionSchema>;

export const dataCategorySchema = enumeration(["system_instructions", "task_text", "attachment_fragments", "images"]);

export const modelDataDisclosureSchema = z.object({
  providerId: recordIdSchema,
  modelId: recordIdSchema,
  destinationLabel: text(1),
  region: text(1),
  endpointOrigin: url(),
  dataCategories: z.array(dataCategorySchema),
  estimatedMaxCostCny: number(0),
});
export type ModelDataDisclosure = z.output<typeof modelDataDisclosureSchema>;

export const imageInputSchema = z.strictObject({
  sourceId: recordIdSchema,
  mediaType: enumeration(["image/jpeg", "image/png", "image/webp", "image/gif"]),
  dataBase64: rawText(1, 27000000),
});
export type ImageInput = z.output<typeof imageInputSchema>;

export const taskFamilySchema = enumeration([
  "general",
  "learning_explanation",
  "document_analysis",
  "longitudinal_review",
  "planning",
  "coding",
]);
export const impactSchema = enumeration(["standard", "high"]);
export type TaskFamily = z.output<typeof taskFamilySchema>;
export type Impact = z.output<typeof impactSchema>;

export const modelToolSchema = z.strictObject({
  name: recordIdSchema,
  description: text(1, 1000),
  inputSchema: jsonObjectSchema,
});
export type ModelTool = z.output<typeof modelToolSchema>;

export const toolHistoryEntrySchema = z.strictObject({
  toolCallId: recordIdSchema,
  toolName: recordIdSchema,
  arguments: jsonObjectSchema,
  resultText: rawText(1, 262144),
});
export type ToolHistoryEntry = z.output<typeof toolHistoryEntrySchema>;

/** One fragment of attached material, sent to the model as untrusted data. */
export const attachmentFragmentSchema = z.object({
  sourceId: recordIdSchema,
  content: rawText(1, 524288),
});
export type AttachmentFragment = z.output<typeof attachmentFragmentSchema>;

export const modelRoutingSchema = withRules(
  z.strictObject({
    taskFamily: taskFamilySchema,
    impact: impactSchema,
    purpose: enumeration(["primary", "review"]).optional(),
    reviewOfRunId: recordIdSchema.optional(),
  }),
  (routing, ctx) => {
    if (routing.purpose === "review" && routing.reviewOfRunId === undefined) {
      customIssue(ctx, "Review requests must identify the primary run", ["reviewOfRunId"]);
    }
    if (routing.purpose !== "review" && routing.reviewOfRunId !== undefined) {
      customIssue(ctx, "Only review requests may identify a primary run", ["reviewOfRunId"]);
    }
  },
);
export type ModelRouting = z.output<typeof modelRoutingSchema>;

export const modelRequestSchema = withRules(
  z.object({
    runId: recordIdSchema,
    model: modelConnectionSchema,
    systemInstructions: rawText(),
    userContent: rawText(),
    attachmentFragments: z.array(attachmentFragmentSchema).optional(),
    imageInputs: list(imageInputSchema, undefined, 4).optional(),
    routing: modelRoutingSchema.optional(),
    tools: list(modelToolSchema, undefined, 16).optional(),
    toolHistory: list(toolHistoryEntrySchema, undefined, 16).optional(),
    maxCostCny: number(0),
  }),
  (request, ctx) => {
    const names = (request.tools ?? []).map((tool) => tool.name);
    const offered = new Set(names);
    if (offered.size !== names.length) {
      customIssue(ctx, "Model tool names must be unique", ["tools"]);
    }
    (request.toolHistory ?? []).forEach((entry, index) => {
      if (!offered.has(entry.toolName)) {
        customIssue(ctx, "Tool history must reference an offered tool", ["toolHistory", index, "toolName"]);
      }
    });
  },
);
export type ModelRequest = z.output<typeof modelRequestSchema>;

export const costStatusSchema = enumeration(["calculated", "pricing_unverified"]);
export type CostStatus = z.output<typeof costStatusSchema>;

export const modelStreamEventSchema = z.discriminatedUnion("type", [
  z.object({ type: z.literal("text_delta"), text: rawText() }),
  z.object({
    type: z.literal("tool_request"),
    toolCallId: recordIdSchema,
    toolName: recordIdSchema,
    arguments: jsonObjectSchema,
  }),
  z.object({
    type: z.literal("usage"),
    inputTokens: integer(0),
    outputTokens: integer(0),
    costCny: number(0).nullable(),
    costStatus: costStatusSchema,
  }),
  z.object({ type: z.literal("completed") }),
  z.object({ type: z.literal("failed"), code: recordIdSchema, message: rawText() }),
]);
export type ModelStreamEvent = z.output<typeof modelStreamEventSchema>;

export const runActivitySchema = z.strictObject({
  id: recordIdSchema,
  runId: recordIdSchema,
  kind: enumeration(["context", "sources", "method", "model", "verification", "artifact"]),
  status: enumeration(["pending", "active", "completed", "failed", "cancelled"]),
  label: text(1, 160),
  detail: text(1, 500).optional(),
  occurredAt: timestampSchema,
});
export type RunActivity = z.output<typeof runActivitySchema>;
