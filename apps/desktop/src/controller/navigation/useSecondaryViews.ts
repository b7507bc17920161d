// Binds the secondary views to React: the history lists, the
// expert centre's tab, category, query and matches, the capabilities it lists,
// and the services the vocabulary view runs on.
import { useCallback, useMemo } from "react";
import { filterExperts } from "@quorvellin/skills";
import type { ExpertCenterTab } from "../../store/controllerState";
import { useSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { installedSkillsInScope, listedCapabilities } from "./search";
import {
  historyListsOf,
  setExpertCategory,
  setExpertCenterTab,
  setExpertQuery,
  showAllExperts,
  startTaskWithText,
} from "./secondaryViews";
import { vocabularyServicesOf } from "../vocabulary/vocabularyServices";

export function useSecondaryViews(context: ControllerContext) {
  const secondary = useSlice(context.store, "secondary");
  const product = useSlice(context.store, "product");
  const savedExpertIds = useSlice(context.store, "preferences").savedExpertIds;
  const matchingExperts = useMemo(
    () =>
      filterExperts(
        secondary.expertQuery,
        secondary.expertCategory,
        new Set(savedExpertIds),
        secondary.expertCenterTab === "saved",
      ),
    [secondary.expertQuery, secondary.expertCategory, secondary.expertCenterTab, savedExpertIds],
  );
  const installedSkills = useMemo(
    () => installedSkillsInScope(product).sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0)),
    [product],
  );
  const capabilities = useMemo(listedCapabilities, []);
  const studentId = product.workspace.currentStudentId;
  const studentRecords = useMemo(() => {
    const mine = <T extends { studentId: string }>(records: readonly T[]) => records.filter((record) => record.studentId === studentId);
    return {
      artifacts: mine(product.artifacts),
      messages: mine(product.messages),
      memoryObservations: mine(product.memoryObservations),
      stageReviews: mine(product.stageReviews),
      scheduledTasks: mine(product.scheduledTasks),
    };
  }, [product.artifacts, product.messages, product.memoryObservations, product.stageReviews, product.scheduledTasks, studentId]);
  const vocabularyServices = useMemo(() => vocabularyServicesOf(context), [context]);

  const historyLists = useMemo(() => historyListsOf(product.tasks, studentId), [product.tasks, studentId]);

  return {
    historyLists,
    expertCenterTab: secondary.expertCenterTab,
    expertCategory: secondary.expertCategory,
    expertQuery: secondary.expertQuery,
    savedExpertIds,
    matchingExperts,
    listedCapabilities: capabilities,
    installedSkillsInScope: installedSkills,
    vocabularyServices,
    /** The current student's records, for the growth dashboard. */
    studentRecords,
    setExpertCenterTab: useCallback((tab: ExpertCenterTab) => setExpertCenterTab(context, tab), [context]),
    setExpertCategory: useCallback((category: string) => setExpertCategory(context, category), [context]),
    setExpertQuery: useCallback((query: string) => setExpertQuery(context, query), [context]),
    showAllExperts: useCallback(() => showAllExperts(context), [context]),
    startTaskWithText: useCallback(
      (skillId: string, text: string) => startTaskWithText(context, skillId, text),
      [context],
    ),
  };
}
