// One picture from the AI service's image endpoint, within a time limit
// and stoppable by the caller; only a reply of exactly the agreed form counts.
import { imageGenerationResponseSchema } from "@quorvellin/contracts";
import type { ImageGenerationResponse } from "@quorvellin/contracts";
import { pageAiService, parseJsonBytes, postToAiService, timeLimit } from "./aiServiceClient";
import type { AiService } from "./aiServiceClient";

export type AspectRatio = "1:1" | "4:3" | "3:4" | "16:9" | "9:16";
export const aspectRatios: readonly AspectRatio[] = ["1:1", "4:3", "3:4", "16:9", "9:16"];

// The largest Base64 picture plus room for the rest of the reply.
const replyLimitBytes = 28_000_000 + 64 * 1024;
const invalidReplyText = "图片服务返回了无法验证的结果";

/**
 * The checked reply; inside the shell also the handle under which the back end
 * kept it, so that the save need not send the picture back.
 */
export type GeneratedImageReply = ImageGenerationResponse & { keptReply?: string };

export interface GenerateImageOptions {
  signal?: AbortSignal;
  timeoutMs?: number;
  service?: AiService;
  timers?: Pick<typeof globalThis, "setTimeout" | "clearTimeout">;
}

export function clampImageTimeout(timeoutMs: number | undefined): number {
  if (timeoutMs === undefined || !Number.isFinite(timeoutMs)) return 90_000;
  return Math.min(180_000, Math.max(10_000, timeoutMs));
}

function readReply(bytes: Uint8Array | null, keptReply: string | undefined): GeneratedImageReply {
  if (bytes === null) throw new Error(invalidReplyText);
  const checked = imageGenerationResponseSchema.safeParse(parseJsonBytes(bytes));
  if (!checked.success) throw new Error(invalidReplyText);
  return keptReply === undefined ? checked.data : { ...checked.data, keptReply };
}

export async function generateImage(
  description: string,
  aspectRatio: AspectRatio = "1:1",
  runId?: string,
  options: GenerateImageOptions = {},
): Promise<GeneratedImageReply> {
  const prompt = description.trim();
  if (prompt.length < 3 || prompt.length > 5_000) throw new Error("图片描述需要在 3 至 5000 个字以内");
  const service = options.service ?? pageAiService();
  const timers = options.timers ?? globalThis;
  const limitMs = clampImageTimeout(options.timeoutMs);
  const callerSignal = options.signal;
  const limit = timeLimit(limitMs, timers, callerSignal);
  try {
    const reply = await postToAiService(
      service,
      "/v1/image-generation",
      runId ?? `image-${service.uuid()}`,
      { prompt, aspectRatio },
      { signal: limit.signal, replyLimitBytes, keepReply: true },
    );
    if (!reply.ok) {
      throw new Error(reply.status === 404 ? "图片生成服务正在准备中，请更新到最新版本后再试" : "图片暂时没有生成成功，本次描述已经保留，可以稍后重试");
    }
    return readReply(reply.bytes, reply.keptReply);
  } catch (error) {
    if (limit.timedOut()) throw new Error("图片生成等待时间过长，已安全停止；本次描述已保留，可以直接重试", { cause: error });
    if (callerSignal?.aborted) throw new Error("图片生成已停止，本次描述仍然保留", { cause: error });
    throw error;
  } finally {
    limit.clear();
  }
}
