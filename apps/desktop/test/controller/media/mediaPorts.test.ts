// The media flows over the ports built from the controller's context: what
// they bring in lands where submitting and the views read it.
import type { ImageGenerationResponse } from "@quorvellin/contracts";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { submitComposer } from "../../../src/controller/requests/composer";
import { importEvidenceFiles } from "../../../src/controller/media/evidenceImport";
import { runImageGeneration } from "../../../src/controller/media/imageGeneration";
import { createMediaPorts } from "../../../src/controller/media/mediaPorts";
import { startPhoneUpload } from "../../../src/controller/media/phoneUpload";
import { acceptCloudConsent, stopGeneration, submitPrompt } from "../../../src/controller/requests/submission";
import { createVoiceFlows, speakVoiceReply, voiceRunFailed, voiceRunFailedText } from "../../../src/controller/media/voice";
import { currentConversationOf } from "../../../src/controller/requests/currentScope";
import type { SpeakOptions } from "../../../src/model/speechPlayback";
import type { VoiceRecorder } from "../../../src/model/voiceRecorder";
import { controllerFixture } from "../controllerFixture";
import type { Fixture } from "../controllerFixture";

const reply: ImageGenerationResponse = {
  version: "1",
  image: { mediaType: "image/png", dataBase64: "iVBORw0KGgo".padEnd(64, "A"), width: 1024, height: 1024 },
  usage: { imageCount: 1 },
};
const poster = "帮我画一张秋天校园的海报";

function importAnswer() {
  const common = { sha256: "a".repeat(64), byteLength: 10, importedAt: "2026-12-14T08:00:00.000Z" };
  return {
    imported: [
      { ...common, evidence: { id: "ev-pdf", displayName: "卷子.pdf", kind: "document", immutable: true, contentRef: "e/1" }, mediaType: "application/pdf", extractedText: "第一题", extractionStatus: "text", storedRelativePath: "inbox/1" },
      { ...common, evidence: { id: "ev-png", displayName: "草稿.png", kind: "image", immutable: true, contentRef: "e/2" }, mediaType: "image/png", dataBase64: "AAAA", extractionStatus: "unreadable", storedRelativePath: "inbox/2" },
    ],
    failures: [],
  };
}

const messages = (fixture: Fixture) => {
  const { product } = fixture.context.store.getState();
  const conversation = currentConversationOf(product);
  return product.messages.filter((message) => message.conversationId === conversation?.id);
};

describe("the media ports over the context", () => {
  it("an import lands in the composer's attachments and is sent with the next request", async () => {
    const fixture = controllerFixture({ commands: { import_local_evidence_batch: () => importAnswer() } });
    const { context } = fixture;
    await importEvidenceFiles(context, ["/home/family/卷子.pdf", "/home/family/草稿.png"], createMediaPorts(context));
    const { composer, evidenceImport } = context.store.getState();
    expect(composer.attachedTextEvidence.map((item) => item.text)).toEqual(["第一题"]);
    expect(composer.attachedImageEvidence.map((item) => item.evidence.id)).toEqual(["ev-png"]);
    expect(evidenceImport).toMatchObject({ status: "idle", message: "" });
    expect(fixture.calls[0]).toMatchObject({ name: "import_local_evidence_batch", args: { request: { workspaceId: "workspace-local", studentId: "student-local" } } });
    await submitComposer(context);
    expect(messages(fixture).at(-1)).toMatchObject({ content: "请结合我刚补充的资料继续处理。", sourceIds: expect.arrayContaining(["ev-pdf", "ev-png"]) });
  });

  it("a picture asked in the composer is confirmed, recorded in the conversation and stopped by 停止生成", async () => {
    const fixture = controllerFixture({
      commands: { save_generated_image: () => ({ saved: true, relativePath: "images/poster.png", absolutePath: "/w/images/poster.png" }) },
    });
    const { context } = fixture;
    await submitPrompt(context, poster);
    expect(context.store.getState().imageGeneration.promptDraft).toEqual({ prompt: poster, aspectRatio: "1:1" });
    const ports = { ...createMediaPorts(context), generate: vi.fn(async () => reply) };
    await runImageGeneration(context, ports);
    const state = context.store.getState();
    const taskId = state.navigation.selectedTaskId;
    expect(state.product.tasks.find((task) => task.id === taskId)).toMatchObject({ status: "completed", skillId: "open-analysis" });
    expect(messages(fixture).slice(-2)).toMatchObject([
      { role: "user", content: poster, taskId },
      { role: "assistant", content: "图片已经生成，并保存到本地资料库：images/poster.png", taskId },
    ]);
    expect(state.request.runActivities.find((activity) => activity.kind === "model")?.detail).toBe("正在根据您的描述生成图片，通常需要几十秒。");
    expect(state.request.runActivities.every((activity) => activity.status === "completed")).toBe(true);

    await submitPrompt(context, poster);
    const held = vi.fn(
      (_prompt: string, _ratio?: string, _runId?: string, options?: { signal?: AbortSignal }) =>
        new Promise<ImageGenerationResponse>((_resolve, reject) =>
          options?.signal?.addEventListener("abort", () => reject(new Error("图片生成已停止，本次描述仍然保留"))),
        ),
    );
    const running = runImageGeneration(context, { ...ports, generate: held as typeof ports.generate });
    stopGeneration(context);
    await running;
    expect(context.store.getState().request.runNotice).toBe("图片生成已停止，本次描述仍然保留");
    expect(context.store.getState().runStatus).toBe("failed");
    expect(context.session.runAbortController).toBeNull();
  });

  it("the phone upload opens the workspace setup while the workspace cannot be used", async () => {
    const fixture = controllerFixture({ location: null });
    await startPhoneUpload(fixture.context, createMediaPorts(fixture.context));
    expect(fixture.context.store.getState().workspace.setupOpen).toBe(true);
    expect(fixture.calls).toEqual([]);
  });
});

