// Specialist consultation before the main run: each advisor gives read-only
// advice under its own ledger row; the advice that came back joins the plan.
// A failed advisor is passed over, a stop ends the whole execution.
import { expertProfileList } from "@quorvellin/skills";
import type { ExpertProfile } from "@quorvellin/skills";
import { routeExperts } from "../../rules/experts/expertOrchestration";
import { withActivityDetail, advanceRunActivity } from "../../rules/runs/runActivity";
import { consultationRunId, consultSpecialist, mergeSpecialistAdvice } from "../../rules/experts/specialistCollaboration";
import type { SpecialistAdvice } from "../../rules/experts/specialistCollaboration";
import { patchSlice } from "../../store/store";
import { recordAuditEvent } from "../runs/audit";
import type { ControllerContext } from "../context";
import { isoNow } from "./exchange";
import { addExecutionUsage, finishLedgerRun, finishLedgerRunQuietly, startLedgerRun } from "../runs/runLedger";
import type { RunExecution } from "../runs/runLedger";

export const consultationTexts = {
  asking: (names: string) => `正在请 ${names} 独立给出只读建议。`,
  answered: (names: string) => `已收到 ${names} 的建议，由主专家综合判断后继续。`,
  noneAnswered: "专家会诊暂未返回可用建议，已由主专家继续处理。",
} as const;

/** The advisors of the run: the routing made at submission, or one made now. */
function advisorsOf(context: ControllerContext, execution: RunExecution): ExpertProfile[] {
  const { request, composer } = context.store.getState();
  const { plan } = execution;
  const route =
    request.preparedRun.expertRoute ??
    routeExperts(
      plan.userContent,
      plan.sourceEvidence.map((source) => source.displayName),
      expertProfileList,
      composer.activeExpertId,
      plan.taskContextKind === "student-education",
    );
  return route.advisorExpertIds.flatMap((id) => expertProfileList.find((expert) => expert.id === id) ?? []);
}

function setModelDetail(context: ControllerContext, detail: string): void {
  const { runActivities } = context.store.getState().request;
  const advanced = advanceRunActivity(runActivities, "model", isoNow(context));
  patchSlice(context.store, "request", { runActivities: withActivityDetail(advanced, "model", detail) });
}

/** Consults each advisor in order; throws only when the run was stopped. */
export async function consultSpecialists(context: ControllerContext, execution: RunExecution): Promise<void> {
  const advisors = advisorsOf(context, execution);
  if (advisors.length === 0) return;
  const { store } = context;
  const names = advisors.map((expert) => expert.displayName);
  patchSlice(store, "request", { consultingExpertNames: names, consultationStatus: "consulting" });
  setModelDetail(context, consultationTexts.asking(names.join("、")));

  const plan = execution.plan;
  const results: SpecialistAdvice[] = [];
  let failures = 0;
  for (const [index, expert] of advisors.entries()) {
    const id = consultationRunId(plan.runId, index + 1);
    let recorded = false;
    try {
      recordAuditEvent(context, plan.runId, "specialist_started", "requested", expert.id, [id]);
      await startLedgerRun(context, plan, { runId: id, attempt: 1 });
      recorded = true;
      const advice = await consultSpecialist(plan, expert, context.services.activeModel, context.modelRegistry, execution.signal, id);
      results.push(advice);
      recordAuditEvent(context, plan.runId, "specialist_completed", "completed", expert.id, [id]);
      addExecutionUsage(execution, advice.usage);
      await finishLedgerRun(context, { runId: id, status: "completed", outputText: advice.content, usage: advice.usage });
    } catch (error) {
      failures += 1;
      recordAuditEvent(context, plan.runId, "specialist_failed", "failed", expert.id, [id]);
      const aborted = execution.signal.aborted;
      if (recorded) {
        await finishLedgerRunQuietly(context, {
          runId: id,
          status: aborted ? "cancelled" : "failed",
          errorCode: aborted ? "cancelled" : "specialist_consultation_failed",
        });
      }
      if (aborted) throw error;
    }
  }

  if (results.length > 0) {
    execution.plan = mergeSpecialistAdvice(plan, results);
    const { preparedRun } = store.getState().request;
    patchSlice(store, "request", { preparedRun: { ...preparedRun, plan: execution.plan } });
  }
  patchSlice(store, "request", { consultations: results, consultationStatus: failures > 0 ? "partial" : "ready" });
  const answered = results.map((advice) => advice.expertName).join("、");
  setModelDetail(context, results.length > 0 ? consultationTexts.answered(answered) : consultationTexts.noneAnswered);
}
