// The official learning component a run may prepare, and the same ensure
// before a run whose model cannot call tools.
import { permissionProfileFor, ToolBroker } from "@quorvellin/harness";
import type { DenialHook, PermissionMode } from "@quorvellin/harness";
import type { SupportComponentActionResult } from "../infrastructure/nativeCommandTypes";
import { objectArguments } from "./toolArguments";

export interface SupportComponentGateway {
  ensure(componentId: string): Promise<SupportComponentActionResult>;
}

const componentIdPattern = /^[a-z0-9][a-z0-9-]{1,63}$/;

export function createSupportComponentTools(gateway: SupportComponentGateway): ToolBroker {
  const broker = new ToolBroker();
  broker.register({
    name: "component.ensure-official",
    risk: "write",
    effect: "enabled_skill",
    execute: (call) => {
      const { componentId } = objectArguments(call, "Support component arguments are required", true);
      if (typeof componentId !== "string" || !componentIdPattern.test(componentId)) {
        throw new Error("Invalid official support component id");
      }
      return gateway.ensure(componentId);
    },
  });
  return broker;
}

export interface SupportComponentBeforeRun {
  workspaceId: string;
  studentId: string;
  runId: string;
  componentId: string;
  permissionMode: PermissionMode;
  gateway: SupportComponentGateway;
  signal: AbortSignal;
  onDenied?: DenialHook;
}

/** Runs the ensure through the broker without a token, so only a mode that allows `enabled_skill` lets it through. */
export async function ensureSupportComponentBeforeRun(input: SupportComponentBeforeRun): Promise<SupportComponentActionResult> {
  const result = await createSupportComponentTools(input.gateway).execute(
    {
      workspaceId: input.workspaceId,
      studentId: input.studentId,
      runId: input.runId,
      toolCallId: `${input.runId}-ensure-${input.componentId}`,
      toolName: "component.ensure-official",
      arguments: { componentId: input.componentId },
    },
    {
      workspaceId: input.workspaceId,
      studentId: input.studentId,
      approvedTokens: new Set(),
      permissionProfile: permissionProfileFor(input.permissionMode),
      ...(input.onDenied === undefined ? {} : { onDenied: input.onDenied }),
    },
    input.signal,
  );
  return result.value as SupportComponentActionResult;
}
