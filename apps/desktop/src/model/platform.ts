// The managed connection: model calls relayed by the product's AI service
// under a model-access grant obtained anew for every run.
import { modelConnectionSchema, parse, relayRequestSchema, relayTextPartLimit } from "@quorvellin/contracts";
import type { ModelConnection, ModelRequest, RelayContentPart, RelayRequest } from "@quorvellin/contracts";
import { parseModelAccessGrant } from "@quorvellin/model-access";
import { ModelTransportError, OpenAICompatibleAdapter, pageFetch, readTextLimited, userText } from "@quorvellin/models";
import type { ModelHttpFetch, PreparedTransport } from "@quorvellin/models";
import desktopPackage from "../../package.json";
import { fitRelayAttachments } from "./relayFit";

const defaultServiceHost = "ai.quorvellin.app";

function configuredServiceHost(): string {
  const env = import.meta.env as Record<string, string | undefined> | undefined;
  const host = env?.QUORVELLIN_AI_SERVICE_HOST?.trim();
  return host === undefined || host === "" ? defaultServiceHost : host;
}

/** The product's API base, fixed at build time (no path, no trailing slash). */
export const defaultApiBaseUrl = `https://${configuredServiceHost()}`;

export function applicationVersionOf(compiled: string): string {
  const trimmed = compiled.trim();
  return trimmed === "" ? "0.1.0" : trimmed;
}

export const applicationVersion = applicationVersionOf(desktopPackage.version);

const loopbackHosts = new Set(["127.0.0.1", "localhost", "[::1]"]);

/** An https base, or an http base on the loopback; none otherwise. */
export function normalizeApiBaseUrl(text: string | null | undefined): string | undefined {
  const trimmed = text?.trim() ?? "";
  const base = (trimmed === "" ? defaultApiBaseUrl : trimmed).replace(/\/+$/, "");
  if (base.toLowerCase().startsWith("https://")) return base;
  try {
    const parsed = new URL(base);
    return parsed.protocol === "http:" && loopbackHosts.has(parsed.hostname) ? base : undefined;
  } catch {
    return undefined;
  }
}

export function buildPlatformConnection(apiBase: string | null | undefined): ModelConnection {
  const base = normalizeApiBaseUrl(apiBase) ?? defaultApiBaseUrl;
  return parse(modelConnectionSchema, {
    providerId: "platform",
    modelId: "education-auto",
    displayName: "澄栎教育模型",
    connectionLabel: "平台 AI 服务",
    protocol: "openai-compatible",
    endpoint: `${base}/v1/model-access/relay`,
    dataPolicy: {
      destinationLabel: "澄栎流式中转服务与签约模型厂商",
      region: "中国大陆服务区",
      retentionNote: "任务内容仅在模型调用期间流式中转，不写入学生云端档案",
    },
    pricing: { status: "unverified" },
    capabilities: { text: true, image: true, tools: true, structuredOutput: true, streaming: true },
    validationStatus: "experimental",
  });
}

export const platformModelConnection = buildPlatformConnection(defaultApiBaseUrl);

/** A request the relay cannot carry even with its attachments cut; sending it again changes nothing. */
export const relayRequestTooLarge = () =>
  new ModelTransportError("request_too_large", "这次任务附带的资料和说明太长，无法一次发给模型。请减少附件或把问题拆成几次发送。");

/**
 * The relay body: system and user messages, tools and history as they are,
 * the attachments cut where the user's text part would pass its limit.
 */
export function buildRelayRequest(request: ModelRequest, grantId: string): RelayRequest {
  const attachmentFragments = fitRelayAttachments(request);
  if (attachmentFragments === undefined || request.systemInstructions.length > relayTextPartLimit) throw relayRequestTooLarge();
  const text = userText({ ...request, attachmentFragments });
  const userContent: RelayContentPart[] = [
    { type: "text", text },
    ...(request.imageInputs ?? []).map(
      (image): RelayContentPart => ({ type: "image", mediaType: image.mediaType, dataBase64: image.dataBase64 }),
    ),
  ];
  return parse(relayRequestSchema, {
    version: "1",
    grantId,
    runId: request.runId,
    messages: [
      { role: "system", content: [{ type: "text", text: request.systemInstructions }] },
      { role: "user", content: userContent },
    ],
    ...(request.tools === undefined ? {} : { tools: request.tools }),
    ...(request.toolHistory === undefined ? {} : { toolHistory: request.toolHistory }),
  });
}

export interface PlatformProviderOptions {
  apiBaseUrl: string;
  applicationVersion: string;
  onRunFinished?: () => Promise<void>;
  fetch?: ModelHttpFetch;
  now?: () => Date;
}

// Grant answers are small; a larger one is cut off and fails its parse.
const grantAnswerLimitBytes = 64 * 1024;

const serviceUnavailable = () => new ModelTransportError("service_unavailable", "平台 AI 服务尚未配置，请稍后再试");
export const invalidGrant = () => new ModelTransportError("invalid_access_grant", "AI 服务返回了无效授权");

/** Asks the service for a grant for one run; the answer is not yet checked. */
export async function requestGrant(
  base: string,
  options: Pick<PlatformProviderOptions, "applicationVersion" | "now">,
  fetch: ModelHttpFetch,
  runId: string,
  signal: AbortSignal,
): Promise<unknown> {
  const response = await fetch(`${base}/v1/model-access/grants`, {
    method: "POST",
    headers: { "Content-Type": "application/json" },
    body: JSON.stringify({
      version: "1",
      runId,
      applicationVersion: options.applicationVersion,
      requestedAt: (options.now?.() ?? new Date()).toISOString(),
    }),
    signal,
  });
  if (response.status < 200 || response.status > 299) {
    response.body?.cancel().catch(() => undefined);
    throw new ModelTransportError(`http_${response.status}`, `模型服务返回 HTTP ${response.status}`);
  }
  return JSON.parse(await readTextLimited(response, grantAnswerLimitBytes)) as unknown;
}

function sameOrigin(endpoint: string, base: string): boolean {
  try {
    return new URL(endpoint).origin === new URL(base).origin;
  } catch {
    return false;
  }
}

export function createPlatformProvider(options: PlatformProviderOptions): OpenAICompatibleAdapter {
  const fetch = options.fetch ?? pageFetch;
  const prepareTransport = async (request: ModelRequest, signal: AbortSignal): Promise<PreparedTransport> => {
    const base = normalizeApiBaseUrl(options.apiBaseUrl);
    if (base === undefined) throw serviceUnavailable();
    const answer = await requestGrant(base, options, fetch, request.runId, signal);
    const grant = parseModelAccessGrant(answer, options.now?.() ?? new Date());
    if (grant.transport !== "stateless_relay" || grant.runId !== request.runId) throw invalidGrant();
    // The grant's token goes only to the service it came from.
    if (!sameOrigin(grant.endpoint, base)) throw invalidGrant();
    return {
      endpoint: grant.endpoint,
      headers: { Authorization: `Bearer ${grant.bearerToken}`, "Content-Type": "application/json" },
      body: JSON.stringify(buildRelayRequest(request, grant.grantId)),
    };
  };
  return new OpenAICompatibleAdapter({
    providerId: "platform",
    prepareTransport,
    ...(options.onRunFinished === undefined ? {} : { onRunFinished: options.onRunFinished }),
    fetch,
  });
}
