// One attempt of an auxiliary model run (format repair, independent review):
// no tools, the whole answer buffered, the last usage report kept. A stream
// that fails ends the whole run: only an answer that arrived may be retried.
import { cutUtf16 } from "@quorvellin/domain";
import type { ModelRequest, ModelStreamEvent } from "@quorvellin/contracts";
import type { ModelStreamRouter } from "@quorvellin/harness";

export type UsageEvent = Extract<ModelStreamEvent, { type: "usage" }>;

/** Fails when the text does not satisfy the skill's output contract. */
export type OutputValidator = (text: string) => unknown;

/** A request sent without tools; the primary's model, attachments and cost cap stay. */
export function withoutTools(request: ModelRequest): Omit<ModelRequest, "tools" | "toolHistory"> {
  const { tools: _tools, toolHistory: _toolHistory, ...rest } = request;
  return rest;
}

export interface ModelAttempt {
  text: string;
  usage: UsageEvent | null;
}

export interface AttemptFailureTexts {
  toolRequested: string;
  incomplete: string;
}

export async function readModelAttempt(
  runtime: ModelStreamRouter,
  request: ModelRequest,
  signal: AbortSignal,
  texts: AttemptFailureTexts,
): Promise<ModelAttempt> {
  let text = "";
  let usage: UsageEvent | null = null;
  for await (const event of runtime.run(request, signal)) {
    switch (event.type) {
      case "text_delta":
        text += event.text;
        break;
      case "usage":
        usage = event;
        break;
      case "tool_request":
        throw new Error(texts.toolRequested);
      case "failed":
        throw new Error(event.message);
      case "completed":
        return { text, usage };
    }
  }
  throw new Error(texts.incomplete);
}

/**
 * The usage total over attempts. A cost stays only while every attempt's cost
 * was calculated; one unknown cost makes the whole total unknown.
 */
export function addAttemptUsage(total: UsageEvent | null, usage: UsageEvent | null): UsageEvent | null {
  if (usage === null) return total;
  if (total === null) return usage;
  const [left, right] = [total.costCny, usage.costCny];
  const bothCalculated = total.costStatus === "calculated" && usage.costStatus === "calculated";
  const costCny = bothCalculated && left !== null && right !== null ? left + right : null;
  return {
    type: "usage",
    inputTokens: total.inputTokens + usage.inputTokens,
    outputTokens: total.outputTokens + usage.outputTokens,
    costCny,
    costStatus: costCny === null ? "pricing_unverified" : "calculated",
  };
}

/** A failure's message cut for a retry prompt, or the fallback when it has none. */
export function retryReason(failure: unknown, fallback: string): string {
  const message = failure instanceof Error ? failure.message : typeof failure === "string" ? failure : "";
  return message === "" ? fallback : cutUtf16(message, 1500);
}

/** The id a second attempt sends: the first run's id cut to 119 characters, then the suffix. */
export function secondAttemptRunId(runId: string, suffix: string): string {
  return `${runId.slice(0, 119)}${suffix}`;
}

export interface AcceptedAttempt<T> {
  value: T;
  usage: UsageEvent | null;
  attempts: 1 | 2;
}

/**
 * Runs the first request; when its answer is refused by `accept` and the run
 * was not aborted, runs the retry request built from that answer and failure.
 * A failed stream ends at once; a second refusal is the run's failure.
 */
export async function runWithOneRetry<T>(
  first: ModelRequest,
  runtime: ModelStreamRouter,
  signal: AbortSignal,
  texts: AttemptFailureTexts,
  accept: (text: string) => T,
  retryRequest: (text: string, failure: unknown) => ModelRequest,
): Promise<AcceptedAttempt<T>> {
  const answer = await readModelAttempt(runtime, first, signal, texts);
  try {
    return { value: accept(answer.text), usage: answer.usage, attempts: 1 };
  } catch (failure) {
    if (signal.aborted) throw failure;
    const retried = await readModelAttempt(runtime, retryRequest(answer.text, failure), signal, texts);
    const usage = addAttemptUsage(answer.usage, retried.usage);
    return { value: accept(retried.text), usage, attempts: 2 };
  }
}
