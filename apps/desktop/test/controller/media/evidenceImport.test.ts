import { describe, expect, it, vi } from "vitest";
import { readPendingTranscriptions } from "../../../src/rules/media/audioTranscriptionRecovery";
import {
  importEvidenceFiles,
  loadPendingTranscriptions,
  retryAudioTranscription,
  savePendingTranscriptions,
  subscribeFileDrop,
} from "../../../src/controller/media/evidenceImport";
import type { EvidenceImportPorts } from "../../../src/controller/media/evidenceImport";
import type { ImageAttachment, TextAttachment } from "../../../src/controller/media/mediaFlowPorts";
import type { ImportedLocalEvidence } from "../../../src/infrastructure/nativeCommandTypes";
import type { SegmentTranscriptionResult } from "../../../src/model/audioEvidenceTranscription";
import { formatSegmentTranscript } from "../../../src/model/audioEvidenceTranscription";
import type { memoryStorage } from "../fakeContext";
import { fakeContext } from "../fakeContext";

const scope = { workspaceId: "workspace-local", studentId: "student-local" };

function imported(id: string, kind: "document" | "image" | "audio", extra: Partial<ImportedLocalEvidence> = {}): ImportedLocalEvidence {
  return {
    evidence: { id, displayName: `${id}.${kind === "audio" ? "m4a" : kind === "image" ? "png" : "pdf"}`, kind: kind === "audio" ? "document" : kind, immutable: true, contentRef: `evidence/${id}` },
    mediaType: kind === "audio" ? "audio/mp4" : kind === "image" ? "image/png" : "application/pdf",
    ...(kind === "document" ? { extractedText: `${id} 的文字` } : { dataBase64: "AAAA" }),
    extractionStatus: kind === "document" ? "text" : "unreadable",
    sha256: "a".repeat(64),
    byteLength: 100,
    importedAt: "2026-07-14T08:00:00.000Z",
    storedRelativePath: `inbox/${id}`,
    ...extra,
  };
}

/** Attachments as the submission flows keep them, simplified. */
function attachmentPorts(texts: TextAttachment[] = [], images: ImageAttachment[] = []) {
  const state = { texts, images };
  const attachments: EvidenceImportPorts["attachments"] = {
    texts: () => state.texts,
    images: () => state.images,
    set: (t, i) => {
      state.texts = t;
      state.images = i;
    },
    split: (items) => ({
      text: items.filter((i) => i.extractedText).map((i) => ({ evidence: i.evidence, text: i.extractedText!, sha256: i.sha256, byteLength: i.byteLength, importedAt: i.importedAt })),
      images: items.filter((i) => i.evidence.kind === "image").map((i) => ({ evidence: i.evidence, mediaType: i.mediaType, dataBase64: i.dataBase64!, sha256: i.sha256, byteLength: i.byteLength, importedAt: i.importedAt })),
      audio: items.filter((i) => i.mediaType.startsWith("audio/") && i.dataBase64),
      unreadableNames: [],
    }),
    merge: (current, incoming) => {
      const merged = [...current];
      for (const entry of incoming) {
        const at = merged.findIndex((e) => e.evidence.id === entry.evidence.id);
        if (at >= 0) merged[at] = entry;
        else merged.push(entry);
      }
      return merged;
    },
  };
  return { state, attachments };
}

const segment = (index: number, text: string | null) => ({ index, startMs: (index - 1) * 29_000, endMs: Math.min(65_000, index * 29_000), text });
function result(segments: ReturnType<typeof segment>[]): SegmentTranscriptionResult {
  const failedSegments = segments.filter((s) => s.text === null).map((s) => s.index);
  return { text: formatSegmentTranscript(segments), segments, completedSegments: segments.length - failedSegments.length, totalSegments: segments.length, failedSegments };
}

