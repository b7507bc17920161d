// Binds the global search, the conversation branches, the composer drafts,
// the skill commands and the workspace setup to React. The draft reactions
// run from one store subscription (see drafts.ts).
import { useCallback, useEffect, useMemo } from "react";
import type { ConversationRecord } from "@quorvellin/contracts";
import type { SearchResult } from "../../rules/tasks/globalSearch";
import type { SetupDraftSlice } from "../../store/controllerState";
import { useSlice } from "../../store/store";
import { activateBranch, branchFromMessage, openSearchResult, openTask } from "./branches";
import type { ControllerContext } from "../context";
import { setActiveExpertId, watchComposerDrafts } from "../requests/drafts";
import { runGlobalSearch, setGlobalSearchQuery } from "./search";
import { handleSkillChatCommand } from "../requests/skillCommands";
import {
  chooseWorkspaceFolder,
  createRecommendedWorkspace,
  moveSetupQuestionToComposer,
  openStudentDirectory,
  openWorkspaceRoot,
  openWorkspaceSetup,
  saveStudentProfileDraft,
  setSetupDraft,
} from "../workspace/workspaceSetup";

export function useGlobalSearch(context: ControllerContext) {
  const globalSearch = useSlice(context.store, "globalSearch");
  return {
    globalSearchQuery: globalSearch.query,
    globalSearchResults: globalSearch.results,
    globalSearchStatus: globalSearch.status,
    globalSearchError: globalSearch.error,
    setGlobalSearchQuery: useCallback((query: string) => setGlobalSearchQuery(context, query), [context]),
    runGlobalSearch: useCallback(() => void runGlobalSearch(context), [context]),
    openSearchResult: useCallback((result: SearchResult) => void openSearchResult(context, result), [context]),
  };
}

export function useConversationBranches(context: ControllerContext) {
  const product = useSlice(context.store, "product");
  const studentId = product.workspace.currentStudentId;
  const conversation: ConversationRecord | undefined = useMemo(
    () => product.conversations.find((candidate) => candidate.studentId === studentId),
    [product.conversations, studentId],
  );
  const activeBranch = conversation?.branches?.find((branch) => branch.id === conversation.activeBranchId);
  return {
    activeBranch,
    branchFromMessage: useCallback((messageId: string) => branchFromMessage(context, messageId), [context]),
    activateBranch: useCallback((branchId?: string) => activateBranch(context, branchId), [context]),
    openTask: useCallback((taskId: string) => openTask(context, taskId), [context]),
  };
}

/** The composer's draft reactions and its expert; its text and sending are bound with the requests. */
export function useComposerDrafts(context: ControllerContext) {
  useEffect(() => watchComposerDrafts(context), [context]);
  return {
    setActiveExpertId: useCallback((expertId: string | null) => setActiveExpertId(context, expertId), [context]),
    handleSkillChatCommand: useCallback((text: string) => handleSkillChatCommand(context, text), [context]),
  };
}

export function useWorkspaceSetup(context: ControllerContext) {
  const setupDrafts = useSlice(context.store, "setupDrafts");
  return {
    studentNameDraft: setupDrafts.studentName,
    studentGradeDraft: setupDrafts.studentGrade,
    setupQuestionDraft: setupDrafts.question,
    setSetupDraft: useCallback((patch: Partial<SetupDraftSlice>) => setSetupDraft(context, patch), [context]),
    saveStudentProfileDraft: useCallback(() => saveStudentProfileDraft(context), [context]),
    moveSetupQuestionToComposer: useCallback(() => moveSetupQuestionToComposer(context), [context]),
    createRecommendedWorkspace: useCallback(() => void createRecommendedWorkspace(context), [context]),
    chooseWorkspaceFolder: useCallback(() => void chooseWorkspaceFolder(context), [context]),
    openStudentDirectory: useCallback((name: string) => void openStudentDirectory(context, name), [context]),
    openWorkspaceRoot: useCallback(() => void openWorkspaceRoot(context), [context]),
    openWorkspaceSetup: useCallback(() => openWorkspaceSetup(context), [context]),
  };
}
