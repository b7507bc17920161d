// Each student's unfinished audio transcriptions in local storage, so the
// failed segments can be retried after a restart. The audio itself is never
// stored: it stays in the student's folder and is loaded again for a retry.
// What is read back is checked member by member and rebuilt from the checked
// values only; a damaged entry is dropped without a word.
import type { ImportedLocalEvidence } from "../../infrastructure/nativeCommandTypes";
import type { SegmentEntry } from "../../model/audioEvidenceTranscription";

export type PendingAudio = Omit<ImportedLocalEvidence, "dataBase64" | "extractedText"> & {
  dataBase64: string | null;
  extractedText: string | null;
};

export interface PendingTranscription {
  audio: PendingAudio;
  segments: SegmentEntry[];
  failedSegments: number[];
}

export interface TranscriptionScope {
  workspaceId: string;
  studentId: string;
}

interface Storage {
  getItem(key: string): string | null;
  setItem(key: string, value: string): void;
  removeItem(key: string): void;
}

const maxEntries = 10;
const maxSegments = 200;
const maxSegmentText = 20_000;
const maxAudioBytes = 20 * 1024 * 1024;

export function pendingTranscriptionKey(scope: TranscriptionScope): string {
  return `quorvellin.audio-transcription-retries.v1.${scope.workspaceId}.${scope.studentId}`;
}

type Plain = Record<string, unknown>;
const isObject = (value: unknown): value is Plain => typeof value === "object" && value !== null && !Array.isArray(value);
const isText = (value: unknown): value is string => typeof value === "string";

function readSegment(value: unknown): SegmentEntry | null {
  if (!isObject(value)) return null;
  const { index, startMs, endMs, text } = value;
  if (!Number.isInteger(index) || (index as number) < 1) return null;
  if (typeof startMs !== "number" || typeof endMs !== "number" || !Number.isFinite(startMs) || !Number.isFinite(endMs)) return null;
  if (startMs < 0 || endMs <= startMs) return null;
  if (text !== null && !(isText(text) && text.length <= maxSegmentText)) return null;
  return { index: index as number, startMs, endMs, text };
}

function readFailedNumbers(value: unknown): number[] {
  if (!Array.isArray(value)) return [];
  const numbers = value.filter((n): n is number => Number.isInteger(n) && (n as number) > 0);
  return [...new Set(numbers)].slice(0, maxSegments);
}

function readEntry(value: unknown): PendingTranscription | null {
  if (!isObject(value) || !isObject(value.audio) || !isObject(value.audio.evidence)) return null;
  const audio = value.audio;
  const evidence = audio.evidence as Plain;
  if (!isText(evidence.id) || !isText(evidence.displayName) || !isText(evidence.contentRef) || evidence.immutable !== true) return null;
  if (!isText(audio.mediaType) || !audio.mediaType.startsWith("audio/")) return null;
  if (!isText(audio.sha256) || !/^[0-9a-f]{64}$/.test(audio.sha256)) return null;
  const byteLength = audio.byteLength;
  if (!Number.isInteger(byteLength) || (byteLength as number) < 1 || (byteLength as number) > maxAudioBytes) return null;
  if (!isText(audio.importedAt) || !isText(audio.storedRelativePath) || audio.storedRelativePath.includes("..")) return null;
  const segments = (Array.isArray(value.segments) ? value.segments.slice(0, maxSegments) : [])
    .map(readSegment)
    .filter((entry): entry is SegmentEntry => entry !== null);
  const failedSegments = readFailedNumbers(value.failedSegments);
  const nothingLeft = failedSegments.length === 0 && segments.length > 0 && segments.every((entry) => isText(entry.text) && entry.text !== "");
  if (nothingLeft) return null;
  return {
    audio: {
      evidence: {
        id: evidence.id,
        displayName: evidence.displayName,
        kind: evidence.kind === "image" || evidence.kind === "note" ? evidence.kind : "document",
        immutable: true,
        contentRef: evidence.contentRef,
      },
      mediaType: audio.mediaType,
      dataBase64: null,
      extractedText: null,
      extractionStatus: "unreadable",
      sha256: audio.sha256,
      byteLength: byteLength as number,
      importedAt: audio.importedAt,
      storedRelativePath: audio.storedRelativePath,
    },
    segments,
    failedSegments,
  };
}

export function readPendingTranscriptions(storage: Storage | undefined, scope: TranscriptionScope): PendingTranscription[] {
  let parsed: unknown;
  try {
    const stored = storage?.getItem(pendingTranscriptionKey(scope));
    if (stored === null || stored === undefined) return [];
    parsed = JSON.parse(stored);
  } catch {
    return [];
  }
  if (!Array.isArray(parsed)) return [];
  return parsed
    .slice(0, maxEntries)
    .map(readEntry)
    .filter((entry): entry is PendingTranscription => entry !== null);
}

export function writePendingTranscriptions(
  storage: Storage | undefined,
  scope: TranscriptionScope,
  entries: readonly PendingTranscription[],
): void {
  const key = pendingTranscriptionKey(scope);
  if (entries.length === 0) {
    storage?.removeItem(key);
    return;
  }
  const stored = entries.slice(0, maxEntries).map((entry) => ({
    audio: { ...entry.audio, dataBase64: null },
    segments: entry.segments.slice(0, maxSegments),
    failedSegments: entry.failedSegments.slice(0, maxSegments),
  }));
  storage?.setItem(key, JSON.stringify(stored));
}
