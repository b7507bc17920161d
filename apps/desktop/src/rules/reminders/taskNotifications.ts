// Task notifications: when a task changes its status while the window is not
// in front, the family is told by a system notification. The rule of which
// tasks to announce is pure; showing one goes through facilities passed in.
import type { TaskRecord, TaskStatus } from "@quorvellin/contracts";

export type TaskStatusMap = ReadonlyMap<string, TaskStatus>;

export const taskStatusMap = (tasks: readonly Pick<TaskRecord, "id" | "status">[]): TaskStatusMap =>
  new Map(tasks.map((task) => [task.id, task.status]));

export interface TaskNotificationWatch {
  /** The statuses of the previous state; none before the first state after the load. */
  previous: TaskStatusMap | null;
  tasks: readonly TaskRecord[];
  enabled: boolean;
  windowVisible: boolean;
  windowFocused: boolean;
}

/**
 * The tasks to announce: those whose status changed since the previous state,
 * only with notifications on and the window not both visible and focused.
 * A task that is new in this state is not announced.
 */
export function tasksToNotify({ previous, tasks, enabled, windowVisible, windowFocused }: TaskNotificationWatch): TaskRecord[] {
  if (previous === null || !enabled || (windowVisible && windowFocused)) return [];
  return tasks.filter((task) => {
    const before = previous.get(task.id);
    return before !== undefined && before !== task.status;
  });
}

export interface TaskNotificationFacilities {
  /** Title and body for the task's status; none for statuses that are not announced. */
  content(task: TaskRecord): { title: string; body: string } | null | undefined;
  permitted(): Promise<boolean>;
  show(title: string, body: string): unknown;
}

/** Shows the task's notification; false when its status is not announced or notifications are not permitted. */
export async function notifyTaskStatus(task: TaskRecord, facilities: TaskNotificationFacilities): Promise<boolean> {
  const content = facilities.content(task);
  if (!content) return false;
  if (!(await facilities.permitted())) return false;
  await facilities.show(content.title, content.body);
  return true;
}

/** True when permitted; otherwise the family is asked and true exactly when they grant it. */
export async function ensureNotificationPermission(
  permitted: () => Promise<boolean>,
  requestPermission: () => Promise<string>,
): Promise<boolean> {
  if (await permitted()) return true;
  return (await requestPermission()) === "granted";
}
