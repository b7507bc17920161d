// The secondary views' own values (history filter, expert centre tab,
// category and query) and the bulk archive and restore of the history view.
import type { TaskRecord } from "@quorvellin/contracts";
import type { ExpertCenterTab, HistoryFilter } from "../store/controllerState";
import { patchSlice } from "../store/store";
import type { ControllerContext } from "./context";
import { startFreshTask } from "./composerReset";
import { isoNow } from "./exchange";
import { archiveFinishedTasks, restoreArchivedTasks } from "./resultActions";
import type { TaskListChange } from "./resultActions";
import { currentTaskOf } from "./taskNavigation";

const backgroundSkillIds = new Set(["stage-review", "scheduled-task-execution"]);
const finishedStatuses = new Set(["completed", "failed", "cancelled"]);

export interface HistoryLists {
  studentTasks: TaskRecord[];
  pendingTasks: TaskRecord[];
  finishedTasks: TaskRecord[];
  archivedTasks: TaskRecord[];
}

/** The student's tasks split for the filters, each in product-state order; background tasks are in none. */
export function historyListsOf(tasks: readonly TaskRecord[], studentId: string): HistoryLists {
  const lists: HistoryLists = { studentTasks: [], pendingTasks: [], finishedTasks: [], archivedTasks: [] };
  for (const task of tasks) {
    if (task.studentId !== studentId) continue;
    if (task.skillId !== undefined && backgroundSkillIds.has(task.skillId)) continue;
    if (task.archivedAt !== undefined) {
      lists.archivedTasks.push(task);
      continue;
    }
    lists.studentTasks.push(task);
    (finishedStatuses.has(task.status) ? lists.finishedTasks : lists.pendingTasks).push(task);
  }
  return lists;
}

export function setHistoryFilter(context: ControllerContext, historyFilter: HistoryFilter): void {
  patchSlice(context.store, "secondary", { historyFilter });
}

function applyTaskListChange(context: ControllerContext, change: TaskListChange | null): void {
  if (change === null) return;
  context.dispatch(change.action);
  // The history view stays; the task view waits in new-task mode.
  if (change.leavesCurrentTask) patchSlice(context.store, "navigation", { freshTask: true, selectedTaskId: null });
  setHistoryFilter(context, change.taskFilter);
}

export function archiveFinishedTasksOfStudent(context: ControllerContext): void {
  const state = context.store.getState();
  const currentTaskId = currentTaskOf(state)?.id;
  applyTaskListChange(
    context,
    archiveFinishedTasks(state.product.tasks, state.product.workspace.currentStudentId, currentTaskId, isoNow(context)),
  );
}

export function restoreArchivedTasksOfStudent(context: ControllerContext): void {
  const { product } = context.store.getState();
  applyTaskListChange(context, restoreArchivedTasks(product.tasks, product.workspace.currentStudentId, isoNow(context)));
}

export function setExpertCenterTab(context: ControllerContext, expertCenterTab: ExpertCenterTab): void {
  patchSlice(context.store, "secondary", { expertCenterTab });
}

export function setExpertCategory(context: ControllerContext, expertCategory: string): void {
  patchSlice(context.store, "secondary", { expertCategory });
}

export function setExpertQuery(context: ControllerContext, expertQuery: string): void {
  patchSlice(context.store, "secondary", { expertQuery });
}

/** "查看全部专家": back to every expert of every category, unfiltered. */
export function showAllExperts(context: ControllerContext): void {
  patchSlice(context.store, "secondary", { expertCenterTab: "experts", expertCategory: "全部", expertQuery: "" });
}

/** A new task of a skill with a prepared text in the composer (nothing is sent). */
export function startTaskWithText(context: ControllerContext, skillId: string, text: string): void {
  startFreshTask(context, skillId);
  patchSlice(context.store, "composer", { composerText: text });
}
