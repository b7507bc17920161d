// The result the task view shows, derived from the store when asked: the
// current task's artifact versions, the version on show, and the answer
// document built from it.
import type { ArtifactRecord } from "@quorvellin/contracts";
import type { ProductState } from "@quorvellin/domain";
import { buildAnswerDocument } from "../../rules/results/answerDocument";
import type { ExportAnswerDocument } from "../../rules/results/answerDocument";
import { presentArtifact } from "../../rules/results/artifactPresentation";
import type { ControllerState } from "../../store/controllerState";
import { currentTaskOf } from "../navigation/taskNavigation";

/** The task's artifacts, highest version first; none without a task. */
export function taskArtifactsOf(product: ProductState, taskId: string | undefined): ArtifactRecord[] {
  if (taskId === undefined) return [];
  return product.artifacts.filter((artifact) => artifact.taskId === taskId).sort((a, b) => b.version - a.version);
}

/** The chosen version, else the latest. */
export function shownArtifactIn(
  taskArtifacts: readonly ArtifactRecord[],
  selectedArtifactId: string | null,
): ArtifactRecord | undefined {
  return taskArtifacts.find((artifact) => artifact.id === selectedArtifactId) ?? taskArtifacts[0];
}

type ShownState = Pick<ControllerState, "product" | "navigation" | "result">;

export function shownArtifactOf(state: ShownState): ArtifactRecord | undefined {
  return shownArtifactIn(taskArtifactsOf(state.product, currentTaskOf(state)?.id), state.result.selectedArtifactId);
}

export function answerDocumentOf(artifact: ArtifactRecord | undefined): ExportAnswerDocument | undefined {
  return artifact === undefined ? undefined : buildAnswerDocument(presentArtifact(artifact));
}

/** Id and version of the shown artifact, "" without one: a change of either is a different answer. */
export function shownArtifactKey(state: ShownState): string {
  const artifact = shownArtifactOf(state);
  return artifact === undefined ? "" : `${artifact.id}:${artifact.version}`;
}
