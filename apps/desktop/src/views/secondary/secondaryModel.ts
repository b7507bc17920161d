// What the history and scheduled views derive from the product state: the
// filters over the controller's four task lists, the row summaries (messages and
// artifacts indexed by task once, so a long history stays quick) and the
// student's schedules, newest first.
import type {
  ArtifactRecord,
  ConversationMessageRecord,
  ScheduledTaskRecord,
  TaskRecord,
} from "@quorvellin/contracts";
import { summarizeTaskForHistory } from "../../rules/tasks/taskExperience";
import type { TaskHistorySummary } from "../../rules/tasks/taskExperience";
import type { TaskFilter } from "../../store/controllerState";
import type { HistoryLists } from "../../controller/navigation/secondaryViews";

export type { HistoryLists };

export const historyFilters: readonly { value: TaskFilter; label: string; list: keyof HistoryLists }[] = [
  { value: "all", label: "全部", list: "studentTasks" },
  { value: "pending", label: "待处理", list: "pendingTasks" },
  { value: "finished", label: "已结束", list: "finishedTasks" },
  { value: "archived", label: "已归档", list: "archivedTasks" },
];

export const historyEmptyTexts: Record<TaskFilter, string> = {
  archived: "还没有归档任务",
  finished: "还没有已结束任务",
  pending: "目前没有待处理任务",
  all: "还没有任务记录",
};

export function filteredHistory(lists: HistoryLists, filter: TaskFilter): TaskRecord[] {
  return lists[historyFilters.find((entry) => entry.value === filter)?.list ?? "studentTasks"];
}

function groupByTask<T extends { taskId?: string }>(records: readonly T[], wanted: ReadonlySet<string>): Map<string, T[]> {
  const groups = new Map<string, T[]>();
  for (const record of records) {
    if (record.taskId === undefined || !wanted.has(record.taskId)) continue;
    const group = groups.get(record.taskId);
    if (group === undefined) groups.set(record.taskId, [record]);
    else group.push(record);
  }
  return groups;
}

/** `summarizeTaskForHistory` of each task, handed only that task's artifacts and messages. */
export function summarizeHistoryRows(
  tasks: readonly TaskRecord[],
  artifacts: readonly ArtifactRecord[],
  messages: readonly ConversationMessageRecord[],
): Map<string, TaskHistorySummary> {
  const wanted = new Set(tasks.map((task) => task.id));
  const artifactsByTask = groupByTask(artifacts, wanted);
  const messagesByTask = groupByTask(messages, wanted);
  const summaries = new Map<string, TaskHistorySummary>();
  for (const task of tasks) {
    summaries.set(
      task.id,
      summarizeTaskForHistory(task, artifactsByTask.get(task.id) ?? [], messagesByTask.get(task.id) ?? []),
    );
  }
  return summaries;
}

export function scheduledStatusWord(status: string): string {
  switch (status) {
    case "active":
      return "进行中";
    case "cancelled":
      return "已取消";
    case "paused":
      return "已暂停";
    default:
      return "已完成";
  }
}

/** The student's schedules, newest `updatedAt` first (RFC 3339 texts compare in time order). */
export function studentSchedules(scheduled: readonly ScheduledTaskRecord[], studentId: string): ScheduledTaskRecord[] {
  return scheduled
    .filter((task) => task.studentId === studentId)
    .sort((a, b) => (a.updatedAt < b.updatedAt ? 1 : a.updatedAt > b.updatedAt ? -1 : 0));
}

/** The small line of a schedule row: its status word and, when due, the next time in local zh-CN form. */
export function scheduleStatusLine(task: Pick<ScheduledTaskRecord, "status" | "dueAt">): string {
  const word = scheduledStatusWord(task.status);
  if (task.dueAt === undefined) return word;
  return `${word} · 下次 ${new Date(task.dueAt).toLocaleString("zh-CN")}`;
}

export function scheduleDescription(task: Pick<ScheduledTaskRecord, "origin" | "schedule">): string {
  return `${task.origin === "model_review" ? "澄栎建议 · " : ""}${task.schedule.expression}`;
}