describe("importEvidenceFiles", () => {
  it("attaches texts and images and leaves the notice empty", async () => {
    const importLocalEvidenceBatch = vi.fn(async () => ({ imported: [imported("a", "document"), imported("b", "document"), imported("c", "image")], failures: [] }));
    const context = fakeContext({ importLocalEvidenceBatch });
    const { state, attachments } = attachmentPorts();
    await importEvidenceFiles(context, ["/tmp/a.pdf"], { attachments, scope: () => scope });
    expect(importLocalEvidenceBatch).toHaveBeenCalledWith({ ...scope, importedAt: "2026-07-14T08:00:00.000Z", paths: ["/tmp/a.pdf"] });
    expect([state.texts.length, state.images.length]).toEqual([2, 1]);
    expect(context.store.getState().evidenceImport).toMatchObject({ status: "idle", message: "" });
  });

  it("shows the failure of a batch refused whole and attaches nothing", async () => {
    const context = fakeContext({ importLocalEvidenceBatch: () => Promise.reject("一次最多导入 10 个文件") });
    const { state, attachments } = attachmentPorts();
    await importEvidenceFiles(context, [], { attachments, scope: () => scope });
    expect(context.store.getState().evidenceImport).toMatchObject({ status: "failed", message: "一次最多导入 10 个文件", dropHighlight: false });
    expect(state.texts).toEqual([]);
  });

  it("keeps 10 attachments, texts first, and says so", async () => {
    const kept = Array.from({ length: 9 }, (_, n) => attachmentPorts().attachments.split([imported(`t${n}`, "document")]).text[0]!);
    const context = fakeContext({
      importLocalEvidenceBatch: async () => ({ imported: [imported("x", "document"), imported("y", "document"), imported("z", "image")], failures: [] }),
    });
    const { state, attachments } = attachmentPorts(kept);
    await importEvidenceFiles(context, [], { attachments, scope: () => scope });
    expect([state.texts.length, state.images.length]).toEqual([10, 0]);
    expect(context.store.getState().evidenceImport.message).toBe("一次最多附加 10 个文件，超出的文件没有加入本次任务。");
  });

  it("transcribes audio, keeps failed segments for a retry after a restart, and completes them alone", async () => {
    const transcribe = vi.fn(async (_file: Blob, retry?: readonly number[]) =>
      retry === undefined ? result([segment(1, "第一段"), segment(2, null), segment(3, "第三段")]) : result([segment(2, "第二段")]),
    );
    const audio = imported("voice", "audio");
    const context = fakeContext({
      importLocalEvidenceBatch: async () => ({ imported: [audio], failures: [{ displayName: "big.zip", message: "不支持的文件类型" }] }),
      loadImportedAudioEvidence: vi.fn(async () => audio),
    });
    const { state, attachments } = attachmentPorts();
    const ports = { attachments, scope: () => scope, transcribe };
    await importEvidenceFiles(context, [], ports);
    expect(state.texts[0]!.text).toBe("音频资料“voice.m4a”分段转写：\n[00:00-00:29] 第一段\n[00:58-01:05] 第三段");
    const { message, pendingTranscriptions } = context.store.getState().evidenceImport;
    expect(message).toBe("部分资料未能加入：big.zip：不支持的文件类型；voice.m4a 的第 2 段暂未转写");
    expect(pendingTranscriptions).toMatchObject([{ audio: { evidence: { id: "voice" } }, failedSegments: [2] }]);

    // After a restart the entry has no audio data: it is loaded again.
    const restored = { ...pendingTranscriptions[0]!, audio: { ...pendingTranscriptions[0]!.audio, dataBase64: null } };
    context.store.update((s) => ({ ...s, evidenceImport: { ...s.evidenceImport, pendingTranscriptions: [restored] } }));
    await retryAudioTranscription(context, "voice", ports);
    expect(context.backEnd.commands.loadImportedAudioEvidence).toHaveBeenCalledWith({ ...scope, evidenceId: "voice" });
    expect(transcribe).toHaveBeenLastCalledWith(expect.any(Blob), [2]);
    expect(state.texts).toHaveLength(1);
    expect(state.texts[0]!.text).toContain("[00:29-00:58] 第二段");
    expect(context.store.getState().evidenceImport).toMatchObject({
      status: "idle",
      pendingTranscriptions: [],
      message: "音频未完成片段已经补充转写。可继续发送本次资料。",
    });
  });

  it("replaces the retry entry of an audio imported again, and keeps one that fails whole", async () => {
    const audio = imported("voice", "audio");
    const transcribe = vi.fn().mockRejectedValueOnce(new Error("音频资料目前须在 10 分钟以内，请先分段后再导入")).mockResolvedValueOnce(result([segment(1, null)]));
    const context = fakeContext({ importLocalEvidenceBatch: async () => ({ imported: [audio], failures: [] }) });
    const { attachments } = attachmentPorts();
    const ports = { attachments, scope: () => scope, transcribe };
    await importEvidenceFiles(context, [], ports);
    expect(context.store.getState().evidenceImport).toMatchObject({
      pendingTranscriptions: [{ segments: [], failedSegments: [] }],
      message: "部分资料未能加入：voice.m4a：音频资料目前须在 10 分钟以内，请先分段后再导入",
    });
    await importEvidenceFiles(context, [], ports);
    expect(context.store.getState().evidenceImport.pendingTranscriptions).toMatchObject([{ failedSegments: [1] }]);
  });

  it("an import that ends after the student changed keeps its retry with its own student and attaches nothing to the other", async () => {
    const other = { ...scope, studentId: "student-2" };
    let current = scope;
    const { state, attachments } = attachmentPorts();
    const context = fakeContext({
      importLocalEvidenceBatch: async () => ({ imported: [imported("voice", "audio"), imported("notes", "document")], failures: [] }),
    });
    loadPendingTranscriptions(context, scope);
    const transcribe = async () => {
      // The family turns to the other child while the recording is transcribed.
      current = other;
      attachments.set([], []);
      loadPendingTranscriptions(context, other);
      return result([segment(1, "第一段"), segment(2, null)]);
    };
    await importEvidenceFiles(context, [], { attachments, scope: () => current, transcribe });
    savePendingTranscriptions(context, other);

    expect(state.texts).toEqual([]);
    expect(context.store.getState().evidenceImport).toMatchObject({ status: "idle", pendingTranscriptions: [] });
    const storage = context.storage as ReturnType<typeof memoryStorage>;
    expect(readPendingTranscriptions(storage, other)).toEqual([]);
    expect(readPendingTranscriptions(storage, scope)).toMatchObject([{ audio: { evidence: { id: "voice" } }, failedSegments: [2] }]);
  });

  it("a retry that ends after the student changed updates its own student's list and attaches nothing to the other", async () => {
    const other = { ...scope, studentId: "student-2" };
    let current = scope;
    const { state, attachments } = attachmentPorts();
    const context = fakeContext({});
    const storage = context.storage as ReturnType<typeof memoryStorage>;
    const entry = { audio: { ...imported("voice", "audio"), dataBase64: "AAAA", extractedText: null }, segments: [segment(1, "第一段"), segment(2, null), segment(3, null)], failedSegments: [2, 3] };
    loadPendingTranscriptions(context, scope);
    context.store.update((s) => ({ ...s, evidenceImport: { ...s.evidenceImport, pendingTranscriptions: [entry] } }));
    savePendingTranscriptions(context, scope);
    const transcribe = async () => {
      current = other;
      attachments.set([], []);
      loadPendingTranscriptions(context, other);
      return result([segment(2, "第二段")]);
    };
    await retryAudioTranscription(context, "voice", { attachments, scope: () => current, transcribe });
    savePendingTranscriptions(context, other);

    expect(state.texts).toEqual([]);
    expect(readPendingTranscriptions(storage, other)).toEqual([]);
    expect(readPendingTranscriptions(storage, scope)).toMatchObject([{ failedSegments: [3] }]);
  });

  it("leaves a retry entry unchanged when its audio cannot be read", async () => {
    const context = fakeContext({ loadImportedAudioEvidence: async () => imported("voice", "audio", { dataBase64: undefined }) });
    const entry = { audio: { ...imported("voice", "audio"), dataBase64: null, extractedText: null }, segments: [], failedSegments: [2] };
    context.store.update((s) => ({ ...s, evidenceImport: { ...s.evidenceImport, pendingTranscriptions: [entry] } }));
    await retryAudioTranscription(context, "voice", { ...attachmentPorts(), scope: () => scope });
    expect(context.store.getState().evidenceImport).toMatchObject({
      status: "failed",
      message: "原始音频当前无法读取，请重新导入该文件。原始音频和已成功文字均已保留。",
      pendingTranscriptions: [entry],
    });
  });
});

