// One WAV of at most about 30 seconds turned into text by the AI service.
import { base64OfBytes } from "../infrastructure/base64Bytes";
import { pageAiService, postToAiService, timeLimit, utf8Text } from "./aiServiceClient";
import type { AiService } from "./aiServiceClient";
import { wavMediaType } from "./audioWav";

const maxWavBytes = 8 * 1024 * 1024;
const replyLimitBytes = 256 * 1024;
/** A request without answer would leave the microphone blocked for ever. */
export const transcriptionTimeoutMs = 120_000;
const failedText = "语音转写暂时失败，请保留原文字并稍后重试";
const noTextText = "语音服务没有返回可用文字";

export interface TranscriptionOptions {
  service?: AiService;
  timers?: Pick<typeof globalThis, "setTimeout" | "clearTimeout">;
}

export async function transcribeAudio(
  wav: Blob,
  durationMs: number,
  options: TranscriptionOptions = {},
): Promise<{ text: string; durationMs: number }> {
  if (wav.type !== wavMediaType || wav.size < 46 || wav.size > maxWavBytes) throw new Error("录音文件无效或过大");
  if (!Number.isInteger(durationMs) || durationMs < 250 || durationMs > 30_500) throw new Error("录音时长必须在 30 秒以内");
  const service = options.service ?? pageAiService();
  const timers = options.timers ?? globalThis;
  const audioBase64 = base64OfBytes(new Uint8Array(await wav.arrayBuffer()));
  const limit = timeLimit(transcriptionTimeoutMs, timers);
  try {
    const reply = await postToAiService(
      service,
      "/v1/speech/transcriptions",
      `speech-${service.uuid()}`,
      { durationMs, mediaType: wavMediaType, audioBase64 },
      { signal: limit.signal, replyLimitBytes },
    );
    if (!reply.ok) throw new Error(failedText);
    if (reply.bytes === null) throw new Error(noTextText);
    const answer = JSON.parse(utf8Text(reply.bytes)) as { version?: unknown; text?: unknown } | null;
    const text = typeof answer?.text === "string" ? answer.text.trim() : "";
    if (answer?.version !== "1" || text === "") throw new Error(noTextText);
    return { text, durationMs };
  } catch (error) {
    if (limit.timedOut()) throw new Error(failedText, { cause: error });
    throw error;
  } finally {
    limit.clear();
  }
}
