// Long audio transcribed segment by segment, strictly in order; a failed
// segment is noted and does not stop the others.
import { splitAudioIntoSegments } from "./audioWav";
import type { AudioFacilities } from "./audioWav";
import { transcribeAudio } from "./transcription";
import type { TranscriptionOptions } from "./transcription";

export interface SegmentEntry {
  /** From 1. */
  index: number;
  startMs: number;
  endMs: number;
  text: string | null;
}

export interface SegmentTranscriptionResult {
  text: string;
  segments: SegmentEntry[];
  completedSegments: number;
  totalSegments: number;
  failedSegments: number[];
}

export interface SegmentTranscriptionOptions extends TranscriptionOptions {
  facilities?: AudioFacilities;
}

const twoDigits = (value: number) => String(value).padStart(2, "0");

function clock(ms: number): string {
  const seconds = Math.floor(ms / 1_000);
  return `${twoDigits(Math.floor(seconds / 60))}:${twoDigits(seconds % 60)}`;
}

export function formatSegmentTranscript(entries: readonly SegmentEntry[]): string {
  return entries
    .filter((entry): entry is SegmentEntry & { text: string } => typeof entry.text === "string" && entry.text.trim() !== "")
    .sort((left, right) => left.index - right.index)
    .map((entry) => `[${clock(entry.startMs)}-${clock(entry.endMs)}] ${entry.text.trim()}`)
    .join("\n");
}

export function mergeSegmentResults(previous: readonly SegmentEntry[], retried: readonly SegmentEntry[]): SegmentEntry[] {
  const byIndex = new Map(previous.map((entry) => [entry.index, entry]));
  for (const entry of retried) {
    if (entry.text !== null || !byIndex.has(entry.index)) byIndex.set(entry.index, entry);
  }
  return [...byIndex.values()].sort((left, right) => left.index - right.index);
}

export async function transcribeAudioSegments(
  file: Blob,
  retrySegments?: readonly number[],
  options: SegmentTranscriptionOptions = {},
): Promise<SegmentTranscriptionResult> {
  const all = await splitAudioIntoSegments(file, undefined, options.facilities, options.timers);
  const wanted = retrySegments === undefined ? null : new Set(retrySegments.filter((n) => Number.isInteger(n) && n > 0));
  const attempted = wanted === null ? all : all.filter((segment) => wanted.has(segment.index + 1));
  if (attempted.length === 0) throw new Error("没有可重试的音频片段");
  const segments: SegmentEntry[] = [];
  const failedSegments: number[] = [];
  for (const segment of attempted) {
    const entry = { index: segment.index + 1, startMs: segment.startMs, endMs: segment.endMs };
    try {
      const { text } = await transcribeAudio(segment.wav, Math.max(250, segment.endMs - segment.startMs), options);
      segments.push({ ...entry, text });
    } catch {
      segments.push({ ...entry, text: null });
      failedSegments.push(entry.index);
    }
  }
  return {
    text: formatSegmentTranscript(segments),
    segments,
    completedSegments: attempted.length - failedSegments.length,
    totalSegments: attempted.length,
    failedSegments,
  };
}
