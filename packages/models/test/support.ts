// A request and a connection on the in-process fake provider, and a reader
// that collects a run's events.
import type { ModelConnection, ModelRequest, ModelStreamEvent } from "@quorvellin/contracts";
import { startFakeServer } from "../../../tools/fakes/fakeServer";
import type { FakeServer } from "../../../tools/fakes/fakeServer";

export const chatPath = "/v1/chat/completions";

export function connection(endpoint: string, overrides: Partial<ModelConnection> = {}): ModelConnection {
  return {
    providerId: "qwen",
    modelId: "qwen-plus",
    displayName: "通义千问 · Qwen Plus",
    connectionLabel: "百炼 API",
    protocol: "openai-compatible",
    endpoint,
    dataPolicy: { destinationLabel: "阿里云百炼", region: "用户配置区域" },
    inferencePolicy: { thinking: "disabled" },
    pricing: {
      status: "verified",
      inputCnyPerMillionTokens: 1,
      outputCnyPerMillionTokens: 2,
      verifiedAt: "2026-07-15T00:00:00.000Z",
    },
    capabilities: { text: true, image: true, tools: true, structuredOutput: true, streaming: true },
    validationStatus: "experimental",
    ...overrides,
  };
}

export function request(model: ModelConnection, overrides: Partial<ModelRequest> = {}): ModelRequest {
  return { runId: "run-1", model, systemInstructions: "系统", userContent: "问题", maxCostCny: 0.2, ...overrides };
}

export async function collect(events: AsyncIterable<ModelStreamEvent>): Promise<ModelStreamEvent[]> {
  const seen: ModelStreamEvent[] = [];
  for await (const event of events) seen.push(event);
  return seen;
}

export async function withProvider(): Promise<{ server: FakeServer; endpoint: string }> {
  const server = await startFakeServer();
  return { server, endpoint: `${server.origin}${chatPath}` };
}
