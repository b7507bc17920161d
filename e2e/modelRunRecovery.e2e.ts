// A resume payload built by the front end goes through the real back end: it
// is stored with a main run, the run is cut off by the end of the process,
// and after the restart the recovery summary hands back the same text.
import { afterAll, describe, expect, it } from "vitest";
import type { SkillPlan } from "@quorvellin/contracts";
import { createInitialLocalState } from "@quorvellin/domain";
import type { RecoverableModelRun } from "../apps/desktop/src/infrastructure/nativeCommandTypes";
import { buildResumePayload, decideResume, parseResumePayload } from "../apps/desktop/src/rules/runs/modelRunRecovery";
import { createProfile, startHost } from "./support/headlessHost";

const scope = { workspaceId: "workspace-local", studentId: "student-local" };
const startedAt = "2026-07-14T08:00:00.000Z";

function plan(runId: string, extra: Partial<SkillPlan>): SkillPlan {
  return {
    version: "1",
    runId,
    skillId: "immediate-learning",
    scope,
    systemInstructions: "请根据资料讲解。",
    userContent: "讲一下第12题的单调性",
    outputContractName: "immediate-learning-output-v1",
    allowedTools: [],
    proposedDestination: "90_生成产物/即时讲解",
    sourceEvidence: [
      { id: "evidence-exam", displayName: "数学试卷", kind: "document", immutable: true, contentRef: "content-exam" },
      { id: "evidence-photo", displayName: "错题照片", kind: "image", immutable: true, contentRef: "content-photo" },
    ],
    safetyNotices: [],
    ...extra,
  } as SkillPlan;
}

const startRequest = (runId: string, resumePayloadJson: string) => ({
  request: { runId, ...scope, skillId: "immediate-learning", providerId: "platform", modelId: "qwen-plus", attempt: 1, startedAt, resumePayloadJson },
});

describe("resume payloads in the model-run ledger", () => {
  const profile = createProfile("recovery");
  afterAll(() => profile.remove());

  it("come back unchanged after a restart and read as the plan that was running", async () => {
    // A short question with a photo, and long Chinese material whose payload
    // would pass the stored limit if the fragments were kept.
    const photoPlan = plan("run-photo", {
      evidenceFragments: [{ sourceId: "evidence-exam", content: "第12题：判断 f(x)=x²-2x 在 [1,+∞) 上的单调性。" }],
      imageInputs: [{ sourceId: "evidence-photo", mediaType: "image/png", dataBase64: "iVBORw0KGgo=" }],
    });
    const longPlan = plan("run-long", {
      systemInstructions: "讲".repeat(100_000),
      evidenceFragments: [{ sourceId: "evidence-exam", content: "函数单调".repeat(64_000) }],
    });
    const photoPayload = buildResumePayload("task-photo", photoPlan);
    const longPayload = buildResumePayload("task-long", longPlan);
    const keptPayload = JSON.stringify({ version: "2", taskId: "task-long", plan: longPlan, attachmentRequirements: [] });

    let host = await startHost(profile);
    try {
      expect(await host.command("persist_product_state", { snapshot: createInitialLocalState(startedAt), persistedAt: startedAt })).toEqual({ ok: null });
      expect(await host.command("start_model_run", startRequest("run-photo", photoPayload))).toEqual({ ok: null });
      expect(await host.command("start_model_run", startRequest("run-long", longPayload))).toEqual({ ok: null });
      // What the payload would have been with its fragments kept.
      expect(await host.command("start_model_run", startRequest("run-kept", keptPayload))).toEqual({
        error: "model run resume payload is too large",
      });
    } finally {
      await host.stop();
    }

    host = await startHost(profile);
    try {
      const summary = (await host.command("recovery_summary")).ok as { interruptedRuns: number; recoverableRuns: RecoverableModelRun[] };
      expect(summary.interruptedRuns).toBe(2);
      const byId = new Map(summary.recoverableRuns.map((run) => [run.runId, run]));
      expect(byId.get("run-photo")).toMatchObject({ ...scope, skillId: "immediate-learning", attempt: 1, resumePayloadJson: photoPayload });
      expect(byId.get("run-long")?.resumePayloadJson).toBe(longPayload);

      const photo = parseResumePayload(byId.get("run-photo")!.resumePayloadJson);
      expect(photo.taskId).toBe("task-photo");
      expect(photo.plan.evidenceFragments).toEqual(photoPlan.evidenceFragments);
      expect(photo.plan.imageInputs).toBeUndefined();
      expect(photo.attachmentRequirements.map((requirement) => requirement.displayName)).toEqual(["错题照片"]);

      const long = parseResumePayload(byId.get("run-long")!.resumePayloadJson);
      expect(long.plan.evidenceFragments).toBeUndefined();
      expect(long.plan.systemInstructions).toBe(longPlan.systemInstructions);
      expect(long.attachmentRequirements.map((requirement) => requirement.displayName)).toEqual(["数学试卷"]);

      const task = { id: "task-long", ...scope, title: "函数单调性" };
      expect(decideResume(byId.get("run-long")!, [task], [])).toMatchObject({
        kind: "reattach",
        notice: "已恢复原问题。请重新附加“数学试卷”，然后发送；原文件不会被修改。",
      });
    } finally {
      await host.stop();
    }
  });
});
