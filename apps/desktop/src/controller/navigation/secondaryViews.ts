// The secondary views' own values (the history lists, expert centre tab,
// category and query); archiving and restoring are the result actions'.
import type { TaskRecord } from "@quorvellin/contracts";
import type { ExpertCenterTab } from "../../store/controllerState";
import { patchSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { startFreshTask } from "../requests/composerReset";
import { openTasksOf, studentTasksOf } from "./taskNavigation";

const finishedStatuses = new Set(["completed", "failed", "cancelled"]);

export interface HistoryLists {
  studentTasks: TaskRecord[];
  pendingTasks: TaskRecord[];
  finishedTasks: TaskRecord[];
  archivedTasks: TaskRecord[];
}

/** The student's tasks split for the filters, each in product-state order; background tasks are in none. */
export function historyListsOf(tasks: readonly TaskRecord[], studentId: string): HistoryLists {
  const shown = studentTasksOf(tasks, studentId);
  const studentTasks = openTasksOf(shown);
  return {
    studentTasks,
    pendingTasks: studentTasks.filter((task) => !finishedStatuses.has(task.status)),
    finishedTasks: studentTasks.filter((task) => finishedStatuses.has(task.status)),
    archivedTasks: shown.filter((task) => task.archivedAt !== undefined),
  };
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
