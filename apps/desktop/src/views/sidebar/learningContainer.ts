// What the sidebar derives from the current student's tasks.
import type { TaskRecord, TaskStatus } from "@quorvellin/contracts";
import { compareText } from "@quorvellin/domain";
import { taskStatusLabel } from "../../rules/tasks/taskExperience";
import type { PrimaryView } from "../../store/controllerState";

export type SidebarIcon = "list-checks" | "graduation-cap" | "calendar-days" | "trending-up" | "library";

export const sidebarViewEntries: readonly { view: PrimaryView; label: string; icon: SidebarIcon }[] = [
  { view: "history", label: "学习任务", icon: "list-checks" },
  { view: "skills", label: "澄栎专家团", icon: "graduation-cap" },
  { view: "scheduled", label: "计划与提醒", icon: "calendar-days" },
  { view: "dashboard", label: "成长记录", icon: "trending-up" },
  { view: "workspace", label: "资料库", icon: "library" },
];

export interface RecentLearningTask {
  id: string;
  title: string;
  status: TaskStatus;
  statusLabel: string;
  updatedAt: string;
  needsAttention: boolean;
}

const unfinishedStatuses: readonly TaskStatus[] = ["draft", "running", "waiting_for_input", "awaiting_confirmation"];
const attentionStatuses: readonly TaskStatus[] = ["waiting_for_input", "awaiting_confirmation", "failed"];

function group(status: TaskStatus): number {
  if (unfinishedStatuses.includes(status)) return 0;
  return status === "completed" ? 1 : 2;
}

export function recentLearningTasks(tasks: readonly TaskRecord[], limit = 4): RecentLearningTask[] {
  if (limit <= 0) return [];
  return tasks
    .filter((task) => task.archivedAt === undefined && task.status !== "cancelled")
    .sort((a, b) => group(a.status) - group(b.status) || compareText(b.updatedAt, a.updatedAt))
    .slice(0, limit)
    .map((task) => ({
      id: task.id,
      title: task.title,
      status: task.status,
      statusLabel: taskStatusLabel(task.status),
      updatedAt: task.updatedAt,
      needsAttention: attentionStatuses.includes(task.status),
    }));
}

export function unfinishedTaskCount(tasks: readonly TaskRecord[]): number {
  return tasks.filter((task) => task.archivedAt === undefined && unfinishedStatuses.includes(task.status)).length;
}
