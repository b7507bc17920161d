// The one place the harness talks to a model provider: an OpenAI-compatible
// chat completion, streamed back as model stream events. Every run that
// starts ends with exactly one `completed` or one `failed`.
import { modelRequestSchema } from "@quorvellin/contracts";
import type { ModelConnection, ModelRequest, ModelStreamEvent } from "@quorvellin/contracts";
import type { ThinkingOptions } from "./chatBody";
import { chatCompletionsBody, noThinkingOptions } from "./chatBody";
import type { HttpFailureReading, ModelFailure } from "./failures";
import { defaultHttpFailure, ModelTransportError, modelFailures } from "./failures";
import type { ModelHttpFetch, ModelHttpResponse } from "./http";
import { isAbortError, pageFetch } from "./http";
import { computeCostCny } from "./pricing";
import { OversizedEventError, serverSentEventData } from "./serverSentEvents";
import { ToolCallAssembly } from "./toolCalls";

export interface PreparedTransport {
  endpoint: string;
  headers: Record<string, string>;
  body: string;
}

export interface OpenAICompatibleAdapterOptions {
  providerId: string;
  getApiKey?: () => Promise<string | null | undefined>;
  prepareTransport?: (request: ModelRequest, signal: AbortSignal) => Promise<PreparedTransport>;
  onRunFinished?: () => Promise<void>;
  thinkingOptions?: ThinkingOptions;
  httpFailure?: HttpFailureReading;
  fetch?: ModelHttpFetch;
}

/** What the router dispatches to. */
export interface ModelAdapter {
  readonly providerId: string;
  supports(connection: ModelConnection): boolean;
  run(request: unknown, signal: AbortSignal): AsyncGenerator<ModelStreamEvent>;
}

const failed = (failure: ModelFailure): ModelStreamEvent => ({ type: "failed", code: failure.code, message: failure.message });

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

/** A usage count: absent is 0; anything but a whole number ≥ 0 is none. */
function tokenCount(value: unknown): number | undefined {
  if (value === undefined || value === null) return 0;
  const count = Number(value);
  return Number.isSafeInteger(count) && count >= 0 ? count : undefined;
}

export class OpenAICompatibleAdapter implements ModelAdapter {
  readonly providerId: string;
  private readonly options: OpenAICompatibleAdapterOptions;

  constructor(options: OpenAICompatibleAdapterOptions) {
    if (options.getApiKey === undefined && options.prepareTransport === undefined) {
      throw new Error("OpenAI-compatible adapter requires credentials or a prepared transport");
    }
    this.providerId = options.providerId;
    this.options = options;
  }

  supports(connection: ModelConnection): boolean {
    return connection.providerId === this.providerId && connection.protocol === "openai-compatible";
  }

  async *run(request: unknown, signal: AbortSignal): AsyncGenerator<ModelStreamEvent> {
    const parsed = modelRequestSchema.safeParse(request);
    if (!parsed.success) {
      yield failed(modelFailures.invalidRequest);
      return;
    }
    if (!this.supports(parsed.data.model)) {
      yield failed(modelFailures.unsupportedModel);
      return;
    }
    let body: ReadableStreamDefaultReader<Uint8Array> | undefined;
    try {
      const transport = await this.transport(parsed.data, signal);
      if (transport === undefined) {
        yield failed(modelFailures.missingCredential);
        return;
      }
      const fetch = this.options.fetch ?? pageFetch;
      const response: ModelHttpResponse = await fetch(transport.endpoint, {
        method: "POST",
        headers: transport.headers,
        body: transport.body,
        signal,
      });
      if (response.status < 200 || response.status > 299) {
        const failure = await (this.options.httpFailure ?? defaultHttpFailure)(response);
        // An unread answer would hold its transfer open.
        response.body?.cancel().catch(() => undefined);
        yield failed(failure);
        return;
      }
      if (response.body === null) {
        yield failed(modelFailures.emptyStream);
        return;
      }
      body = response.body.getReader();
      const reading = serverSentEventData(body);
      const toolCalls = new ToolCallAssembly();
      const events: ModelStreamEvent[] = [];
      for await (const dataTexts of reading) {
        for (const data of dataTexts) {
          events.length = 0;
          this.eventsOf(data, parsed.data, toolCalls, events);
          for (const event of events) {
            yield event;
            if (event.type === "failed") return;
          }
        }
      }
      body = undefined;
      for (const event of toolCalls.requests()) {
        yield event;
        if (event.type === "failed") return;
      }
      yield { type: "completed" };
    } catch (error) {
      yield failed(this.failureOf(error, signal));
    } finally {
      // A run that ends before its body releases the transfer at once.
      body?.cancel().catch(() => undefined);
      if (this.options.onRunFinished !== undefined) {
        try {
          await this.options.onRunFinished();
        } catch {
          // Reporting only; it never changes the run.
        }
      }
    }
  }

  private async transport(request: ModelRequest, signal: AbortSignal): Promise<PreparedTransport | undefined> {
    if (this.options.prepareTransport !== undefined) return this.options.prepareTransport(request, signal);
    const key = await this.options.getApiKey?.();
    if (key === undefined || key === null || key === "") return undefined;
    return {
      endpoint: request.model.endpoint,
      headers: { Authorization: `Bearer ${key}`, "Content-Type": "application/json" },
      body: chatCompletionsBody(request, this.options.thinkingOptions ?? noThinkingOptions),
    };
  }

  // The events of one data text, appended to `out`; a failure is the last one.
  private eventsOf(data: string, request: ModelRequest, toolCalls: ToolCallAssembly, out: ModelStreamEvent[]): void {
    if (data === "" || data === "[DONE]") return;
    let chunk: unknown;
    try {
      chunk = JSON.parse(data);
    } catch {
      out.push(failed(modelFailures.invalidProviderPayload));
      return;
    }
    if (!isObject(chunk)) return;
    if (Array.isArray(chunk.choices)) {
      for (const choice of chunk.choices) {
        if (!isObject(choice) || !isObject(choice.delta)) continue;
        const { content, tool_calls: fragments } = choice.delta;
        if (typeof content === "string" && content !== "") out.push({ type: "text_delta", text: content });
        if (Array.isArray(fragments)) toolCalls.merge(fragments);
      }
    }
    if (isObject(chunk.usage)) {
      const inputTokens = tokenCount(chunk.usage.prompt_tokens);
      const outputTokens = tokenCount(chunk.usage.completion_tokens);
      if (inputTokens === undefined || outputTokens === undefined) {
        out.push(failed(modelFailures.invalidProviderPayload));
        return;
      }
      const costCny = computeCostCny(request.model, inputTokens, outputTokens);
      out.push({
        type: "usage",
        inputTokens,
        outputTokens,
        costCny,
        costStatus: costCny === null ? "pricing_unverified" : "calculated",
      });
      if (costCny !== null && costCny > request.maxCostCny) out.push(failed(modelFailures.costLimitExceeded));
    }
  }

  private failureOf(error: unknown, signal: AbortSignal): ModelFailure {
    if (signal.aborted || isAbortError(error)) return modelFailures.cancelled;
    if (error instanceof ModelTransportError) return { code: error.code, message: error.message };
    if (error instanceof OversizedEventError) {
      return modelFailures.invalidProviderPayload;
    }
    return modelFailures.transportError;
  }
}
