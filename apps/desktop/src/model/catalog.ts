// The directly reachable model connections, with their data policies and
// published prices (yuan per million tokens).
import type { ModelConnection, PricingTier } from "@quorvellin/contracts";

export const catalogVerifiedAt = "2026-07-15T00:00:00.000Z";

const qwenEndpoint = "https://dashscope.aliyuncs.com/compatible-mode/v1/chat/completions";
const glmEndpoint = "https://open.bigmodel.cn/api/paas/v4/chat/completions";
const glmCodingEndpoint = "https://open.bigmodel.cn/api/coding/paas/v4/chat/completions";
const qwenPriceSource = "https://help.aliyun.com/zh/model-studio/models";
const glmPriceSource = "https://open.bigmodel.cn/pricing";

const allCapabilities = { text: true, image: true, tools: true, structuredOutput: true, streaming: true };
const textCapabilities = { ...allCapabilities, image: false };
const glmOpenPlatform = { destinationLabel: "智谱开放平台（通用 API）", region: "中国大陆" };

const tier = (
  label: string,
  maxInputTokens: number | undefined,
  maxOutputTokens: number | undefined,
  inputCnyPerMillionTokens: number,
  outputCnyPerMillionTokens: number,
): PricingTier => ({
  label,
  ...(maxInputTokens === undefined ? {} : { maxInputTokens }),
  ...(maxOutputTokens === undefined ? {} : { maxOutputTokens }),
  inputCnyPerMillionTokens,
  outputCnyPerMillionTokens,
});

const tiered = (sourceUrl: string, tiers: PricingTier[]): ModelConnection["pricing"] => ({
  status: "verified_tiered",
  tiers,
  verifiedAt: catalogVerifiedAt,
  sourceUrl,
});

function glmConnection(modelId: string, displayName: string, pricing: ModelConnection["pricing"]): ModelConnection {
  return {
    providerId: "glm",
    modelId,
    displayName,
    connectionLabel: "开放平台按量 API",
    protocol: "openai-compatible",
    endpoint: glmEndpoint,
    dataPolicy: glmOpenPlatform,
    inferencePolicy: { thinking: "enabled" },
    pricing,
    capabilities: textCapabilities,
    validationStatus: "experimental",
  };
}

export const modelCatalog: readonly ModelConnection[] = [
  {
    providerId: "qwen",
    modelId: "qwen-plus",
    displayName: "通义千问 · Qwen Plus",
    connectionLabel: "百炼 API",
    protocol: "openai-compatible",
    endpoint: qwenEndpoint,
    dataPolicy: { destinationLabel: "阿里云百炼", region: "用户配置区域" },
    inferencePolicy: { thinking: "disabled" },
    pricing: tiered(qwenPriceSource, [
      tier("输入不超过 128K（非思考模式）", 128000, undefined, 0.8, 2),
      tier("输入 128K 至 256K（非思考模式）", 256000, undefined, 2.4, 20),
      tier("输入 256K 至 1M（非思考模式）", 1000000, undefined, 4.8, 48),
    ]),
    capabilities: allCapabilities,
    validationStatus: "experimental",
  },
  glmConnection("glm-5.2", "智谱 GLM · 5.2", tiered(glmPriceSource, [tier("官方按量价格", undefined, undefined, 8, 28)])),
  {
    providerId: "glm-coding",
    modelId: "glm-5.2",
    displayName: "智谱 GLM · 5.2",
    connectionLabel: "编程套餐 API",
    protocol: "openai-compatible",
    endpoint: glmCodingEndpoint,
    dataPolicy: { destinationLabel: "智谱 Coding Plan", region: "中国大陆", retentionNote: "套餐通道与使用范围以供应商规则为准" },
    inferencePolicy: { thinking: "enabled" },
    pricing: {
      status: "subscription",
      billingLabel: "Coding Plan 套餐额度",
      verifiedAt: catalogVerifiedAt,
      sourceUrl: glmPriceSource,
    },
    capabilities: textCapabilities,
    validationStatus: "experimental",
  },
  glmConnection(
    "glm-5.1",
    "智谱 GLM · 5.1 旗舰",
    tiered(glmPriceSource, [tier("输入少于 32K", 31999, undefined, 6, 24), tier("输入 32K 及以上", undefined, undefined, 8, 28)]),
  ),
  glmConnection(
    "glm-4.7",
    "智谱 GLM · 4.7 高智能",
    tiered(glmPriceSource, [
      tier("输入少于 32K、输出少于 200 Token", 31999, 199, 2, 8),
      tier("输入少于 32K、输出 200 Token 及以上", 31999, undefined, 3, 14),
      tier("输入 32K 及以上", undefined, undefined, 4, 16),
    ]),
  ),
];