describe("dropping files", () => {
  it("highlights while dragging and imports a drop, but not while an import runs", async () => {
    let finish: (value: { imported: ImportedLocalEvidence[]; failures: [] }) => void = () => undefined;
    const importLocalEvidenceBatch = vi.fn(() => new Promise<{ imported: ImportedLocalEvidence[]; failures: [] }>((resolve) => (finish = resolve)));
    const context = fakeContext({ importLocalEvidenceBatch });
    const ports = { ...attachmentPorts(), scope: () => scope };
    await subscribeFileDrop(context, (paths) => void importEvidenceFiles(context, paths, ports));
    context.listeners.get("host.drag")!({ phase: "enter" });
    expect(context.store.getState().evidenceImport.dropHighlight).toBe(true);
    context.listeners.get("host.drag")!({ phase: "leave" });
    expect(context.store.getState().evidenceImport.dropHighlight).toBe(false);
    context.listeners.get("host.drop")!({ paths: ["/home/u/a.pdf"] });
    context.listeners.get("host.drop")!({ paths: ["/home/u/b.pdf"] });
    expect(importLocalEvidenceBatch).toHaveBeenCalledTimes(1);
    finish({ imported: [], failures: [] });
  });
});

describe("the retry list per student", () => {
  it("never stores one student's entries under another's key, and writes a list just read back checked", () => {
    const context = fakeContext({});
    const storage = context.storage as ReturnType<typeof memoryStorage>;
    const other = { ...scope, studentId: "student-2" };
    const entry = { audio: { ...imported("voice", "audio"), dataBase64: "AAAA", extractedText: null }, segments: [], failedSegments: [2] };
    loadPendingTranscriptions(context, scope);
    context.store.update((s) => ({ ...s, evidenceImport: { ...s.evidenceImport, pendingTranscriptions: [entry] } }));
    savePendingTranscriptions(context, scope);
    expect(readPendingTranscriptions(storage, scope)).toHaveLength(1);
    // The student changed; the list in memory is still the first student's.
    savePendingTranscriptions(context, other);
    expect(storage.values.has("quorvellin.audio-transcription-retries.v1.workspace-local.student-2")).toBe(false);
    storage.setItem("quorvellin.audio-transcription-retries.v1.workspace-local.student-2", JSON.stringify([{ ...entry, extra: 1 }, "damaged"]));
    loadPendingTranscriptions(context, other);
    savePendingTranscriptions(context, other);
    expect(JSON.parse(storage.getItem("quorvellin.audio-transcription-retries.v1.workspace-local.student-2")!)).toEqual([
      expect.not.objectContaining({ extra: 1 }),
    ]);
  });
});
