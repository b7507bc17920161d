// Failure codes and the family-facing texts of a model run.
import type { ModelHttpResponse } from "./http";
import { readTextLimited } from "./http";

export interface ModelFailure {
  code: string;
  message: string;
}

export const modelFailures = {
  invalidRequest: { code: "invalid_request", message: "模型请求不符合产品合同" },
  unsupportedModel: { code: "unsupported_model", message: "当前适配器不支持所选模型" },
  missingCredential: { code: "missing_credential", message: "尚未配置该模型服务的 API 密钥" },
  emptyStream: { code: "empty_stream", message: "模型服务未返回流式内容" },
  invalidProviderPayload: { code: "invalid_provider_payload", message: "模型服务返回了无法解析的流式数据" },
  costLimitExceeded: { code: "cost_limit_exceeded", message: "本次模型费用超过任务预算上限" },
  invalidToolArguments: { code: "invalid_tool_arguments", message: "模型返回的工具参数不是有效JSON" },
  invalidToolCall: { code: "invalid_tool_call", message: "模型返回的工具调用不完整" },
  cancelled: { code: "cancelled", message: "模型任务已取消" },
  transportError: { code: "transport_error", message: "模型网络请求失败" },
} as const satisfies Record<string, ModelFailure>;

/** An error that carries a machine-readable code beside its message. */
export class CodedError extends Error {
  readonly code: string;
  constructor(name: string, code: string, message: string) {
    super(message);
    this.name = name;
    this.code = code;
  }
}

/** Thrown by a transport to end a run with its own code and message. */
export class ModelTransportError extends CodedError {
  constructor(code: string, message: string) {
    super("ModelTransportError", code, message);
  }
}

export type HttpFailureReading = (response: ModelHttpResponse) => Promise<ModelFailure>;

/** "http_" + status; the body is not read. */
export const defaultHttpFailure: HttpFailureReading = async (response) => ({
  code: `http_${response.status}`,
  message: `模型服务返回 HTTP ${response.status}`,
});

const glmRateLimitTexts: Readonly<Record<string, string>> = {
  "1113": "账户欠费、余额不足，或当前密钥与所选 API 端点不匹配；请核对连接类型与套餐状态",
  "1302": "当前账户请求过于频繁或模型并发额度已满",
  "1305": "模型服务当前过载，请稍后再试",
  "1308": "已达到当前时段使用上限，请检查智谱控制台的重置时间",
  "1309": "GLM Coding Plan 套餐已到期",
  "1310": "已达到每周或每月使用上限",
  "1311": "当前订阅套餐未开放所选模型权限",
  "1313": "账户请求频率受到公平使用策略限制",
  "1314": "企业套餐已失效，请联系企业管理员",
  "1315": "该 API 密钥与当前连接地址不匹配；请重新验证连接，让产品识别可用的官方端点",
  "1316": "已达到 5 小时用量上限，且余额不足以按量付费",
  "1317": "已达到 7 天用量上限，且余额不足以按量付费",
  "1318": "已达到 5 小时及子账号月度用量上限",
  "1319": "已达到 7 天及子账号月度用量上限",
  "1320": "已达到 5 小时及企业月度用量上限",
  "1321": "已达到 7 天及企业月度用量上限",
};

// Only the provider's code is kept from the body; the rest is never echoed.
const glmBodyLimitBytes = 64 * 1024;

function providerCode(body: unknown): string | undefined {
  if (typeof body !== "object" || body === null) return undefined;
  const error = (body as { error?: unknown }).error;
  const nested = typeof error === "object" && error !== null ? (error as { code?: unknown }).code : undefined;
  for (const code of [nested, (body as { code?: unknown }).code]) {
    if (typeof code === "string" || typeof code === "number") return String(code);
  }
  return undefined;
}

/** GLM explains a 429 by a code in its body; every other status reads as the default. */
export const glmHttpFailure: HttpFailureReading = async (response) => {
  const fallback = await defaultHttpFailure(response);
  if (response.status !== 429) return fallback;
  let body: unknown;
  try {
    body = JSON.parse(await readTextLimited(response, glmBodyLimitBytes));
  } catch {
    return fallback;
  }
  const code = providerCode(body);
  const text = code === undefined ? undefined : glmRateLimitTexts[code];
  if (code === undefined || text === undefined) return fallback;
  return {
    code: code === "1302" || code === "1305" ? "http_429" : `provider_${code}`,
    message: `模型服务返回 HTTP 429：${text}（智谱错误码 ${code}）`,
  };
};
