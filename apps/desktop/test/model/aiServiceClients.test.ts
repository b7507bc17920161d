import { afterAll, afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import {
  failingAnswer,
  grantsPath,
  grantToken,
  imageAnswer,
  imagePath,
  serveGrants,
  serveMediaRoutes,
  synthesisAnswer,
  synthesisPath,
  catalogPath,
  packContentPath,
  packFixture,
  servePacks,
  transcriptionAnswer,
  transcriptionPath,
} from "../../../../tools/fakes/aiService";
import { startFakeServer } from "../../../../tools/fakes/fakeServer";
import type { FakeServer } from "../../../../tools/fakes/fakeServer";
import { createAiService, parseJsonBytes, readBodyBounded } from "../../src/model/aiServiceClient";
import type { AiService } from "../../src/model/aiServiceClient";
import { transcribeAudioSegments } from "../../src/model/audioEvidenceTranscription";
import { encodeWav } from "../../src/model/audioWav";
import { downloadKnowledgePackContent, fetchKnowledgePackCatalog } from "../../src/model/knowledgePacks";
import type { KnowledgePackManifest } from "../../src/model/knowledgePacks";
import { decodedAudio, fakeAudio, someFile } from "./audioFakes";
import { clampImageTimeout, generateImage } from "../../src/model/imageGeneration";
import { clearSpeechCache, speechCacheSize, synthesizeEnglishSpeech } from "../../src/model/speechSynthesis";
import { transcribeAudio } from "../../src/model/transcription";

const now = new Date("2026-07-14T08:00:00.000Z");
let server: FakeServer;
let service: AiService;
let ids = 0;

beforeAll(async () => {
  server = await startFakeServer();
  serveGrants(server, { serviceOrigin: server.origin, now: () => now });
  serveMediaRoutes(server, { transcript: "  今天学习函数  " });
  service = createAiService({
    baseUrl: server.origin,
    fetch: (url, init) => globalThis.fetch(url, init),
    applicationVersion: "0.1.48",
    now: () => now,
    uuid: () => `00000000-0000-4000-8000-${String((ids += 1)).padStart(12, "0")}`,
  });
});
afterAll(() => server.close());
afterEach(() => {
  server.clearScripts();
  server.requests.length = 0;
  vi.useRealTimers();
});

const oneSecond = () => encodeWav([new Float32Array(16_000)], 16_000);
const posted = (path: string) => server.requests.filter((request) => request.path === path);
// Waiting on a request to reach the fake over TLS, and the test around it:
// room for a busy machine.
const reached = { timeout: 15_000 };
const aroundRoundTrips = { timeout: 30_000 };
const bodyOf = (path: string, at = 0) => JSON.parse(posted(path)[at]!.body.toString("utf8")) as Record<string, unknown>;

describe("the shared request form", () => {
  it("asks a grant for the run, sends its token and the members in the tabled order, a new nonce each time", async () => {
    await transcribeAudio(oneSecond(), 1_000, { service });
    await transcribeAudio(oneSecond(), 1_000, { service });
    const grant = JSON.parse(posted(grantsPath)[0]!.body.toString("utf8")) as { runId: string };
    const first = bodyOf(transcriptionPath);
    expect(Object.keys(first)).toEqual([
      "version", "runId", "requestNonce", "durationMs", "mediaType", "audioBase64", "applicationVersion", "requestedAt",
    ]);
    expect(first).toMatchObject({ version: "1", durationMs: 1_000, mediaType: "audio/wav", applicationVersion: "0.1.48", requestedAt: "2026-07-14T08:00:00.000Z" });
    expect(first.runId).toBe(grant.runId);
    expect(first.runId).toMatch(/^speech-/);
    expect(first.requestNonce).toMatch(/^nonce-/);
    expect(bodyOf(transcriptionPath, 1).requestNonce).not.toBe(first.requestNonce);
    expect(posted(transcriptionPath)[0]!.headers.authorization).toBe(`Bearer ${grantToken}`);
    expect(Buffer.from(first.audioBase64 as string, "base64").length).toBe(32_044);
  });

  it("counts a refused grant as the service's failure status", async () => {
    server.script(grantsPath, { status: 401, body: ["no"] });
    await expect(transcribeAudio(oneSecond(), 1_000, { service })).rejects.toThrow("语音转写暂时失败，请保留原文字并稍后重试");
    expect(posted(transcriptionPath)).toHaveLength(0);
  });
});

describe("readBodyBounded", () => {
  const streamed = (pieces: string[], headers: Record<string, string> = {}) =>
    new Response(new ReadableStream({ start(c) { for (const p of pieces) c.enqueue(new TextEncoder().encode(p)); c.close(); } }), { headers });

  it("counts bytes while streaming, without Content-Length, and stops past the bound", async () => {
    expect(await readBodyBounded(streamed(["abc", "de"]), 5)).toEqual(new TextEncoder().encode("abcde"));
    expect(await readBodyBounded(streamed(["abc", "def"]), 5)).toBeNull();
    expect(await readBodyBounded(streamed(["ab"], { "content-length": "6" }), 5)).toBeNull();
  });
});

describe("parseJsonBytes", () => {
  const long = "QUJD".repeat(20_000);
  const bytesOf = (text: string) => new TextEncoder().encode(text);
  const parsedOrFailure = (parse: () => unknown) => {
    try {
      return { value: parse() };
    } catch (error) {
      return { failure: String(error) };
    }
  };

  it("answers what JSON.parse answers for the same text, long strings included", () => {
    for (const text of [
      `{"image":{"dataBase64":"${long}","width":1},"usage":{"note":"\\"}}`,
      `\ufeff [ "${long}" , "é\\"x" ]`,
      `{"a":"\\u0000long string\\u0000","b":"${long}"}`,
      `{"${long}":1}`,
      `{"a":"${long}\\n"}`,
      `{"a":"${long}\u0001"}`,
      `{"a":"${long}"`,
      `{"a":"${long}" "b"}`,
      `{"a":"${long}`,
      `"${long}"`,
      `{"a":1}`,
    ]) {
      expect(parsedOrFailure(() => parseJsonBytes(bytesOf(text))), text.slice(0, 40)).toEqual(
        parsedOrFailure(() => JSON.parse(new TextDecoder().decode(bytesOf(text))) as unknown),
      );
    }
  });
});

describe("transcribeAudio", () => {
  it("answers the trimmed text and the declared duration", async () => {
    await expect(transcribeAudio(oneSecond(), 1_000, { service })).resolves.toEqual({ text: "今天学习函数", durationMs: 1_000 });
  });

  it.each<[string, Blob, number, string]>([
    ["another type", new Blob([new Uint8Array(100)], { type: "audio/webm" }), 1_000, "录音文件无效或过大"],
    ["45 bytes", new Blob([new Uint8Array(45)], { type: "audio/wav" }), 1_000, "录音文件无效或过大"],
    ["200 ms", oneSecond(), 200, "录音时长必须在 30 秒以内"],
    ["30,501 ms", oneSecond(), 30_501, "录音时长必须在 30 秒以内"],
    ["a fraction", oneSecond(), 1_000.5, "录音时长必须在 30 秒以内"],
  ])("refuses %s before sending", async (_case, wav, durationMs, text) => {
    await expect(transcribeAudio(wav, durationMs, { service })).rejects.toThrow(text);
    expect(server.requests).toHaveLength(0);
  });

  it.each<[string, Parameters<typeof failingAnswer>[0] | "blank" | "huge", string]>([
    ["a failure status", "status", "语音转写暂时失败，请保留原文字并稍后重试"],
    ["the wrong form", "wrong-form", "语音服务没有返回可用文字"],
    ["a blank text", "blank", "语音服务没有返回可用文字"],
    ["a reply past 256 KiB", "huge", "语音服务没有返回可用文字"],
  ])("maps %s to its text", async (_case, mode, text) => {
    const answer =
      mode === "blank"
        ? { body: [JSON.stringify({ version: "1", text: "  ", durationMs: 1_000 })] }
        : mode === "huge"
          ? { body: [JSON.stringify({ version: "1", text: "字".repeat(100_000), durationMs: 1_000 })] }
          : failingAnswer(mode);
    server.script(transcriptionPath, answer);
    await expect(transcribeAudio(oneSecond(), 1_000, { service })).rejects.toThrow(text);
  });

  it("gives up after 120 seconds without an answer, as a failure status does", aroundRoundTrips, async () => {
    server.script(transcriptionPath, failingAnswer("slow"));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const pending = transcribeAudio(oneSecond(), 1_000, { service });
    const outcome = expect(pending).rejects.toThrow("语音转写暂时失败，请保留原文字并稍后重试");
    await vi.waitFor(() => expect(posted(transcriptionPath)).toHaveLength(1), reached);
    await vi.advanceTimersByTimeAsync(120_000);
    await outcome;
    await server.disconnects(1);
  });
});

describe("generateImage", () => {
  it("sends the trimmed prompt and ratio and answers the checked reply", async () => {
    const reply = await generateImage("  一张秋天校园的海报  ", "16:9", "image-run-1", { service });
    expect(reply.image).toMatchObject({ mediaType: "image/png", width: 1024, height: 1024 });
    const body = bodyOf(imagePath);
    expect(Object.keys(body)).toEqual(["version", "runId", "requestNonce", "prompt", "aspectRatio", "applicationVersion", "requestedAt"]);
    expect(body).toMatchObject({ runId: "image-run-1", prompt: "一张秋天校园的海报", aspectRatio: "16:9" });
  });

  it("has the shell keep the image reply, not the grant's, and answers the handle with the checked reply", async () => {
    const kept: Array<[string, boolean | undefined]> = [];
    const keeping = createAiService({
      ...service,
      fetch: async (url, init) => {
        kept.push([new URL(url).pathname, init.keepBody]);
        const response = await globalThis.fetch(url, init);
        return Object.assign(response, init.keepBody === true ? { keptBody: "handle-1" } : {});
      },
    });
    const reply = await generateImage("一张秋天校园的海报", "1:1", "image-run-2", { service: keeping });
    expect(reply).toMatchObject({ keptReply: "handle-1", image: { width: 1024, height: 1024 } });
    expect(kept).toEqual([[grantsPath, undefined], [imagePath, true]]);
    // Without a kept body (outside the shell) the reply is the checked one alone.
    expect(await generateImage("一张秋天校园的海报", "1:1", "image-run-3", { service })).not.toHaveProperty("keptReply");
  });

  it.each<[number | undefined, number]>([
    [undefined, 90_000],
    [5_000, 10_000],
    [300_000, 180_000],
    [45_000, 45_000],
  ])("clamps a time limit of %s to %d ms", (asked, limit) => {
    expect(clampImageTimeout(asked)).toBe(limit);
  });

  it.each<[string, ReturnType<typeof failingAnswer>, string]>([
    ["a 404", failingAnswer("status", undefined, 404), "图片生成服务正在准备中，请更新到最新版本后再试"],
    ["another status", failingAnswer("status", undefined, 500), "图片暂时没有生成成功，本次描述已经保留，可以稍后重试"],
    ["the wrong form", failingAnswer("wrong-form"), "图片服务返回了无法验证的结果"],
    ["a width of 500", imageAnswer({ width: 500 }), "图片服务返回了无法验证的结果"],
    ["a declared length past 28 MB", { headers: { "content-length": "28065537" }, body: ["{"], truncateTo: 28_065_537 }, "图片服务返回了无法验证的结果"],
  ])("maps %s to its text", async (_case, answer, text) => {
    server.script(imagePath, answer);
    await expect(generateImage("画一张海报吧", "1:1", undefined, { service })).rejects.toThrow(text);
  });

  it("passes a reply cut short on as the transfer's own failure", async () => {
    server.script(imagePath, failingAnswer("short-body", imageAnswer()));
    const outcome = generateImage("画一张海报吧", "1:1", undefined, { service });
    await expect(outcome).rejects.toThrow();
    await expect(outcome).rejects.not.toThrow("图片");
  });

  it("refuses a description outside 3..5000 characters", async () => {
    await expect(generateImage(" 海报 ", "1:1", undefined, { service })).rejects.toThrow("图片描述需要在 3 至 5000 个字以内");
    await expect(generateImage("画".repeat(5_001), "1:1", undefined, { service })).rejects.toThrow("图片描述需要在 3 至 5000 个字以内");
  });

  it("names a stop by the caller and a passed time limit", aroundRoundTrips, async () => {
    server.script(imagePath, failingAnswer("slow"));
    const stop = new AbortController();
    const stopped = generateImage("画一张海报吧", "1:1", undefined, { service, signal: stop.signal });
    await vi.waitFor(() => expect(posted(imagePath)).toHaveLength(1), reached);
    stop.abort();
    await expect(stopped).rejects.toThrow("图片生成已停止，本次描述仍然保留");

    server.script(imagePath, failingAnswer("slow"));
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const late = generateImage("画一张海报吧", "1:1", undefined, { service, timeoutMs: 1 });
    const outcome = expect(late).rejects.toThrow("图片生成等待时间过长，已安全停止；本次描述已保留，可以直接重试");
    await vi.waitFor(() => expect(posted(imagePath)).toHaveLength(2), reached);
    await vi.advanceTimersByTimeAsync(10_000);
    await outcome;
  });
});

// The cache tests make some 130 TLS round trips to the fake: room for a busy machine.
describe("synthesizeEnglishSpeech", { timeout: 60_000 }, () => {
  afterEach(() => clearSpeechCache());

  it("answers a WAV and serves a repeated text from the cache, per language", async () => {
    const first = await synthesizeEnglishSpeech(" apple ", "en-GB", service);
    expect(first.type).toBe("audio/wav");
    await synthesizeEnglishSpeech("apple", "en-GB", service);
    await synthesizeEnglishSpeech("apple", "en-US", service);
    expect(posted(synthesisPath)).toHaveLength(2);
    expect(Object.keys(bodyOf(synthesisPath))).toEqual([
      "version", "runId", "requestNonce", "text", "language", "voiceStyle", "applicationVersion", "requestedAt",
    ]);
    expect(bodyOf(synthesisPath)).toMatchObject({ text: "apple", language: "en-GB", voiceStyle: "clear" });
    expect(bodyOf(synthesisPath).runId).toMatch(/^speech-synthesis-/);
  });

  it("evicts the first inserted entry when the 65th arrives, even if it was played again", async () => {
    for (let n = 0; n < 64; n += 1) await synthesizeEnglishSpeech(`word${n}`, "en-GB", service);
    await synthesizeEnglishSpeech("word0", "en-GB", service);
    await synthesizeEnglishSpeech("word64", "en-GB", service);
    expect(speechCacheSize()).toBe(64);
    const before = posted(synthesisPath).length;
    await synthesizeEnglishSpeech("word1", "en-GB", service);
    await synthesizeEnglishSpeech("word0", "en-GB", service);
    expect(posted(synthesisPath).length - before).toBe(1);
  });

  it.each<[string, ReturnType<typeof failingAnswer>, string]>([
    ["a failure status", failingAnswer("status"), "云端发音暂时不可用"],
    ["a count of 4 for apple", { body: [JSON.stringify({ version: "1", mediaType: "audio/wav", audioBase64: "UklGRg==", characterCount: 4 })] }, "语音服务返回了无效结果"],
    ["audio that is not Base64", { body: [JSON.stringify({ version: "1", mediaType: "audio/wav", audioBase64: "not base64!", characterCount: 5 })] }, "语音服务返回了无效音频"],
    ["audio that is not RIFF/WAVE", synthesisAnswer("apple", Buffer.alloc(60, 1)), "语音服务返回了无效音频"],
  ])("maps %s to its text", async (_case, answer, text) => {
    server.script(synthesisPath, answer);
    await expect(synthesizeEnglishSpeech("apple", "en-GB", service)).rejects.toThrow(text);
  });

  it("refuses an empty text and one over 600 code points", async () => {
    await expect(synthesizeEnglishSpeech("  ", "en-GB", service)).rejects.toThrow("英文朗读内容为空或过长");
    await expect(synthesizeEnglishSpeech("😀".repeat(601), "en-GB", service)).rejects.toThrow("英文朗读内容为空或过长");
  });
});

describe("transcribeAudioSegments", { timeout: 30_000 }, () => {
  const fiveSegments = () => fakeAudio(decodedAudio([new Float32Array(140 * 8_000)], 8_000)).facilities;

  it("goes on past failed segments, in order, and reports them", async () => {
    server.clearScripts();
    for (const answer of [
      transcriptionAnswer("一"),
      failingAnswer("status"),
      transcriptionAnswer("三"),
      failingAnswer("wrong-form"),
      transcriptionAnswer("五"),
    ]) {
      server.script(transcriptionPath, answer);
    }
    const result = await transcribeAudioSegments(someFile(), undefined, { service, facilities: fiveSegments() });
    expect(result).toMatchObject({ completedSegments: 3, totalSegments: 5, failedSegments: [2, 4] });
    expect(result.text).toBe("[00:00-00:29] 一\n[00:58-01:27] 三\n[01:56-02:20] 五");
    expect(posted(transcriptionPath).map((request) => JSON.parse(request.body.toString("utf8")).durationMs)).toEqual([
      29_000, 29_000, 29_000, 29_000, 24_000,
    ]);
  });

  it("attempts only the asked segments, ignoring numbers that are not positive integers", async () => {
    const result = await transcribeAudioSegments(someFile(), [4, 0, -2, 2.5, 2], { service, facilities: fiveSegments() });
    expect(result.segments.map((entry) => entry.index)).toEqual([2, 4]);
    expect(result.totalSegments).toBe(2);
    await expect(transcribeAudioSegments(someFile(), [9], { service, facilities: fiveSegments() })).rejects.toThrow("没有可重试的音频片段");
  });
});

describe("knowledge packs", () => {
  const core = packFixture("english-core-v1", JSON.stringify({ entries: ["résumé"] }).padEnd(120, " "));

  it("reads the catalogue into checked manifests and downloads content of the exact length", async () => {
    servePacks(server, [core]);
    const [manifest] = await fetchKnowledgePackCatalog(service);
    expect(manifest).toEqual(core.manifest);
    await expect(downloadKnowledgePackContent(manifest!, service)).resolves.toBe(core.content);
    expect(server.requests.every((request) => request.headers.authorization === undefined)).toBe(true);
    expect(server.requests[0]!.headers.accept).toBe("application/json");
  });

  it.each<[string, unknown, string]>([
    ["a failure status", failingAnswer("status"), "英语知识包目录暂时不可用，请稍后重试"],
    ["a declared length past 64 KiB", { headers: { "content-length": "65537" }, body: ["{}"], truncateTo: 65_537 }, "英语知识包目录响应过大"],
    ["a body past 64 KiB", { body: [JSON.stringify({ version: "1", packs: [], pad: "x".repeat(65_536) })] }, "英语知识包目录响应过大"],
    ["21 packs", { body: [JSON.stringify({ version: "1", packs: Array.from({ length: 21 }, () => core.manifest) })] }, "英语知识包目录格式无效"],
    ["a displayName of 81 characters", { body: [JSON.stringify({ version: "1", packs: [{ ...core.manifest, displayName: "名".repeat(81) }] })] }, "英语知识包目录格式无效"],
    ["an upper-case sha256", { body: [JSON.stringify({ version: "1", packs: [{ ...core.manifest, sha256: "A".repeat(64) }] })] }, "英语知识包校验值无效"],
  ])("refuses a catalogue with %s", async (_case, answer, text) => {
    server.script(catalogPath, answer as ReturnType<typeof failingAnswer>);
    await expect(fetchKnowledgePackCatalog(service)).rejects.toThrow(text);
  });

  const manifest = (overrides: Partial<KnowledgePackManifest>) => ({ ...(core.manifest as unknown as KnowledgePackManifest), ...overrides });

  it.each<[string, Partial<KnowledgePackManifest>, unknown, string]>([
    ["one byte short", {}, { body: [core.content.slice(1)] }, "英语知识包下载不完整"],
    ["one byte long", {}, { body: [`${core.content} `] }, "英语知识包下载不完整"],
    ["whose UTF-16 length alone matches (é is two bytes)", { contentBytes: core.content.length }, { body: [core.content] }, "英语知识包下载不完整"],
    ["a declared length past 5 MiB", {}, { headers: { "content-length": "5242881" }, body: ["{}"], truncateTo: 5_242_881 }, "英语知识包下载内容过大"],
    ["a failure status", {}, failingAnswer("status", undefined, 404), "英语知识包下载失败，请检查网络后重试"],
  ])("refuses content %s", async (_case, overrides, answer, text) => {
    const asked = manifest(overrides);
    server.script(packContentPath(asked.packId, asked.version), answer as ReturnType<typeof failingAnswer>);
    await expect(downloadKnowledgePackContent(asked, service)).rejects.toThrow(text);
  });

  it("sends a pack id with a slash encoded", async () => {
    server.script("/v1/knowledge-packs/a%2Fb/1.0.0/content", { body: [core.content] });
    await expect(downloadKnowledgePackContent(manifest({ packId: "a/b" }), service)).resolves.toBe(core.content);
    expect(server.requests.at(-1)!.path).toBe("/v1/knowledge-packs/a%2Fb/1.0.0/content");
  });
});
