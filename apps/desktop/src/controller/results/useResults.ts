// Binds the shown result: its artifact versions, presentation, answer
// document and lesson, the save and accept/revert flows with the automatic
// save, and the rating, copy, exports and task archive around it.
import { useCallback, useEffect, useMemo } from "react";
import { buildAnswerDocument } from "../../rules/results/answerDocument";
import { presentArtifact, resultPresentationOf, resultSummaryLine } from "../../rules/results/artifactPresentation";
import type { ArtifactMutationAction } from "../../rules/results/completionArtifact";
import { lessonFromArtifact } from "../../rules/results/interactiveLesson";
import type { TaskFilter } from "../../store/controllerState";
import { patchSlice, useSlice } from "../../store/store";
import { mutateArtifactAcceptance, openLessonInBrowser, saveRunResult, watchAutomaticSave } from "./artifacts";
import type { ControllerContext } from "../context";
import {
  archiveFinishedTasks,
  copyShownAnswer,
  exportAnswerDocx,
  exportTechnicalSummary,
  rateResult,
  restoreArchivedTasks,
  watchShownAnswerForCopy,
} from "./feedback";
import { shownArtifactIn, taskArtifactsOf } from "./shownResult";
import { currentTaskOf } from "../navigation/taskNavigation";

export function useResults(context: ControllerContext) {
  const { store } = context;
  const product = useSlice(store, "product");
  const navigation = useSlice(store, "navigation");
  const result = useSlice(store, "result");
  const answerText = useSlice(store, "request").answerText;

  useEffect(() => watchAutomaticSave(context), [context]);
  useEffect(() => watchShownAnswerForCopy(context), [context]);

  const currentTaskId = currentTaskOf({ product, navigation })?.id;
  const taskArtifacts = useMemo(() => taskArtifactsOf(product, currentTaskId), [product, currentTaskId]);
  const shownArtifact = shownArtifactIn(taskArtifacts, result.selectedArtifactId);
  const artifactPresentation = useMemo(() => (shownArtifact === undefined ? undefined : presentArtifact(shownArtifact)), [shownArtifact]);
  const answerDocument = useMemo(
    () => (artifactPresentation === undefined ? undefined : buildAnswerDocument(artifactPresentation)),
    [artifactPresentation],
  );
  const shownLesson = useMemo(() => lessonFromArtifact(shownArtifact), [shownArtifact]);
  const resultPresentation = useMemo(
    () => resultPresentationOf(result.resultReady, result.completedPlan, answerText),
    [result.resultReady, result.completedPlan, answerText],
  );

  return {
    ...result,
    taskFilter: navigation.taskFilter,
    taskArtifacts,
    latestArtifact: taskArtifacts[0],
    shownArtifact,
    artifactPresentation,
    answerDocument,
    shownLesson,
    runOutputText: answerText,
    resultPresentation,
    resultSummaryLine: resultSummaryLine(resultPresentation),
    saveRunResult: useCallback(() => void saveRunResult(context), [context]),
    mutateArtifactAcceptance: useCallback(
      (action: ArtifactMutationAction) => void mutateArtifactAcceptance(context, action),
      [context],
    ),
    openLessonInBrowser: useCallback(() => void openLessonInBrowser(context), [context]),
    setSelectedArtifactId: useCallback(
      (selectedArtifactId: string | null) => patchSlice(store, "result", { selectedArtifactId }),
      [store],
    ),
    setLessonViewerOpen: useCallback((lessonViewerOpen: boolean) => patchSlice(store, "result", { lessonViewerOpen }), [store]),
    setTaskFilter: useCallback((taskFilter: TaskFilter) => patchSlice(store, "navigation", { taskFilter }), [store]),
    rateResult: useCallback((rating: "helpful" | "not_solved") => rateResult(context, rating), [context]),
    copyShownAnswer: useCallback(() => void copyShownAnswer(context), [context]),
    exportAnswerDocx: useCallback(() => void exportAnswerDocx(context), [context]),
    exportTechnicalSummary: useCallback(() => void exportTechnicalSummary(context), [context]),
    archiveFinishedTasks: useCallback(() => archiveFinishedTasks(context), [context]),
    restoreArchivedTasks: useCallback(() => restoreArchivedTasks(context), [context]),
  };
}
