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

/** Where a stream's answer is gathered: its text and the last usage report. */
export interface GatheredAnswer {
  text: string;
  usage: UsageEvent | null | undefined;
}

/**
 * Reads a model stream into `into` as it arrives, so a caller keeps what
 * came before a failure. True when the stream completed, false when it ended
 * without; a "failed" event fails with its message, and a tool request fails
 * with `toolRequested` when that is given (else it is passed over).
 */
export async function gatherModelStream(
  events: AsyncIterable<ModelStreamEvent>,
  into: GatheredAnswer,
  toolRequested?: string,
): Promise<boolean> {
  for await (const event of events) {
    switch (event.type) {
      case "text_delta":
        into.text += event.text;
        break;
      case "usage":
        into.usage = event;
        break;
      case "tool_request":
        if (toolRequested !== undefined) throw new Error(toolRequested);
        break;
      case "failed":
        throw new Error(event.message);
      case "completed":
        return true;
    }
  }
  return false;
}

export async function readModelAttempt(
  runtime: ModelStreamRouter,
  request: ModelRequest,
  signal: AbortSignal,
  texts: AttemptFailureTexts,
): Promise<ModelAttempt> {
  const attempt: ModelAttempt = { text: "", usage: null };
  if (await gatherModelStream(runtime.run(request, signal), attempt, texts.toolRequested)) return attempt;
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
