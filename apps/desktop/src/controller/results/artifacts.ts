// Saving a validated result as an artifact proposal, accepting or reverting
// the shown version, and the interactive lesson an artifact carries. Every
// write passes the artifact tool broker, so the permission mode, approval
// tokens and denial records apply as to any tool; after a stored write the
// whole product state is read back, as the autosave writes every artifact of
// the in-memory state and would otherwise undo the write's status change.
import type { ArtifactRecord, SkillPlan } from "@quorvellin/contracts";
import { productStateReducer } from "@quorvellin/domain";
import type { ProductState, ProductStateAction } from "@quorvellin/domain";
import type { ToolBroker } from "@quorvellin/harness";
import {
  artifactFailureTexts,
  artifactMutationRequest,
  artifactProposalRequest,
  artifactToolInvocation,
  buildCompletionArtifact,
  saveSourcesOf,
  savesAutomatically,
  skillManifestFor,
} from "../../rules/results/completionArtifact";
import type { ArtifactMutationAction, ArtifactToolName } from "../../rules/results/completionArtifact";
import { createArtifactTools } from "../../harness/artifactTools";
import type { ArtifactGateway } from "../../harness/artifactTools";
import { pageFailureTextOr } from "../../rules/results/pageFailureText";
import type { BackEnd } from "../../infrastructure/nativeCommands";
import type { ArtifactMutationRequest, ArtifactProposalRequest } from "../../infrastructure/nativeCommandTypes";
import { lessonExportRequest, lessonFromArtifact } from "../../rules/results/interactiveLesson";
import type { ControllerState } from "../../store/controllerState";
import { patchSlice, setSlice } from "../../store/store";
import { recordDenial } from "../runs/audit";
import { isoNow } from "../requests/exchange";
import type { ControllerContext } from "../context";
import { shownArtifactOf } from "./shownResult";
import { currentTaskOf } from "../navigation/taskNavigation";

export interface RunResultRequest {
  plan: SkillPlan;
  taskId: string;
  body: string;
}

/** The shell stores artifact writes; the preview answers at once and stores nothing. */
export function createArtifactGateway(backEnd: BackEnd): ArtifactGateway {
  if (backEnd.shell) {
    const { commands } = backEnd;
    return {
      propose: (request) => commands.createArtifactProposal(request),
      accept: (request) => commands.commitArtifactAcceptance(request),
      revert: (request) => commands.revertArtifactAcceptance(request),
    };
  }
  return {
    propose: (request) => Promise.resolve({ artifactId: request.artifact.id, idempotentReplay: false }),
    accept: (request) => Promise.resolve({ mutationId: request.mutationId, state: "committed", idempotentReplay: false }),
    revert: (request) => Promise.resolve({ mutationId: request.mutationId, state: "reverted", idempotentReplay: false }),
  };
}

const artifactToolsByContext = new WeakMap<ControllerContext, ToolBroker>();

/** The artifact tool broker of a controller, made once. */
export function artifactToolsOf(context: ControllerContext): ToolBroker {
  let tools = artifactToolsByContext.get(context);
  if (tools === undefined) {
    tools = createArtifactTools(createArtifactGateway(context.backEnd));
    artifactToolsByContext.set(context, tools);
  }
  return tools;
}

/** A user's action or a completed run's save is never cancelled half-way. */
const neverAborted = new AbortController().signal;

async function executeArtifactTool(
  context: ControllerContext,
  toolName: ArtifactToolName,
  request: ArtifactProposalRequest | ArtifactMutationRequest,
  uuid: string,
): Promise<void> {
  const mode = context.store.getState().preferences.permissionMode;
  const invocation = artifactToolInvocation(toolName, request, mode, uuid, (denial) => recordDenial(context, denial));
  await artifactToolsOf(context).execute(invocation.call, invocation.context, neverAborted);
}

/**
 * Runs a back-end artifact write and reads the stored state back in the one
 * save queue's turn: the page's state as it is now is stored first, behind
 * every earlier save (a change the autosave has not been handed yet, such as
 * a run's completion in the same turn, would otherwise be lost to the
 * reload), and the actions dispatched meanwhile are applied again on top of
 * the stored state (one it refuses is left out). A missing state fails with
 * `missingText`.
 */
async function writeAndReload(context: ControllerContext, write: () => Promise<void>, missingText: string): Promise<void> {
  const dispatched: ProductStateAction[] = [];
  const watch = (action: ProductStateAction) => void dispatched.push(action);
  context.dispatchWatchers.add(watch);
  try {
    const { saver } = context.productSaves;
    const state = context.store.getState();
    // A failed store shows on the persistence status; the artifact write goes on as before.
    if (saver !== undefined && state.persistence.loaded) await saver.write(state.product).catch(() => undefined);
    else await saver?.idle();
    const writeAndRead = async (): Promise<ProductState> => {
      await write();
      const stored = await context.backEnd.commands.loadProductState();
      if (stored === null) throw new Error(missingText);
      const actions: ProductStateAction[] = [{ type: "stateLoaded", state: stored }, ...dispatched];
      // Set, not dispatched: another whole-state write waiting meanwhile must not replay this reload.
      const product = actions.reduce((current, action) => {
        try {
          return productStateReducer(current, action);
        } catch {
          return current;
        }
      }, context.store.getState().product);
      setSlice(context.store, "product", product);
      return product;
    };
    // Saves asked meanwhile hold the records as they were before the back end's write: they wait, and the
    // state read back takes their place.
    if (saver === undefined) await writeAndRead();
    else await saver.hold(writeAndRead);
  } finally {
    context.dispatchWatchers.delete(watch);
  }
}

