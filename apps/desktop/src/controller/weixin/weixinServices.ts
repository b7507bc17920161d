// The WeChat bridge's services over the controller's context: the shell's
// HTTP function, the page's storage, the credential store, a view of the
// product state and the pending approval, and the flows a command runs
// through (submitting, the run, approvals, evidence import, transcription).
import { resultPresentationOf } from "../../rules/results/artifactPresentation";
import { shellFetch } from "../../infrastructure/shellHttp";
import { transcribeAudioSegments } from "../../model/audioEvidenceTranscription";
import { transcribeAudio } from "../../model/transcription";
import type { ControllerState } from "../../store/controllerState";
import { patchSlice, setSlice } from "../../store/store";
import { approvePendingAction, declinePendingAction } from "../runs/approvals";
import { stopGeneration, submitPrompt } from "../requests/submission";
import { renderWeixinQrImage } from "./weixinBinding";
import type { WeixinCommandServices, WeixinRunView } from "./weixinCommands";
import { createWeixinContext, timerSleep } from "./weixinContext";
import type { WeixinContext, WeixinHostView, WeixinServices } from "./weixinContext";
import type { ControllerContext } from "../context";

export function weixinHostView(state: ControllerState): WeixinHostView {
  const { workspace, conversations } = state.product;
  const studentId = workspace.currentStudentId;
  const scope = workspace.id && studentId ? { workspaceId: workspace.id, studentId } : null;
  const conversation = conversations.find(
    (record) => record.workspaceId === workspace.id && record.studentId === studentId,
  );
  return {
    productLoaded: state.persistence.loaded,
    scope,
    conversationId: conversation?.id ?? null,
    pendingApproval: state.preferences.pendingApproval,
  };
}

export function weixinServicesOf(context: ControllerContext): WeixinServices {
  const { backEnd } = context;
  return {
    shell: backEnd.shell,
    fetch: shellFetch,
    storage: context.storage,
    secrets: backEnd.commands.secretStore,
    now: context.now,
    sleep: timerSleep,
    renderQrImage: renderWeixinQrImage,
    // The watchers compare members (ids, the approval record), never the view itself.
    host: () => weixinHostView(context.store.getState()),
    subscribeHost: (listener) => context.store.subscribe(listener),
    abortCurrentRun: () => stopGeneration(context),
    auditIgnoredSender: async (relatedId, scope, conversationId) => {
      await backEnd.commands.recordAgentAuditEvent({
        ...scope,
        eventId: `weixin-ignored-${crypto.randomUUID()}`,
        runId: conversationId,
        eventType: "weixin_message_ignored",
        outcome: "recorded",
        relatedId,
        detailIds: [],
        occurredAt: new Date(context.now()).toISOString(),
      });
    },
  };
}

/** The run as the command queue watches it; one presentation object per shown result, so watchers compare it. */
function weixinRunViewReader(): (state: ControllerState) => WeixinRunView {
  let made: { key: readonly unknown[]; value: WeixinRunView["resultPresentation"] } = { key: [], value: null };
  return (state) => {
    const { request, result, composer } = state;
    const key = [result.resultReady, result.completedPlan, request.answerText];
    if (key.some((member, index) => !Object.is(member, made.key[index]))) {
      made = { key, value: resultPresentationOf(result.resultReady, result.completedPlan, request.answerText) };
    }
    const prepared = request.preparedRun;
    return {
      runStatus: state.runStatus,
      // The prepared plan's id while it runs, the work context's once the run has let go of its plan.
      runId: prepared.plan?.runId ?? request.workContext?.runId ?? null,
      approvalRunId: state.preferences.pendingApproval?.runId ?? null,
      answerText: request.answerText,
      runNotice: request.runNotice,
      resultPresentation: made.value,
      preparedRunWaiting: prepared.disclosure !== null || prepared.plan !== null,
      supplementInFlight: composer.supplementInFlight,
      submissionUnderWay: request.submissionUnderWay !== null,
    };
  };
}

export function weixinCommandServicesOf(context: ControllerContext): WeixinCommandServices {
  const { store, backEnd, session } = context;
  const runView = weixinRunViewReader();
  return {
    run: () => runView(store.getState()),
    cloudConsent: () => store.getState().preferences.cloudConsentAccepted,
    setRun({ primaryView, runStatus, ...request }) {
      if (primaryView !== undefined) patchSlice(store, "navigation", { primaryView });
      if (Object.keys(request).length > 0) patchSlice(store, "request", request);
      if (runStatus !== undefined) setSlice(store, "runStatus", runStatus);
    },
    async submitPrompt(text, attachments, options) {
      const marked = new Set(session.weixinRunIds);
      const known = new Set(store.getState().product.messages.map((message) => message.id));
      await submitPrompt(context, text, attachments, { ...options, fromWeixin: true });
      const { request, product } = store.getState();
      const runId = [...session.weixinRunIds].find((id) => !marked.has(id));
      if (runId !== undefined && request.workContext?.runId === runId) return { runId, assistantText: "" };
      // Planning began and ended without a run: its notice is the command's failure.
      if (runId !== undefined && request.runNotice !== "") throw new Error(request.runNotice);
      const added = product.messages.filter((message) => !known.has(message.id) && message.role === "assistant");
      return { runId: null, assistantText: added.at(-1)?.content ?? "" };
    },
    approvePendingAction: () => approvePendingAction(context),
    declinePendingAction: () => declinePendingAction(context),
    importRemoteEvidence: (request) => backEnd.commands.importRemoteEvidence(request),
    transcribeAudio: (wav, durationMs) => transcribeAudio(wav, durationMs),
    transcribeAudioSegments: (audio) => transcribeAudioSegments(audio),
  };
}

const bridges = new WeakMap<ControllerContext, WeixinContext>();

/** The one bridge of a controller: the page's hook and the browser tests' hook reach the same loops. */
export function weixinContextOf(context: ControllerContext): WeixinContext {
  let bridge = bridges.get(context);
  if (bridge === undefined) {
    bridge = createWeixinContext(weixinServicesOf(context));
    bridges.set(context, bridge);
  }
  return bridge;
}
