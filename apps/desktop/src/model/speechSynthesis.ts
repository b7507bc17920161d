// Natural English speech from the AI service, kept in a small in-memory
// cache so a word practised again is not fetched again.
import { bytesOfBase64 } from "../infrastructure/base64Bytes";
import { pageAiService, postToAiService, utf8Text } from "./aiServiceClient";
import type { AiService } from "./aiServiceClient";
import { wavMediaType } from "./audioWav";

export type EnglishLanguage = "en-GB" | "en-US";

const cacheLimit = 64;
const maxAudioBase64 = 12_000_000;
// The largest Base64 audio plus room for the rest of the reply.
const replyLimitBytes = maxAudioBase64 + 64 * 1024;
const invalidReplyText = "语音服务返回了无效结果";
const invalidAudioText = "语音服务返回了无效音频";

/** Insertion-ordered: the first key is the oldest entry. */
const cache = new Map<string, Blob>();

export function clearSpeechCache(): void {
  cache.clear();
}

export function speechCacheSize(): number {
  return cache.size;
}

function decodeWav(audioBase64: string): Blob {
  if (audioBase64 === "" || audioBase64.length > maxAudioBase64 || !/^[A-Za-z0-9+/]+={0,2}$/.test(audioBase64)) {
    throw new Error(invalidAudioText);
  }
  let bytes: Uint8Array;
  try {
    bytes = bytesOfBase64(audioBase64);
  } catch {
    throw new Error(invalidAudioText);
  }
  const ascii = (start: number) => String.fromCharCode(...bytes.subarray(start, start + 4));
  if (bytes.length < 46 || ascii(0) !== "RIFF" || ascii(8) !== "WAVE") throw new Error(invalidAudioText);
  return new Blob([bytes as Uint8Array<ArrayBuffer>], { type: wavMediaType });
}

export async function synthesizeEnglishSpeech(
  text: string,
  language: EnglishLanguage = "en-GB",
  service: AiService = pageAiService(),
): Promise<Blob> {
  const trimmed = text.trim();
  const characterCount = [...trimmed].length;
  if (characterCount === 0 || characterCount > 600) throw new Error("英文朗读内容为空或过长");
  const key = `${language}:${trimmed}`;
  const cached = cache.get(key);
  if (cached !== undefined) return cached;
  const reply = await postToAiService(
    service,
    "/v1/speech/synthesis",
    `speech-synthesis-${service.uuid()}`,
    { text: trimmed, language, voiceStyle: "clear" },
    { replyLimitBytes },
  );
  if (!reply.ok) throw new Error("云端发音暂时不可用");
  if (reply.bytes === null) throw new Error(invalidReplyText);
  const answer = JSON.parse(utf8Text(reply.bytes)) as Record<string, unknown> | null;
  if (
    answer?.version !== "1" ||
    answer.mediaType !== wavMediaType ||
    typeof answer.audioBase64 !== "string" ||
    answer.characterCount !== characterCount
  ) {
    throw new Error(invalidReplyText);
  }
  const wav = decodeWav(answer.audioBase64);
  if (cache.size >= cacheLimit) cache.delete(cache.keys().next().value as string);
  cache.set(key, wav);
  return wav;
}
