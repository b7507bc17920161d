// A model runtime that plays one scripted stream per run and keeps every
// request it was given, for the auxiliary runs' tests.
import type { ModelRequest, ModelStreamEvent } from "@quorvellin/contracts";
import type { UsageEvent } from "../../src/model/modelAttempt";

/** One run's events, or a function that makes them (and may act, say abort, first). */
export type ScriptedRun = ModelStreamEvent[] | ((request: ModelRequest) => ModelStreamEvent[]);

export function scriptedRuntime(...runs: ScriptedRun[]) {
  const requests: ModelRequest[] = [];
  return {
    requests,
    async *run(request: ModelRequest, _signal: AbortSignal): AsyncGenerator<ModelStreamEvent> {
      requests.push(request);
      const script = runs[requests.length - 1];
      if (script === undefined) throw new Error(`No scripted run ${requests.length}`);
      yield* typeof script === "function" ? script(request) : script;
    },
  };
}

export const say = (text: string): ModelStreamEvent => ({ type: "text_delta", text });
export const done: ModelStreamEvent = { type: "completed" };
export const fail = (message: string, code = "provider_error"): ModelStreamEvent => ({ type: "failed", code, message });
export const toolCall: ModelStreamEvent = { type: "tool_request", toolCallId: "call-1", toolName: "workspace.search", arguments: {} };
export const usage = (
  inputTokens: number,
  outputTokens: number,
  costCny: number | null = null,
  costStatus: UsageEvent["costStatus"] = costCny === null ? "pricing_unverified" : "calculated",
): UsageEvent => ({ type: "usage", inputTokens, outputTokens, costCny, costStatus });

/** A whole answer in one run: its text, then completed. */
export const answer = (text: string, ...extra: ModelStreamEvent[]): ModelStreamEvent[] => [say(text), ...extra, done];
