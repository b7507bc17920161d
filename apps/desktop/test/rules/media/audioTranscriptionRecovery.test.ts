import { describe, expect, it } from "vitest";
import {
  pendingTranscriptionKey,
  readPendingTranscriptions,
  writePendingTranscriptions,
} from "../../../src/rules/media/audioTranscriptionRecovery";
import type { PendingTranscription } from "../../../src/rules/media/audioTranscriptionRecovery";
import { memoryStorage } from "../../controller/fakeContext";

const scope = { workspaceId: "ws-1", studentId: "student-1" };
const key = "quorvellin.audio-transcription-retries.v1.ws-1.student-1";


const entry = (id: string, overrides: Record<string, unknown> = {}, audio: Record<string, unknown> = {}) => ({
  audio: {
    evidence: { id, displayName: `${id}.m4a`, kind: "audio", immutable: true, contentRef: `evidence/${id}` },
    mediaType: "audio/mp4",
    dataBase64: "AAAA",
    extractedText: "x",
    extractionStatus: "text",
    sha256: "a".repeat(64),
    byteLength: 1_000,
    importedAt: "2026-07-14T08:00:00Z",
    storedRelativePath: `inbox/${id}.m4a`,
    ...audio,
  },
  segments: [{ index: 1, startMs: 0, endMs: 29_000, text: "一" }, { index: 2, startMs: 29_000, endMs: 58_000, text: null }],
  failedSegments: [2],
  ...overrides,
});

const read = (stored: unknown) =>
  readPendingTranscriptions(memoryStorage({ [key]: typeof stored === "string" ? stored : JSON.stringify(stored) }), scope);

describe("reading the retry list", () => {
  it("uses the key of workspace and student", () => {
    expect(pendingTranscriptionKey(scope)).toBe(key);
  });

  it.each(["", "not json", "{}", "null"])("reads %j as empty", (stored) => {
    expect(read(stored)).toEqual([]);
  });

  it("rebuilds an entry from checked values only: no audio data, unknown kinds become documents", () => {
    const [rebuilt] = read([entry("e1", { extra: 1 })]);
    expect(rebuilt!.audio).toMatchObject({
      evidence: { id: "e1", kind: "document", immutable: true },
      dataBase64: null,
      extractedText: null,
      extractionStatus: "unreadable",
    });
    expect(rebuilt).not.toHaveProperty("extra");
  });

  it("considers only the first 10 entries", () => {
    const stored = Array.from({ length: 12 }, (_, n) => entry(`e${n}`));
    expect(read(stored).map((pending) => pending.audio.evidence.id)).toEqual(stored.slice(0, 10).map((e) => e.audio.evidence.id));
  });

  it.each<[string, ReturnType<typeof entry> | unknown]>([
    ["a path with ..", entry("e", {}, { storedRelativePath: "inbox/../secret.m4a" })],
    ["a non-audio type", entry("e", {}, { mediaType: "image/png" })],
    ["an upper-case sha256", entry("e", {}, { sha256: "A".repeat(64) })],
    ["a byte length past 20 MiB", entry("e", {}, { byteLength: 20 * 1024 * 1024 + 1 })],
    ["evidence that is not immutable", entry("e", {}, { evidence: { id: "e", displayName: "e", contentRef: "c", immutable: false } })],
    ["an array for audio", { ...entry("e"), audio: [] }],
    ["nothing left to retry", entry("e", { failedSegments: [], segments: [{ index: 1, startMs: 0, endMs: 1, text: "好" }] })],
  ])("drops an entry with %s", (_case, bad) => {
    expect(read([bad, entry("good")]).map((pending) => pending.audio.evidence.id)).toEqual(["good"]);
  });

  it("keeps sound segments and failed numbers: 200 at most, duplicates and non-positive numbers out", () => {
    const segments = [
      { index: 0, startMs: 0, endMs: 1, text: null },
      { index: 1, startMs: 5, endMs: 5, text: null },
      { index: 1, startMs: -1, endMs: 5, text: null },
      { index: 1, startMs: 0, endMs: 5, text: "x".repeat(20_001) },
      { index: 2, startMs: 0, endMs: 5, text: null },
    ];
    const [rebuilt] = read([entry("e", { segments, failedSegments: [3, 3, 0, -1, 1.5, 2, ...Array.from({ length: 300 }, (_, n) => n + 10)] })]);
    expect(rebuilt!.segments).toEqual([{ index: 2, startMs: 0, endMs: 5, text: null }]);
    expect(rebuilt!.failedSegments.slice(0, 3)).toEqual([3, 2, 10]);
    expect(rebuilt!.failedSegments).toHaveLength(200);
    const whole = read([entry("e", { segments: "none", failedSegments: {} })]);
    expect(whole[0]).toMatchObject({ segments: [], failedSegments: [] });
  });
});

describe("writing the retry list", () => {
  it("stores at most 10 entries without their audio data, and removes the key for an empty list", () => {
    const storage = memoryStorage();
    const entries = Array.from({ length: 11 }, (_, n) => entry(`e${n}`)) as unknown as PendingTranscription[];
    writePendingTranscriptions(storage, scope, entries);
    const stored = JSON.parse(storage.values.get(key)!) as PendingTranscription[];
    expect(stored).toHaveLength(10);
    expect(stored.every((pending) => pending.audio.dataBase64 === null)).toBe(true);
    expect(readPendingTranscriptions(storage, scope)).toHaveLength(10);
    writePendingTranscriptions(storage, scope, []);
    expect(storage.values.has(key)).toBe(false);
  });
});
