// Study material from the computer: picked or dropped files become
// attachments, audio through segment-by-segment transcription. Segments that
// fail go to the student's retry list and can be completed later, also after
// a restart, without importing the file again.
import { bytesOfBase64 } from "../../infrastructure/base64Bytes";
import { pendingTranscriptionKey, readPendingTranscriptions, writePendingTranscriptions } from "../../rules/media/audioTranscriptionRecovery";
import type { PendingTranscription, TranscriptionScope } from "../../rules/media/audioTranscriptionRecovery";
import { failureTextOr } from "../../infrastructure/failureText";
import type { ImportedLocalEvidence } from "../../infrastructure/nativeCommandTypes";
import { formatSegmentTranscript, mergeSegmentResults, transcribeAudioSegments } from "../../model/audioEvidenceTranscription";
import type { SegmentTranscriptionOptions, SegmentTranscriptionResult } from "../../model/audioEvidenceTranscription";
import { patchSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import type { AttachmentPort, TextAttachment } from "./mediaFlowPorts";

const attachmentLimit = 10;

export interface EvidenceImportPorts {
  attachments: AttachmentPort;
  /** The current workspace and student, or null when there is none. */
  scope(): { workspaceId: string; studentId: string } | null;
  transcribe?: (file: Blob, retry?: readonly number[], options?: SegmentTranscriptionOptions) => Promise<SegmentTranscriptionResult>;
}

const busy = (context: ControllerContext) => {
  const status = context.store.getState().evidenceImport.status;
  return status === "selecting" || status === "transcribing";
};

function transcriptAttachment(audio: PendingTranscription["audio"] | ImportedLocalEvidence, transcript: string): TextAttachment {
  return {
    evidence: audio.evidence,
    text: `音频资料“${audio.evidence.displayName}”分段转写：\n${transcript}`,
    sha256: audio.sha256,
    byteLength: audio.byteLength,
    importedAt: audio.importedAt,
  };
}

function audioFile(audio: { dataBase64?: string | null; mediaType: string }): Blob {
  return new Blob([bytesOfBase64(audio.dataBase64 ?? "")], { type: audio.mediaType });
}

function pendingOf(audio: ImportedLocalEvidence, segments: PendingTranscription["segments"], failed: number[]): PendingTranscription {
  return {
    audio: { ...audio, dataBase64: audio.dataBase64 ?? null, extractedText: audio.extractedText ?? null },
    segments,
    failedSegments: failed,
  };
}

function sameScope(a: TranscriptionScope | null, b: TranscriptionScope): boolean {
  return a !== null && a.workspaceId === b.workspaceId && a.studentId === b.studentId;
}

function problemsText(problems: readonly string[]): string {
  return problems.length > 0 ? `部分资料未能加入：${problems.join("；")}` : "";
}

/** Changes the stored retry list of a student who is no longer current. */
function changeStoredRetries(
  context: ControllerContext,
  scope: TranscriptionScope,
  change: (entries: PendingTranscription[]) => PendingTranscription[],
): void {
  if (!context.backEnd.shell) return;
  try {
    writePendingTranscriptions(context.storage, scope, change(readPendingTranscriptions(context.storage, scope)));
  } catch {
    // Storage full or unavailable: the file itself is imported and can be imported again.
  }
}

export async function importEvidenceFiles(context: ControllerContext, paths: string[], ports: EvidenceImportPorts): Promise<void> {
  const scope = ports.scope();
  if (!context.backEnd.shell || busy(context) || scope === null) return;
  const transcribe = ports.transcribe ?? transcribeAudioSegments;
  patchSlice(context.store, "evidenceImport", { status: "selecting", message: "" });
  try {
    const answer = await context.backEnd.commands.importLocalEvidenceBatch({
      ...scope,
      importedAt: new Date(context.now()).toISOString(),
      paths,
    });
    const split = ports.attachments.split(answer.imported);
    const transcripts: TextAttachment[] = [];
    const retries: PendingTranscription[] = [];
    const audioProblems: string[] = [];
    for (const audio of split.audio) {
      patchSlice(context.store, "evidenceImport", { status: "transcribing" });
      const name = audio.evidence.displayName;
      try {
        const result = await transcribe(audioFile(audio));
        if (result.text !== "") transcripts.push(transcriptAttachment(audio, result.text));
        if (result.failedSegments.length > 0) {
          retries.push(pendingOf(audio, result.segments, result.failedSegments));
          audioProblems.push(`${name} 的第 ${result.failedSegments.join("、")} 段暂未转写`);
        }
      } catch (reason) {
        retries.push(pendingOf(audio, [], []));
        audioProblems.push(`${name}：${failureTextOr(reason, "暂时无法转写")}`);
      }
    }
    const importedAudioIds = new Set(split.audio.map((audio) => audio.evidence.id));
    const problems = [...answer.failures.map((failure) => `${failure.displayName}：${failure.message}`), ...audioProblems];
    if (!sameScope(ports.scope(), scope)) {
      // Another student is current now: the composer and the retry list in memory are that student's.
      changeStoredRetries(context, scope, (stored) => [
        ...stored.filter((entry) => !importedAudioIds.has(entry.audio.evidence.id)),
        ...retries,
      ]);
      patchSlice(context.store, "evidenceImport", { status: "idle", message: problemsText(problems) });
      return;
    }
    const previous = context.store.getState().evidenceImport.pendingTranscriptions;
    const pendingTranscriptions = [
      ...previous.filter((entry) => !importedAudioIds.has(entry.audio.evidence.id)),
      ...retries,
    ];
    const { attachments } = ports;
    const texts = attachments.merge(attachments.texts(), [...split.text, ...transcripts]);
    const images = attachments.merge(attachments.images(), split.images);
    const kept = Math.min(texts.length, attachmentLimit);
    attachments.set(texts.slice(0, kept), images.slice(0, attachmentLimit - kept));
    const message =
      problems.length > 0
        ? problemsText(problems)
        : split.unreadableNames.length > 0
          ? `${split.unreadableNames.join("、")} 已保存，但没有提取到可供分析的文字。`
          : texts.length + images.length > attachmentLimit
            ? "一次最多附加 10 个文件，超出的文件没有加入本次任务。"
            : "";
    patchSlice(context.store, "evidenceImport", { status: "idle", message, pendingTranscriptions });
  } catch (reason) {
    patchSlice(context.store, "evidenceImport", { status: "failed", message: failureTextOr(reason, "资料导入失败") });
  } finally {
    patchSlice(context.store, "evidenceImport", { dropHighlight: false });
  }
}

export async function retryAudioTranscription(
  context: ControllerContext,
  evidenceId: string,
  ports: EvidenceImportPorts,
): Promise<void> {
  const entry = context.store.getState().evidenceImport.pendingTranscriptions.find((e) => e.audio.evidence.id === evidenceId);
  const scope = ports.scope();
  if (busy(context) || entry === undefined) return;
  const transcribe = ports.transcribe ?? transcribeAudioSegments;
  patchSlice(context.store, "evidenceImport", { status: "transcribing", message: "" });
  try {
    let audio = entry.audio;
    if (audio.dataBase64 === null || audio.dataBase64 === "") {
      if (scope === null) throw new Error("原始音频当前无法读取，请重新导入该文件");
      const loaded = await context.backEnd.commands.loadImportedAudioEvidence({ ...scope, evidenceId });
      audio = { ...audio, ...loaded, dataBase64: loaded.dataBase64 ?? null, extractedText: loaded.extractedText ?? null };
    }
    if (audio.dataBase64 === null || audio.dataBase64 === "") throw new Error("原始音频当前无法读取，请重新导入该文件");
    const retried = await transcribe(audioFile(audio), entry.failedSegments.length > 0 ? entry.failedSegments : undefined);
    const merged = mergeSegmentResults(entry.segments, retried.segments);
    const missing = merged.filter((segment) => segment.text === null).map((segment) => segment.index);
    const transcript = formatSegmentTranscript(merged);
    const retriedEntry = (entries: PendingTranscription[]) =>
      missing.length === 0
        ? entries.filter((e) => e.audio.evidence.id !== evidenceId)
        : entries.map((e) => (e.audio.evidence.id === evidenceId ? { audio, segments: merged, failedSegments: missing } : e));
    const message =
      missing.length > 0
        ? `仍有第 ${missing.join("、")} 段未完成，原始音频和已成功文字均已保留。`
        : "音频未完成片段已经补充转写。可继续发送本次资料。";
    if (scope !== null && !sameScope(ports.scope(), scope)) {
      // Another student is current now: the composer and the retry list in memory are that student's.
      changeStoredRetries(context, scope, retriedEntry);
      patchSlice(context.store, "evidenceImport", { status: "idle", message });
      return;
    }
    const { attachments } = ports;
    if (transcript !== "") {
      // Applied here too: a retry never takes the attachments past 10.
      const texts = attachments.merge(attachments.texts(), [transcriptAttachment(audio, transcript)]);
      const kept = Math.min(texts.length, attachmentLimit);
      attachments.set(texts.slice(0, kept), attachments.images().slice(0, attachmentLimit - kept));
    }
    const pendingTranscriptions = retriedEntry(context.store.getState().evidenceImport.pendingTranscriptions);
    patchSlice(context.store, "evidenceImport", { status: "idle", pendingTranscriptions, message });
  } catch (reason) {
    const text = failureTextOr(reason, "");
    patchSlice(context.store, "evidenceImport", {
      status: "failed",
      message: text === "" ? "音频片段重试失败，原始音频和已成功文字均已保留。" : `${text}。原始音频和已成功文字均已保留。`,
    });
  }
}

/** Reads the retry list of a workspace and student into memory, tagged with its key. */
export function loadPendingTranscriptions(context: ControllerContext, scope: TranscriptionScope): void {
  if (!context.backEnd.shell) return;
  patchSlice(context.store, "evidenceImport", {
    pendingTranscriptions: readPendingTranscriptions(context.storage, scope),
    transcriptionScopeKey: pendingTranscriptionKey(scope),
  });
}

/**
 * Writes the list in memory back for `scope`, unless it still belongs to
 * another pair (the update in which the student changed). Failures (storage
 * full or unavailable) leave it in memory.
 */
export function savePendingTranscriptions(context: ControllerContext, scope: TranscriptionScope): void {
  const { pendingTranscriptions, transcriptionScopeKey } = context.store.getState().evidenceImport;
  if (!context.backEnd.shell || transcriptionScopeKey !== pendingTranscriptionKey(scope)) return;
  try {
    writePendingTranscriptions(context.storage, scope, pendingTranscriptions);
  } catch {
    // Kept in memory until the page is reloaded.
  }
}

/** The window's drag phases and drops; answers the release of the subscriptions. */
export async function subscribeFileDrop(
  context: ControllerContext,
  onDrop: (paths: string[]) => void,
): Promise<() => void> {
  if (!context.backEnd.shell) return () => undefined;
  try {
    const releaseDrag = await context.backEnd.listen("host.drag", (payload) => {
      const phase = (payload as { phase?: unknown } | null)?.phase;
      if (phase === "enter" || phase === "over") patchSlice(context.store, "evidenceImport", { dropHighlight: true });
      else if (phase === "leave") patchSlice(context.store, "evidenceImport", { dropHighlight: false });
    });
    let releaseDrop: () => void;
    try {
      releaseDrop = await context.backEnd.listen("host.drop", (payload) => {
        patchSlice(context.store, "evidenceImport", { dropHighlight: false });
        const paths = (payload as { paths?: unknown } | null)?.paths;
        if (Array.isArray(paths)) onDrop(paths.filter((path): path is string => typeof path === "string"));
      });
    } catch (reason) {
      releaseDrag();
      throw reason;
    }
    return () => {
      releaseDrag();
      releaseDrop();
    };
  } catch {
    patchSlice(context.store, "evidenceImport", { dropHighlight: false });
    return () => undefined;
  }
}
