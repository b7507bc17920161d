// The ports of the media flows (`mediaFlowPorts.ts`) built over the
// controller's context by calling the submission and run flows.
import { mergeAttachments, splitImportedEvidence } from "../../rules/media/evidenceAttachments";
import { finishRunActivities, initialRunActivities, withActivityDetail } from "../../rules/runs/runActivity";
import { patchSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { currentConversationOf } from "../requests/currentScope";
import { setComposerText } from "../requests/drafts";
import type { EvidenceImportPorts } from "./evidenceImport";
import { appendExchange, isoNow } from "../requests/exchange";
import type { ImageGenerationPorts } from "./imageGeneration";
import type { PhoneUploadPorts } from "./phoneUpload";
import { currentTaskOf } from "../navigation/taskNavigation";
import type { VoicePorts } from "./voice";
import { openWorkspaceSetup } from "../workspace/workspaceSetup";
import { workspaceUsable } from "../workspace/workspaceStatus";

/** Every port of the media flows in one value. */
export type MediaPorts = EvidenceImportPorts & PhoneUploadPorts & ImageGenerationPorts & VoicePorts;

export function createMediaPorts(context: ControllerContext): MediaPorts {
  const { store } = context;
  const state = () => store.getState();
  return {
    attachments: {
      texts: () => state().composer.attachedTextEvidence,
      images: () => state().composer.attachedImageEvidence,
      set: (texts, images) => patchSlice(store, "composer", { attachedTextEvidence: texts, attachedImageEvidence: images }),
      split: splitImportedEvidence,
      merge: mergeAttachments,
    },
    // The current student, once it has its conversation: what it brings in
    // or asks for is recorded there.
    scope() {
      const { product } = state();
      if (currentConversationOf(product) === undefined) return null;
      return { workspaceId: product.workspace.id, studentId: product.workspace.currentStudentId };
    },
    workspaceUsable: () => workspaceUsable(state().workspace.location),
    openWorkspaceSetup: () => openWorkspaceSetup(context),
    clearImportNotice: () => patchSlice(store, "evidenceImport", { status: "idle", message: "" }),
    currentTask: () => currentTaskOf(state()),
    selectTask: (taskId) => patchSlice(store, "navigation", { selectedTaskId: taskId, freshTask: false }),
    appendExchange: (userText, assistantText, taskId) => appendExchange(context, userText, assistantText, taskId),
    startRunActivities(runId, skillName, modelName, modelDetail) {
      const activities = initialRunActivities({
        runId,
        sourceCount: 0,
        skillName,
        ordinaryMode: true,
        modelName,
        occurredAt: isoNow(context),
      });
      patchSlice(store, "request", { workContext: null, runActivities: withActivityDetail(activities, "model", modelDetail) });
    },
    finishRunActivities(status) {
      const activities = finishRunActivities(state().request.runActivities, status, isoNow(context));
      patchSlice(store, "request", { runActivities: activities });
    },
    setRunNotice: (runNotice) => patchSlice(store, "request", { runNotice }),
    composer: {
      text: () => state().composer.composerText,
      setText: (text) => setComposerText(context, text),
      focus: () => context.session.composerInput?.focus(),
    },
    currentStudentId: () => state().product.workspace.currentStudentId,
    cloudConsentGiven: () => state().preferences.cloudConsentAccepted,
    askCloudConsent: () => patchSlice(store, "request", { consentDialogOpen: true }),
    // The request hook submits it through `submitPrompt` on the next turn.
    submitDeferred: (deferredSubmission) => patchSlice(store, "request", { deferredSubmission }),
  };
}
