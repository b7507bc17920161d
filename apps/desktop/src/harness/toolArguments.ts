// Shared first checks of the harness tools and the time they stamp on requests.
import type { ToolCall } from "@quorvellin/harness";

export type ToolArguments = Record<string, unknown>;

/** The call's arguments when they are an object (a list passes only where `allowList`). */
export function objectArguments(call: ToolCall, message: string, allowList = false): ToolArguments {
  const args: unknown = call.arguments;
  if (typeof args !== "object" || args === null || (!allowList && Array.isArray(args))) throw new Error(message);
  return args as ToolArguments;
}

/** UTC with milliseconds and Z. */
export function occurredAt(now: () => number): string {
  return new Date(now()).toISOString();
}

export type Clock = () => number;
export const systemClock: Clock = () => Date.now();
