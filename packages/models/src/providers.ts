// The direct providers: one adapter class, differing in the thinking switch
// and in how an HTTP failure is read.
import type { ModelConnection } from "@quorvellin/contracts";
import type { OpenAICompatibleAdapterOptions } from "./adapter";
import { OpenAICompatibleAdapter } from "./adapter";
import type { ThinkingOptions } from "./chatBody";
import { defaultHttpFailure, glmHttpFailure } from "./failures";

export type ProviderAdapterOptions = Omit<OpenAICompatibleAdapterOptions, "providerId" | "thinkingOptions" | "httpFailure">;

const thinkingOf = (connection: ModelConnection) => connection.inferencePolicy?.thinking ?? "provider_default";

const qwenThinking: ThinkingOptions = (connection) => {
  const thinking = thinkingOf(connection);
  return thinking === "provider_default" ? {} : { enable_thinking: thinking === "enabled" };
};

const glmThinking: ThinkingOptions = (connection) => {
  const thinking = thinkingOf(connection);
  return thinking === "provider_default" ? {} : { thinking: { type: thinking } };
};

export function createQwenAdapter(options: ProviderAdapterOptions): OpenAICompatibleAdapter {
  return new OpenAICompatibleAdapter({
    ...options,
    providerId: "qwen",
    thinkingOptions: qwenThinking,
    httpFailure: defaultHttpFailure,
  });
}

export function createGlmAdapter(options: ProviderAdapterOptions): OpenAICompatibleAdapter {
  return new OpenAICompatibleAdapter({ ...options, providerId: "glm", thinkingOptions: glmThinking, httpFailure: glmHttpFailure });
}

export function createGlmCodingAdapter(options: ProviderAdapterOptions): OpenAICompatibleAdapter {
  return new OpenAICompatibleAdapter({
    ...options,
    providerId: "glm-coding",
    thinkingOptions: glmThinking,
    httpFailure: glmHttpFailure,
  });
}
