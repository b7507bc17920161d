// Whether the learning workspace can be used, and the refresh of the current
// student's folders: the accepted artifacts are written out first (when
// asked for), then the folders are summarised. A failed write-out does not
// stop the refresh; it only leaves its text for the view.
import type { ArtifactRecord, StudentRecord } from "@quorvellin/contracts";
import type { ProductState } from "@quorvellin/domain";
import { pageFailureTextOr } from "../../rules/results/pageFailureText";
import type { WorkspaceDirectorySummary, WorkspaceLocationStatus } from "../../infrastructure/nativeCommandTypes";
import type { ControllerState } from "../../store/controllerState";
import { patchSlice } from "../../store/store";
import type { ControllerContext } from "../context";

export const locationFailedText = "资料库状态读取失败";
export const synchronizationFailedText = "部分已确认成果尚未同步到本地目录";
export const summariesFailedText = "学习目录读取失败";

/** The browser preview creates no folders, but counts as set up. */
export const previewWorkspaceLocation: WorkspaceLocationStatus = {
  configured: true,
  available: true,
  rootPath: "浏览器预览",
  recommendedRoot: "浏览器预览",
  recommendationReason: "浏览器预览不创建本地目录",
};

export function workspaceUsable(location: WorkspaceLocationStatus | null): boolean {
  return location !== null && location.configured && location.available;
}

/** Changes with every new artifact, status change or new version of the student's artifacts. */
export function artifactSignature(artifacts: readonly ArtifactRecord[], studentId: string): string {
  return artifacts
    .filter((artifact) => artifact.studentId === studentId)
    .map((artifact) => `${artifact.id}:${artifact.status}:${artifact.version}`)
    .sort()
    .join("|");
}

export function localFileCount(summaries: readonly WorkspaceDirectorySummary[]): number {
  return summaries.reduce((sum, summary) => sum + summary.fileCount, 0);
}

export interface WorkspaceRefreshCommands {
  synchronizeWorkspaceArtifacts(request: { workspaceId: string; studentId: string }): Promise<unknown>;
  readWorkspaceDirectorySummaries(studentName: string): Promise<WorkspaceDirectorySummary[]>;
}

export interface WorkspaceRefreshTarget {
  workspaceId: string;
  studentId: string;
  studentName: string;
}

export interface WorkspaceRefreshReactions {
  refreshing(): void;
  refreshed(summaries: WorkspaceDirectorySummary[], message: string): void;
  refreshFailed(text: string): void;
}

/**
 * One refresh. `current` tells, when an answer arrives, whether the refresh
 * still counts (the controller is there and the student is the same); a
 * refresh that no longer counts reports nothing more.
 */
export async function refreshWorkspace(
  commands: WorkspaceRefreshCommands,
  target: WorkspaceRefreshTarget,
  synchronize: boolean,
  reactions: WorkspaceRefreshReactions,
  current: () => boolean = () => true,
): Promise<void> {
  reactions.refreshing();
  let message = "";
  if (synchronize) {
    try {
      await commands.synchronizeWorkspaceArtifacts({ workspaceId: target.workspaceId, studentId: target.studentId });
    } catch (reason) {
      message = pageFailureTextOr(reason, synchronizationFailedText);
    }
    if (!current()) return;
  }
  let summaries: WorkspaceDirectorySummary[];
  try {
    summaries = await commands.readWorkspaceDirectorySummaries(target.studentName);
  } catch (reason) {
    if (current()) reactions.refreshFailed(pageFailureTextOr(reason, summariesFailedText));
    return;
  }
  if (current()) reactions.refreshed(summaries, message);
}

export function currentStudentOf(state: ProductState): StudentRecord | undefined {
  return state.workspace.students.find((student) => student.id === state.workspace.currentStudentId);
}

/** What a refresh needs; refreshes only happen in the shell, after the load, with a usable workspace. */
export function workspaceRefreshTarget(
  shell: boolean,
  state: Pick<ControllerState, "product" | "persistence" | "workspace">,
): WorkspaceRefreshTarget | null {
  const student = currentStudentOf(state.product);
  return shell && state.persistence.loaded && workspaceUsable(state.workspace.location) && student !== undefined
    ? { workspaceId: state.product.workspace.id, studentId: student.id, studentName: student.displayName }
    : null;
}

/** Refreshes the current student's folders into the workspace slice, when there is something to refresh. */
export function refreshWorkspaceStatus(context: ControllerContext, synchronize: boolean): void {
  const { store, workspaceRefreshes } = context;
  const target = workspaceRefreshTarget(context.backEnd.shell, store.getState());
  if (target === null) return;
  const generation = workspaceRefreshes.generation;
  void refreshWorkspace(
    context.backEnd.commands,
    target,
    synchronize,
    {
      refreshing: () => patchSlice(store, "workspace", { directoryStatus: "refreshing", directoryMessage: "" }),
      refreshed: (summaries, message) =>
        patchSlice(store, "workspace", { directorySummaries: summaries, directoryStatus: "ready", directoryMessage: message }),
      refreshFailed: (text) => patchSlice(store, "workspace", { directoryStatus: "failed", directoryMessage: text }),
    },
    () => workspaceRefreshes.generation === generation,
  );
}
