// The model confirms, disputes, excludes, corrects or deletes one cited
// learning observation. Deletion is permanent and always needs an approval.
import { ToolBroker } from "@quorvellin/harness";
import type { ToolCall } from "@quorvellin/harness";
import { objectArguments, occurredAt, systemClock } from "./toolArguments";
import type { Clock } from "./toolArguments";

export type MemoryAction = "confirm" | "dispute" | "exclude" | "correct";

export interface MemoryUpdateRequest extends ToolCall {
  observationId: string;
  action: MemoryAction;
  replacementStatement?: string;
  occurredAt: string;
}
export interface MemoryDeleteRequest extends ToolCall {
  observationId: string;
  occurredAt: string;
}
export interface MemoryMutationResult {
  observationId: string;
  action: MemoryAction | "delete";
  state: "active" | "excluded" | "disputed" | "deleted";
}

export interface MemoryGateway {
  update(request: MemoryUpdateRequest): Promise<MemoryMutationResult>;
  delete(request: MemoryDeleteRequest): Promise<MemoryMutationResult>;
}

const actions: readonly string[] = ["confirm", "dispute", "exclude", "correct"];
const observationIdPattern = /^[A-Za-z0-9_-]{1,160}$/;

function observationId(value: unknown): string {
  if (typeof value !== "string" || !observationIdPattern.test(value)) throw new Error("Memory observation id is invalid");
  return value;
}

export function createMemoryTools(gateway: MemoryGateway, now: Clock = systemClock): ToolBroker {
  const broker = new ToolBroker();
  broker.register({
    name: "memory.update",
    risk: "write",
    effect: "reversible_workspace_write",
    execute: (call) => {
      const args = objectArguments(call, "Memory mutation arguments are required");
      if (typeof args.action !== "string" || !actions.includes(args.action)) throw new Error("Memory update action is invalid");
      const action = args.action as MemoryAction;
      const statement = typeof args.replacementStatement === "string" ? args.replacementStatement.trim() : "";
      if (action === "correct" && (statement === "" || statement.length > 2000)) {
        throw new Error("Memory correction requires a replacement statement");
      }
      const id = observationId(args.observationId);
      return gateway.update({
        ...call,
        observationId: id,
        action,
        ...(statement === "" ? {} : { replacementStatement: statement }),
        occurredAt: occurredAt(now),
      });
    },
  });
  broker.register({
    name: "memory.delete",
    risk: "external",
    effect: "permanent_delete",
    execute: (call) => {
      const args = objectArguments(call, "Memory mutation arguments are required");
      return gateway.delete({ ...call, observationId: observationId(args.observationId), occurredAt: occurredAt(now) });
    },
  });
  return broker;
}
