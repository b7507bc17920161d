import { describe, expect, it } from "vitest";
import { recordAuditEvent, recordDenial } from "../../../src/controller/runs/audit";
import { promptConsentOnce } from "../../../src/controller/requests/submission";
import { patchSlice } from "../../../src/store/store";
import { controllerFixture } from "../controllerFixture";

describe("audit events and denials", () => {
  it("sends the event with its scope, ids and time, and ignores its failure", async () => {
    const fixture = controllerFixture({ commands: { record_agent_audit_event: () => Promise.reject("ledger closed") } });
    recordAuditEvent(fixture.context, "conversation-student-local", "conversation_branched", "recorded", "branch-1", ["message-1"]);
    recordAuditEvent(fixture.context, "run-1", "branch_activated", "recorded");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(fixture.calls.map((call) => call.args)).toEqual([
      {
        request: {
          eventId: expect.stringMatching(/^event-/),
          workspaceId: "workspace-local",
          studentId: "student-local",
          runId: "conversation-student-local",
          eventType: "conversation_branched",
          outcome: "recorded",
          relatedId: "branch-1",
          detailIds: ["message-1"],
          occurredAt: expect.stringMatching(/^2026-12-14T/),
        },
      },
      { request: expect.not.objectContaining({ relatedId: expect.anything() }) },
    ]);
  });

  it("waits for a denial to be recorded and swallows its failure; the preview sends nothing", async () => {
    const denial = {
      workspaceId: "workspace-local",
      studentId: "student-local",
      runId: "run-1",
      toolCallId: "call-1",
      toolName: "workspace.read",
      risk: "read" as const,
      reason: "scope_denied" as const,
    };
    const shell = controllerFixture({ commands: { record_tool_denial: () => Promise.reject("busy") } });
    await expect(recordDenial(shell.context, denial)).resolves.toBeUndefined();
    expect(shell.calls[0]?.args).toEqual({ request: { ...denial, occurredAt: expect.any(String) } });

    const preview = controllerFixture({ shell: false });
    await recordDenial(preview.context, denial);
    recordAuditEvent(preview.context, "run-1", "approval_requested", "requested");
    expect(preview.calls).toEqual([]);
  });
});

describe("the consent prompt", () => {
  it("opens by itself once per page in the shell, never in the preview or after consent", () => {
    const fixture = controllerFixture({ consent: false });
    promptConsentOnce(fixture.context);
    expect(fixture.context.store.getState().request.consentDialogOpen).toBe(true);
    patchSlice(fixture.context.store, "request", { consentDialogOpen: false });
    promptConsentOnce(fixture.context);
    expect(fixture.context.store.getState().request.consentDialogOpen).toBe(false);

    for (const options of [{ consent: false, shell: false }, { consent: true }]) {
      const other = controllerFixture(options);
      promptConsentOnce(other.context);
      expect(other.context.store.getState().request.consentDialogOpen).toBe(false);
    }
  });
});
