// Tool calls arrive in fragments keyed by the provider's index; they are
// assembled here and handed out only once the stream has ended.
import { recordIdSchema } from "@quorvellin/contracts";
import type { ModelStreamEvent } from "@quorvellin/contracts";
import { modelFailures } from "./failures";

interface ToolCallSlot {
  id: string;
  name: string;
  argumentsText: string;
}

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null;
}

// Servers repeat `"id": ""` in later fragments; an empty id names nothing.
function fragmentId(fragment: Record<string, unknown>): string | undefined {
  return typeof fragment.id === "string" && fragment.id !== "" ? fragment.id : undefined;
}

function isIdentifier(value: string): boolean {
  const parsed = recordIdSchema.safeParse(value);
  return parsed.success && parsed.data === value;
}

export class ToolCallAssembly {
  private readonly slots = new Map<number | string, ToolCallSlot>();

  merge(fragments: readonly unknown[]): void {
    for (const raw of fragments) {
      const fragment = isObject(raw) ? raw : {};
      const key = typeof fragment.index === "number" ? fragment.index : this.slots.size;
      let slot = this.slots.get(key);
      if (slot === undefined) {
        slot = { id: `tool-${key}`, name: "", argumentsText: "" };
        this.slots.set(key, slot);
      }
      const id = fragmentId(fragment);
      if (id !== undefined) slot.id = id;
      const call = isObject(fragment.function) ? fragment.function : {};
      if (typeof call.name === "string") slot.name += call.name;
      if (typeof call.arguments === "string") slot.argumentsText += call.arguments;
    }
  }

  /** The tool requests in creation order; a bad slot ends the list with one failure. */
  *requests(): Generator<ModelStreamEvent> {
    for (const slot of this.slots.values()) {
      let parsed: unknown;
      try {
        parsed = JSON.parse(slot.argumentsText === "" ? "{}" : slot.argumentsText);
      } catch {
        yield { type: "failed", ...modelFailures.invalidToolArguments };
        return;
      }
      if (!isObject(parsed) || !isIdentifier(slot.name) || !isIdentifier(slot.id)) {
        yield { type: "failed", ...modelFailures.invalidToolCall };
        return;
      }
      yield { type: "tool_request", toolCallId: slot.id, toolName: slot.name, arguments: parsed as Record<string, unknown> };
    }
  }
}
