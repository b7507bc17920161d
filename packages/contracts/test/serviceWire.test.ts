import { describe, expect, it } from "vitest";
import {
  imageGenerationResponseSchema,
  relayRequestSchema,
  speechSynthesisRequestSchema,
  speechTranscriptionRequestSchema,
} from "../src";
import { issuesOf as issues } from "./fixtures";

const text = (value: string) => ({ type: "text", text: value });
const relay = {
  version: "1",
  grantId: "grant-1",
  runId: "run-1",
  messages: [{ role: "user", content: [text("问")] }],
};
const tool = (name: string) => ({ name, description: "d", inputSchema: {} });
const entry = (toolName: string) => ({ toolCallId: "c", toolName, arguments: {}, resultText: "r" });

describe("relayRequestSchema", () => {
  it.each<[string, unknown, unknown[]]>([
    ["a plain request", relay, []],
    ["an undeclared member", { ...relay, model: "x" }, [expect.objectContaining({ code: "unrecognized_keys" })]],
    ["an empty text part", { ...relay, messages: [{ role: "user", content: [text("")] }] }, [expect.objectContaining({ code: "too_small" })]],
    ["a tool role", { ...relay, messages: [{ role: "tool", content: [text("x")] }] }, [expect.objectContaining({ path: ["messages", 0, "role"] })]],
    [
      "an image of another media type",
      { ...relay, messages: [{ role: "user", content: [{ type: "image", mediaType: "image/bmp", dataBase64: "AA" }] }] },
      [expect.objectContaining({ path: ["messages", 0, "content", 0, "mediaType"] })],
    ],
    ["no messages", { ...relay, messages: [] }, [expect.objectContaining({ code: "too_small", path: ["messages"] })]],
    [
      "repeated tools and history of an unoffered tool",
      { ...relay, tools: [tool("a"), tool("a")], toolHistory: [entry("a"), entry("b")] },
      [
        { code: "custom", path: ["tools"], message: "Relay tool names must be unique" },
        { code: "custom", path: ["toolHistory", 1, "toolName"], message: "Relay tool history must reference an offered tool" },
      ],
    ],
  ])("%s", (_label, value, expected) => {
    expect(issues(relayRequestSchema, value)).toEqual(expected);
  });
});

describe("speech and image bodies", () => {
  const audio = "A".repeat(64);
  const transcription = {
    version: "1",
    runId: "speech-1",
    durationMs: 250,
    mediaType: "audio/wav",
    audioBase64: audio,
    applicationVersion: "0.1.48",
    requestedAt: "2026-07-14T08:00:00.000Z",
  };
  it("bounds the transcription's duration", () => {
    expect(issues(speechTranscriptionRequestSchema, transcription)).toEqual([]);
    expect(issues(speechTranscriptionRequestSchema, { ...transcription, durationMs: 30500 })).toEqual([]);
    for (const durationMs of [249, 30501]) {
      expect(issues(speechTranscriptionRequestSchema, { ...transcription, durationMs })).toHaveLength(1);
    }
  });

  it("reads a synthesis request without voiceStyle as clear", () => {
    const { durationMs: _d, mediaType: _m, audioBase64: _a, ...common } = transcription;
    const parsed = speechSynthesisRequestSchema.parse({ ...common, text: "hello", language: "en-GB" });
    expect(parsed.voiceStyle).toBe("clear");
  });

  it("refuses an image answer with two images, no count, a width past 4096 or an extra image member", () => {
    const answer = {
      version: "1",
      image: { mediaType: "image/png", dataBase64: "A".repeat(64), width: 4096, height: 512 },
      usage: { imageCount: 1 },
    };
    expect(issues(imageGenerationResponseSchema, answer)).toEqual([]);
    for (const usage of [{ imageCount: 2 }, { costCny: 0.1 }, "1"]) {
      expect(issues(imageGenerationResponseSchema, { ...answer, usage })).toHaveLength(1);
    }
    expect(issues(imageGenerationResponseSchema, { ...answer, image: { ...answer.image, width: 4097 } })).toHaveLength(1);
    expect(issues(imageGenerationResponseSchema, { ...answer, image: { ...answer.image, seed: 7 } })).toHaveLength(1);
  });

  it("reads only the image count of an image answer's usage", () => {
    const answer = {
      version: "1",
      image: { mediaType: "image/png", dataBase64: "A".repeat(64), width: 1024, height: 1024 },
      usage: { imageCount: 1, costCny: 0.12, model: "painter-2" },
    };
    expect(imageGenerationResponseSchema.parse(answer).usage).toEqual({ imageCount: 1 });
  });
});
