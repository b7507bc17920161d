// Bodies exchanged with the product's AI service: the model relay request
// and the speech and image routes.
import * as z from "zod";
import { modelToolSchema, toolHistoryEntrySchema } from "./modelRequest";
import {
  constant,
  customIssue,
  enumeration,
  integer,
  list,
  rawText,
  recordIdSchema,
  text,
  timestampSchema,
  withRules,
} from "./valueKinds";

/** The longest text one part of a relay message may carry. */
export const relayTextPartLimit = 524288;

export const relayContentPartSchema = z.discriminatedUnion("type", [
  z.strictObject({ type: z.literal("text"), text: rawText(1, relayTextPartLimit) }),
  z.strictObject({
    type: z.literal("image"),
    mediaType: enumeration(["image/jpeg", "image/png", "image/webp", "image/gif"]),
    dataBase64: rawText(1, 27000000),
  }),
]);
export type RelayContentPart = z.output<typeof relayContentPartSchema>;

export const relayMessageSchema = z.strictObject({
  role: enumeration(["system", "user", "assistant"]),
  content: list(relayContentPartSchema, 1, 32),
});

export const relayRequestSchema = withRules(
  z.strictObject({
    version: constant("1"),
    grantId: recordIdSchema,
    runId: recordIdSchema,
    messages: list(relayMessageSchema, 1, 32),
    tools: list(modelToolSchema, 0, 16).optional(),
    toolHistory: list(toolHistoryEntrySchema, 0, 16).optional(),
  }),
  (request, ctx) => {
    const names = (request.tools ?? []).map((tool) => tool.name);
    const offered = new Set(names);
    if (offered.size !== names.length) customIssue(ctx, "Relay tool names must be unique", ["tools"]);
    (request.toolHistory ?? []).forEach((entry, index) => {
      if (!offered.has(entry.toolName)) {
        customIssue(ctx, "Relay tool history must reference an offered tool", ["toolHistory", index, "toolName"]);
      }
    });
  },
);
export type RelayRequest = z.output<typeof relayRequestSchema>;

const applicationVersionSchema = text(1, 40);
const durationMsSchema = integer(250, 30500);

export const speechTranscriptionRequestSchema = z.strictObject({
  version: constant("1"),
  runId: recordIdSchema,
  durationMs: durationMsSchema,
  mediaType: constant("audio/wav"),
  audioBase64: text(64, 12000000),
  applicationVersion: applicationVersionSchema,
  requestedAt: timestampSchema,
});
export type SpeechTranscriptionRequest = z.output<typeof speechTranscriptionRequestSchema>;

export const speechTranscriptionResponseSchema = z.strictObject({
  version: constant("1"),
  text: text(1, 20000),
  durationMs: durationMsSchema,
});
export type SpeechTranscriptionResponse = z.output<typeof speechTranscriptionResponseSchema>;

export const speechSynthesisRequestSchema = z.strictObject({
  version: constant("1"),
  runId: recordIdSchema,
  text: text(1, 600),
  language: enumeration(["en-US", "en-GB"]),
  voiceStyle: enumeration(["warm", "clear"]).default("clear"),
  applicationVersion: applicationVersionSchema,
  requestedAt: timestampSchema,
});
export type SpeechSynthesisRequest = z.output<typeof speechSynthesisRequestSchema>;

export const speechSynthesisResponseSchema = z.strictObject({
  version: constant("1"),
  mediaType: constant("audio/wav"),
  audioBase64: text(64, 12000000),
  characterCount: integer(1, 600),
});
export type SpeechSynthesisResponse = z.output<typeof speechSynthesisResponseSchema>;

export const imageGenerationRequestSchema = z.strictObject({
  version: constant("1"),
  runId: recordIdSchema,
  prompt: text(3, 5000),
  aspectRatio: enumeration(["1:1", "4:3", "3:4", "16:9", "9:16"]).default("1:1"),
  applicationVersion: applicationVersionSchema,
  requestedAt: timestampSchema,
});
export type ImageGenerationRequest = z.output<typeof imageGenerationRequestSchema>;

export const imageGenerationResponseSchema = z.strictObject({
  version: constant("1"),
  image: z.strictObject({
    mediaType: constant("image/png"),
    dataBase64: text(64, 28000000),
    width: integer(512, 4096),
    height: integer(512, 4096),
  }),
  // Services also report what the picture cost; only the count is ours to check.
  usage: z.object({ imageCount: constant(1) }),
});
export type ImageGenerationResponse = z.output<typeof imageGenerationResponseSchema>;
