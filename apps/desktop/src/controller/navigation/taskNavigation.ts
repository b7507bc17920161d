// Which view and which task the frame shows, and the composer's skill that
// goes with the task.
import type { TaskRecord } from "@quorvellin/contracts";
import type { ProductState } from "@quorvellin/domain";
import type { ControllerState, PrimaryView } from "../../store/controllerState";
import { patchSlice } from "../../store/store";
import type { ControllerContext } from "../context";

const hiddenSkillIds = new Set(["stage-review", "scheduled-task-execution"]);

/** The composer's skill for a task (and for no task). */
export function composerSkillOfTask(task: TaskRecord | undefined): string {
  switch (task?.skillId) {
    case "scheduled-task":
      return "scheduled-task";
    case "document-organization":
    case "weekly-review":
      return "document-organization";
    case "open-analysis":
      return "open-analysis";
    default:
      return "immediate-learning";
  }
}

/** The current student's tasks the family sees (internal review and execution tasks are hidden). */
export function studentTasksOf(tasks: readonly TaskRecord[], studentId: string): TaskRecord[] {
  return tasks.filter(
    (task) => task.studentId === studentId && !(task.skillId !== undefined && hiddenSkillIds.has(task.skillId)),
  );
}

export function openTasksOf(tasks: readonly TaskRecord[]): TaskRecord[] {
  return tasks.filter((task) => task.archivedAt === undefined);
}

/** The task the task view shows: the chosen one, or else the most recently updated; none for a fresh task. */
export function selectedTaskOf(
  openTasks: readonly TaskRecord[],
  selectedTaskId: string | null,
  freshTask: boolean,
): TaskRecord | undefined {
  if (freshTask) return undefined;
  const sorted = [...openTasks].sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
  return selectedTaskId === null ? sorted[0] : sorted.find((task) => task.id === selectedTaskId);
}

function currentStudentTasks(product: ProductState): TaskRecord[] {
  return studentTasksOf(product.tasks, product.workspace.currentStudentId);
}

/** The task the task view shows now (none in new-task mode). */
export function currentTaskOf(state: Pick<ControllerState, "product" | "navigation">): TaskRecord | undefined {
  return selectedTaskOf(
    openTasksOf(currentStudentTasks(state.product)),
    state.navigation.selectedTaskId,
    state.navigation.freshTask,
  );
}

/**
 * Whether the current student was switched to by a flow that brought its own
 * task and run along: the reactions to the switch then leave them alone. The
 * mark is dropped once another student is current.
 */
export function switchCarriesRun(context: ControllerContext): boolean {
  const { session } = context;
  const carried = session.carriedSwitchStudentId;
  if (carried === null) return false;
  if (carried === context.store.getState().product.workspace.currentStudentId) return true;
  session.carriedSwitchStudentId = null;
  return false;
}

/** A new current student (and the first display): back to the task view on the newest task. */
export function showStudentHome(context: ControllerContext): void {
  if (switchCarriesRun(context)) return;
  const firstOpenTask = openTasksOf(currentStudentTasks(context.store.getState().product))[0];
  patchSlice(context.store, "navigation", {
    selectedTaskId: null,
    freshTask: false,
    primaryView: "task",
    composerSkillId: composerSkillOfTask(firstOpenTask),
  });
}

export function showView(context: ControllerContext, primaryView: PrimaryView): void {
  patchSlice(context.store, "navigation", { primaryView });
}

export function setInspectorOpen(context: ControllerContext, inspectorOpen: boolean): void {
  patchSlice(context.store, "navigation", { inspectorOpen });
}
