// The one way the controller sends audit events and tool denials. Audit
// events are never awaited and their failures are ignored; a denial is
// awaited by the harness, which ignores its failure too. Outside the shell
// neither is sent.
import type { ToolDenialAuditRequest } from "../../infrastructure/nativeCommandTypes";
import type { ControllerContext } from "../context";

/** The workspace and student an event belongs to, when not the current ones (an approval of another student). */
export interface AuditScope {
  workspaceId: string;
  studentId: string;
}

export function recordAuditEvent(
  context: ControllerContext,
  runId: string,
  eventType: string,
  outcome: string,
  relatedId?: string,
  detailIds: readonly string[] = [],
  scope?: AuditScope,
): void {
  if (!context.backEnd.shell) return;
  const { workspace } = context.store.getState().product;
  const request = {
    eventId: `event-${context.uuid()}`,
    workspaceId: scope?.workspaceId ?? workspace.id,
    studentId: scope?.studentId ?? workspace.currentStudentId,
    runId,
    eventType,
    outcome,
    ...(relatedId === undefined ? {} : { relatedId }),
    detailIds: [...detailIds],
    occurredAt: new Date(context.now()).toISOString(),
  };
  try {
    context.backEnd.commands.recordAgentAuditEvent(request).catch(() => undefined);
  } catch {
    // A wrapper that throws at once is as ignorable as one that fails later.
  }
}

export type ToolDenial = Omit<ToolDenialAuditRequest, "occurredAt">;

export async function recordDenial(context: ControllerContext, denial: ToolDenial): Promise<void> {
  if (!context.backEnd.shell) return;
  try {
    await context.backEnd.commands.recordToolDenial({ ...denial, occurredAt: new Date(context.now()).toISOString() });
  } catch {
    // The denial stands whether or not it was recorded.
  }
}
