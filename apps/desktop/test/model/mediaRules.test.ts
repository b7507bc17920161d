import { describe, expect, it } from "vitest";
import { packFixture } from "../../../../tools/fakes/aiService";
import { voiceConversationStatusText } from "../../src/rules/media/conversationVoice";
import { formatSegmentTranscript, mergeSegmentResults } from "../../src/model/audioEvidenceTranscription";
import type { SegmentEntry } from "../../src/model/audioEvidenceTranscription";
import { detectImageIntent } from "../../src/model/imageGenerationIntent";
import { choosePreferredPack, parseKnowledgePackManifest } from "../../src/model/knowledgePacks";
import type { KnowledgePackManifest } from "../../src/model/knowledgePacks";
import { voiceConversationReducer } from "../../src/model/voiceConversation";
import type { VoiceConversationAction, VoiceConversationState } from "../../src/model/voiceConversation";

describe("detectImageIntent", () => {
  it.each<[string, ReturnType<typeof detectImageIntent>]>([
    ["画一张三角函数图像的海报", "generative-image"],
    ["帮我画一张函数图像的图片", "exact-educational-visual"],
    ["做一张复习计划的图片", "generative-image"],
    ["画１张海报", "generative-image"],
    ["请生成一幅秋天校园的插画", "generative-image"],
    ["三角函数的图", "exact-educational-visual"],
    ["三角函数和它们的周期图", "exact-educational-visual"],
    ["三角函数\n图", "none"],
    ["给我一份思维导图", "exact-educational-visual"],
    ["我喜欢这张海报", "none"],
    ["画。一张图片", "none"],
    ["讲讲二次函数", "none"],
    ["   ", "none"],
  ])("%j is %s", (text, intent) => {
    expect(detectImageIntent(text)).toBe(intent);
  });
});

describe("the voice conversation", () => {
  const states: VoiceConversationState[] = ["off", "listening", "transcribing", "thinking", "speaking", "failed"];

  it.each<[VoiceConversationAction["type"], VoiceConversationState]>([
    ["start", "listening"],
    ["recording_started", "listening"],
    ["transcription_started", "transcribing"],
    ["submitted", "thinking"],
    ["response_ready", "speaking"],
    ["speech_finished", "listening"],
    ["stop", "off"],
    ["fail", "failed"],
  ])("%s leads to %s from any state", (type, next) => {
    for (const state of states) expect(voiceConversationReducer(state, { type })).toBe(next);
  });

  it("interrupt keeps off, and listens otherwise; unknown actions change nothing", () => {
    expect(voiceConversationReducer("off", { type: "interrupt" })).toBe("off");
    expect(voiceConversationReducer("speaking", { type: "interrupt" })).toBe("listening");
    expect(voiceConversationReducer("thinking", { type: "other" } as unknown as VoiceConversationAction)).toBe("thinking");
  });

  it.each([
    ["listening", "语音对话已开启，正在听您说"],
    ["transcribing", "正在理解您刚才说的话"],
    ["thinking", "澄栎正在思考并整理回答"],
    ["speaking", "澄栎正在回答，点击麦克风可以打断"],
    ["failed", "语音对话暂时不可用"],
    ["off", "语音对话未开启"],
    ["whatever", "语音对话未开启"],
  ])("%s reads %s", (state, text) => {
    expect(voiceConversationStatusText(state)).toBe(text);
  });
});

describe("segment transcripts", () => {
  const entry = (index: number, startMs: number, endMs: number, text: string | null): SegmentEntry => ({ index, startMs, endMs, text });

  it("marks times as minutes and seconds, in index order, leaving out blank and failed entries", () => {
    expect(
      formatSegmentTranscript([
        entry(3, 58_000, 65_000, " 第三段 "),
        entry(2, 29_000, 58_000, null),
        entry(1, 0, 29_000, "第一段"),
        entry(4, 65_000, 3_661_999, "  "),
        entry(5, 599_999, 600_000, "末尾"),
      ]),
    ).toBe("[00:00-00:29] 第一段\n[00:58-01:05] 第三段\n[09:59-10:00] 末尾");
    expect(formatSegmentTranscript([entry(1, 0, 1_000, null)])).toBe("");
  });

  it("merges a retry: new text wins, a failed retry never replaces a kept entry, new indexes join in order", () => {
    const previous = [entry(1, 0, 29_000, "一"), entry(2, 29_000, 58_000, null), entry(4, 87_000, 116_000, null)];
    const retried = [entry(4, 87_000, 116_000, null), entry(2, 29_000, 58_000, "二"), entry(3, 58_000, 87_000, null)];
    expect(mergeSegmentResults(previous, retried)).toEqual([
      entry(1, 0, 29_000, "一"),
      entry(2, 29_000, 58_000, "二"),
      entry(3, 58_000, 87_000, null),
      entry(4, 87_000, 116_000, null),
    ]);
  });
});

describe("knowledge-pack manifests", () => {
  const valid = packFixture("english-core-v1", "x".repeat(100)).manifest;

  it("keeps exactly the manifest fields in order, values untrimmed", () => {
    const parsed = parseKnowledgePackManifest({ extra: 1, ...valid, displayName: " 核心词汇 " });
    expect(Object.keys(parsed)).toEqual([
      "schemaVersion", "packId", "displayName", "description", "version", "kind", "fileName", "sha256",
      "contentBytes", "entryCount", "language", "license", "permissions", "reviewStatus", "signatureBase64url",
    ]);
    expect(parsed.displayName).toBe(" 核心词汇 ");
  });

  it.each<[string, unknown, string]>([
    ["an array", [valid], "英语知识包目录格式无效"],
    ["schemaVersion 2", { ...valid, schemaVersion: 2 }, "英语知识包目录格式无效"],
    ["permissions other than none", { ...valid, permissions: "network" }, "英语知识包目录格式无效"],
    ["contentBytes 99", { ...valid, contentBytes: 99 }, "英语知识包目录格式无效"],
    ["contentBytes past 5 MiB", { ...valid, contentBytes: 5_242_881 }, "英语知识包目录格式无效"],
    ["entryCount 1.5", { ...valid, entryCount: 1.5 }, "英语知识包目录格式无效"],
    ["a blank license", { ...valid, license: "  " }, "英语知识包目录格式无效"],
    ["a sha256 of 65 characters", { ...valid, sha256: "a".repeat(65) }, "英语知识包目录格式无效"],
    ["a sha256 of 63 characters", { ...valid, sha256: "a".repeat(63) }, "英语知识包校验值无效"],
    ["an upper-case sha256", { ...valid, sha256: "A".repeat(64) }, "英语知识包校验值无效"],
    ["a signature of 121 characters", { ...valid, signatureBase64url: "s".repeat(121) }, "英语知识包目录格式无效"],
  ])("refuses %s", (_case, value, text) => {
    expect(() => parseKnowledgePackManifest(value)).toThrow(text);
  });

  const pack = (packId: string) => ({ ...(valid as unknown as KnowledgePackManifest), packId });

  it.each<[string[], string | undefined, string | undefined]>([
    [["other", "english-foundations-starter", "english-core-v1"], "english-foundations-starter", "english-foundations-starter"],
    [["other", "english-foundations-starter", "english-core-v1"], undefined, "english-core-v1"],
    [["other", "english-foundations-starter"], "missing", "english-foundations-starter"],
    [["other", "second"], undefined, "other"],
    [[], "english-core-v1", undefined],
  ])("chooses among %j (installed %s): %s", (ids, installed, chosen) => {
    expect(choosePreferredPack(ids.map(pack), installed)?.packId).toBe(chosen);
  });
});
