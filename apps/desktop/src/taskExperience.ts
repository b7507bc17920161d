// How a task's status is presented to the family.
import type { TaskStatus } from "@quorvellin/contracts";

export interface TaskStatusPresentation {
  state: "preparing" | "working" | "needs_input" | "ready" | "blocked";
  label: string;
  detail: string;
  tone: "neutral" | "active" | "attention" | "success" | "danger";
}

const presentations: Record<TaskStatus, TaskStatusPresentation> = {
  draft: { state: "preparing", label: "准备中", detail: "目标已经整理好，确认后即可开始。", tone: "neutral" },
  running: { state: "working", label: "处理中", detail: "澄栎正在围绕本次目标继续完成任务。", tone: "active" },
  waiting_for_input: { state: "needs_input", label: "等待补充", detail: "还需要一条信息才能安全继续。", tone: "attention" },
  awaiting_confirmation: {
    state: "needs_input",
    label: "等待确认",
    detail: "结果已经准备好，确认后再保存到学习空间。",
    tone: "attention",
  },
  completed: { state: "ready", label: "已完成", detail: "本次任务已经完成，可以继续使用或调整成果。", tone: "success" },
  failed: { state: "blocked", label: "遇到问题", detail: "本次处理没有完成，可以查看原因后重试。", tone: "danger" },
  cancelled: { state: "blocked", label: "遇到问题", detail: "任务已按您的操作停止，需要时可以重新开始。", tone: "neutral" },
};

export function presentTaskStatus(status: TaskStatus): TaskStatusPresentation {
  return presentations[status];
}

export function taskStatusLabel(status: TaskStatus): string {
  return presentations[status].label;
}