describe("a voice conversation over the context", () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  function voiceFixture(consent = true) {
    const fixture = controllerFixture({ consent });
    const spoken: { text: string; options: SpeakOptions }[] = [];
    const recorders: VoiceRecorder[] = [];
    const flows = createVoiceFlows(fixture.context, {
      ...createMediaPorts(fixture.context),
      microphone: {
        getUserMedia: async () => ({ getTracks: () => [] }),
        createRecorder: () => {
          const recorder: VoiceRecorder = {
            state: "inactive",
            mimeType: "audio/wav",
            ondataavailable: null,
            onstop: null,
            start: () => void ((recorder as { state: string }).state = "recording"),
            stop: () => {
              (recorder as { state: string }).state = "inactive";
              recorder.ondataavailable?.({ data: new Blob([new Uint8Array(8)]) });
              recorder.onstop?.();
            },
          };
          recorders.push(recorder);
          return recorder;
        },
      },
      toWav: async (recording) => recording,
      transcribe: async () => ({ text: "二次函数的顶点怎么求" }),
      speech: { stopAll: vi.fn(), speak: (text, options) => void spoken.push({ text, options }) },
    });
    fixture.context.media.voice = flows;
    return { fixture, flows, spoken, recorders };
  }

  it("submits the transcript without a goal confirmation, speaks the reply and listens again", async () => {
    const { fixture, flows, spoken, recorders } = voiceFixture();
    const { context } = fixture;
    flows.toggleVoiceConversation();
    await vi.advanceTimersByTimeAsync(0);
    recorders[0]!.stop();
    await vi.advanceTimersByTimeAsync(0);
    expect(context.store.getState().request.deferredSubmission).toEqual({
      studentId: "student-local",
      prompt: "二次函数的顶点怎么求",
      autoConfirmTaskGoal: true,
    });
    expect(context.store.getState().composer.composerText).toBe("二次函数的顶点怎么求");
    expect(context.store.getState().voice.conversationState).toBe("thinking");

    speakVoiceReply(context, "顶点  在\n(1, -1)");
    expect(spoken[0]).toMatchObject({ text: "顶点 在 (1, -1)", options: { language: "zh-CN" } });
    spoken[0]!.options.onFinished?.();
    await vi.advanceTimersByTimeAsync(250);
    expect(recorders).toHaveLength(2);
    expect(context.store.getState().voice).toMatchObject({ inputStatus: "recording", conversationState: "listening" });

    voiceRunFailed(context);
    expect(context.store.getState().voice).toMatchObject({ conversationState: "failed", error: voiceRunFailedText });
    speakVoiceReply(context, "不会再读");
    expect(spoken).toHaveLength(1);
  });

  it("without consent opens the dialog and records once it is accepted", async () => {
    const { fixture, flows, recorders } = voiceFixture(false);
    const { context } = fixture;
    await flows.toggleVoiceInput();
    expect(context.store.getState().request.consentDialogOpen).toBe(true);
    expect(recorders).toHaveLength(0);
    acceptCloudConsent(context);
    // What the voice hook does when the dialog closes.
    flows.cloudConsentAnswered(context.store.getState().preferences.cloudConsentAccepted);
    await vi.advanceTimersByTimeAsync(0);
    expect(recorders).toHaveLength(1);
  });
});