/** Exports the artifact's lesson into the student's folder; its failure stays with the lesson. */
async function exportLesson(
  context: ControllerContext,
  artifact: ArtifactRecord,
  openInBrowser: boolean,
  fallback: string,
): Promise<void> {
  const lesson = lessonFromArtifact(artifact);
  if (lesson === null) return;
  patchSlice(context.store, "result", { lessonExportStatus: "saving", lessonExportError: "" });
  try {
    const answer = await context.backEnd.commands.exportInteractiveLesson(lessonExportRequest(artifact, lesson, openInBrowser));
    patchSlice(context.store, "result", { lessonExportStatus: "saved", lessonSavedPath: answer.relativePath });
  } catch (reason) {
    patchSlice(context.store, "result", { lessonExportStatus: "failed", lessonExportError: pageFailureTextOr(reason, fallback) });
  }
}

/** True when the artifact was proposed (and, in the shell, the state reloaded). */
export async function saveRunResult(context: ControllerContext, request?: RunResultRequest): Promise<boolean> {
  const state = context.store.getState();
  const sources = saveSourcesOf({
    request,
    completedPlan: state.result.completedPlan,
    currentTaskId: currentTaskOf(state)?.id,
    answerText: state.request.answerText,
    resultReady: state.result.resultReady,
  });
  if (sources === null) return false;
  const { plan, taskId, body } = sources;
  const occurredAt = isoNow(context);
  const uuid = context.uuid();
  const fail = (reason: unknown) => {
    patchSlice(context.store, "result", { resultSaveStatus: "failed" });
    patchSlice(context.store, "request", { runNotice: pageFailureTextOr(reason, artifactFailureTexts.save) });
    return false;
  };
  let artifact: ArtifactRecord;
  try {
    const manifest = skillManifestFor(plan.skillId);
    artifact = buildCompletionArtifact({
      plan,
      taskId,
      body,
      occurredAt,
      existingArtifacts: state.product.artifacts,
      skillDisplayName: manifest.displayName,
      skillVersion: manifest.version,
    });
  } catch (reason) {
    return fail(reason);
  }
  patchSlice(context.store, "result", { resultSaveStatus: "saving" });
  try {
    const propose = () =>
      executeArtifactTool(context, "artifact.propose", artifactProposalRequest(artifact, plan.runId, uuid, occurredAt), uuid);
    if (context.backEnd.shell) {
      const proposeAndExport = async () => {
        await propose();
        await exportLesson(context, artifact, false, artifactFailureTexts.lessonSave);
      };
      await writeAndReload(context, proposeAndExport, artifactFailureTexts.saveReload);
    } else {
      await propose();
    }
  } catch (reason) {
    return fail(reason);
  }
  patchSlice(context.store, "result", { resultSaveStatus: "saved" });
  return true;
}

/** Accepts the shown version or reverts its acceptance; one UUID names every id of the action. */
export async function mutateArtifactAcceptance(context: ControllerContext, action: ArtifactMutationAction): Promise<void> {
  const state = context.store.getState();
  const shown = shownArtifactOf(state);
  if (shown === undefined || state.result.artifactMutationStatus === "running") return;
  const occurredAt = isoNow(context);
  const uuid = context.uuid();
  const request = artifactMutationRequest(action, shown, uuid, occurredAt);
  patchSlice(context.store, "result", { artifactMutationStatus: "running", artifactMutationError: "" });
  try {
    const mutate = () => executeArtifactTool(context, action === "accept" ? "artifact.accept" : "artifact.revert", request, uuid);
    if (context.backEnd.shell) {
      await writeAndReload(context, mutate, artifactFailureTexts.mutationReload);
    } else {
      await mutate();
      const type = action === "accept" ? "artifactAccepted" : "artifactReverted";
      context.dispatch({ type, artifactId: shown.id, occurredAt });
    }
    patchSlice(context.store, "result", { artifactMutationStatus: "idle" });
  } catch (reason) {
    patchSlice(context.store, "result", {
      artifactMutationStatus: "failed",
      artifactMutationError: pageFailureTextOr(reason, artifactFailureTexts.mutation),
    });
  }
}

/** Exports the shown lesson and opens it in the system browser (shell only). */
export async function openLessonInBrowser(context: ControllerContext): Promise<void> {
  if (!context.backEnd.shell) return;
  const shown = shownArtifactOf(context.store.getState());
  if (shown === undefined || lessonFromArtifact(shown) === null) return;
  await exportLesson(context, shown, true, artifactFailureTexts.lessonOpen);
}

function automaticSaveInputs(state: ControllerState) {
  return {
    resultReady: state.result.resultReady,
    completedPlan: state.result.completedPlan,
    resultSaveStatus: state.result.resultSaveStatus,
    permissionMode: state.preferences.permissionMode,
    answerText: state.request.answerText,
  };
}

/**
 * In "workspace-full" a ready result saves itself: whenever one of the rule's
 * inputs changes and the rule holds, once per "idle" (the save leaves it at
 * once). Answers the unsubscription.
 */
export function watchAutomaticSave(context: ControllerContext): () => void {
  let previous: ReturnType<typeof automaticSaveInputs> | undefined;
  const check = () => {
    const inputs = automaticSaveInputs(context.store.getState());
    const changed =
      previous === undefined ||
      (Object.keys(inputs) as (keyof typeof inputs)[]).some((name) => !Object.is(inputs[name], previous?.[name]));
    previous = inputs;
    if (changed && savesAutomatically(inputs)) void saveRunResult(context);
  };
  const unsubscribe = context.store.subscribe(check);
  check();
  return unsubscribe;
}
