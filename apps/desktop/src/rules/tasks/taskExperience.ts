// How a task is presented to the family: its status, goal, duration and
// history line, its notification, and the request that revises one version
// of its result. Pure functions of their arguments (times use the local zone).
import type { ArtifactRecord, ConversationMessageRecord, TaskGoal, TaskRecord, TaskStatus } from "@quorvellin/contracts";
import { cutUtf16 } from "@quorvellin/domain";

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

/** The members of a planner result a task goal is made from. */
export interface GoalPlan {
  taskSummary: string;
  complexity: "quick" | "multi_step";
  deliverables: readonly string[];
  completionCriteria: readonly string[];
}

export function goalFromPlan(plan: GoalPlan, attachments: readonly unknown[]): TaskGoal {
  return {
    summary: plan.taskSummary,
    deliverables: plan.deliverables.slice(0, 4),
    completionCriteria: plan.completionCriteria.slice(0, 4),
    sourceSummary:
      attachments.length > 0
        ? `将优先参考您选择的 ${attachments.length} 份资料，并结合当前对话。`
        : "将结合当前对话，并按需查找当前学生学习空间中的相关资料。",
    requiresConfirmation: plan.complexity === "multi_step",
  };
}

// Month, day and time, as task and recovery cards show them. Made at first
// use: a formatter loads the locale's calendar data, which a start does not need.
let timeFormat: Intl.DateTimeFormat | undefined;
export const shortTimeFormat = () =>
  (timeFormat ??= new Intl.DateTimeFormat("zh-CN", { month: "numeric", day: "numeric", hour: "2-digit", minute: "2-digit" }));

export function formatTaskTime(time: string): string {
  const instant = Date.parse(time);
  return Number.isFinite(instant) ? shortTimeFormat().format(instant) : "";
}

export function taskDurationLabel(task: Pick<TaskRecord, "createdAt" | "updatedAt" | "completedAt">): string {
  const start = Date.parse(task.createdAt);
  const end = Date.parse(task.completedAt ?? task.updatedAt);
  if (!Number.isFinite(start) || !Number.isFinite(end) || end <= start) return "不到1分钟";
  const minutes = Math.max(1, Math.floor((end - start) / 60000 + 0.5));
  if (minutes < 60) return `${minutes}分钟`;
  const hours = Math.floor(minutes / 60);
  const rest = minutes % 60;
  return rest > 0 ? `${hours}小时${rest}分钟` : `${hours}小时`;
}

export interface TaskHistorySummary {
  outcomeSummary: string;
  sourceCount: number;
  artifactCount: number;
  latestArtifactVersion: number | undefined;
  durationLabel: string;
  updatedLabel: string;
}

export function summarizeTaskForHistory(
  task: TaskRecord,
  artifacts: readonly ArtifactRecord[],
  messages: readonly ConversationMessageRecord[],
): TaskHistorySummary {
  const versions = artifacts.filter((artifact) => artifact.taskId === task.id).sort((a, b) => b.version - a.version);
  const sources = new Set(messages.filter((message) => message.taskId === task.id).flatMap((message) => message.sourceIds));
  return {
    outcomeSummary: task.outcomeSummary ?? versions[0]?.title ?? task.goal?.deliverables[0] ?? "继续打开任务可查看详细过程。",
    sourceCount: sources.size,
    artifactCount: versions.length,
    latestArtifactVersion: versions[0]?.version,
    durationLabel: taskDurationLabel(task),
    updatedLabel: formatTaskTime(task.completedAt ?? task.updatedAt),
  };
}

export const adjustmentBodyLimit = 24000;

/** The request that asks for a partial revision of one version of a result; throws its failure text. */
export function buildArtifactAdjustmentPrompt(
  task: Pick<TaskRecord, "title">,
  artifact: Pick<ArtifactRecord, "version" | "content">,
  instruction: string,
): string {
  const wanted = instruction.trim();
  if (wanted === "") throw new Error("请先说明希望调整的部分");
  const body = artifact.content?.body ?? "";
  if (body === "") throw new Error("当前成果没有可供调整的正文");
  const shown =
    body.length > adjustmentBodyLimit
      ? `${cutUtf16(body, adjustmentBodyLimit)}\n\n[原成果较长，以上为本次可调整的主要内容]`
      : body;
  return [
    `请对“${task.title}”的第 ${artifact.version} 版成果做一次局部调整。`,
    `需要调整：${wanted}`,
    "除上述部分外，保持其他已经确认的结构、事实和结论不变。不要从头重写，也不要声称已经保存。",
    "原成果如下：",
    shown,
  ].join("\n\n");
}

const notifiedPrefixes: Partial<Record<TaskStatus, string>> = {
  waiting_for_input: "等待补充",
  awaiting_confirmation: "等待确认",
  completed: "已完成",
  failed: "遇到问题",
};

export function taskNotificationContent(
  task: Pick<TaskRecord, "status" | "title" | "outcomeSummary">,
): { title: string; body: string } | undefined {
  const prefix = notifiedPrefixes[task.status];
  if (prefix === undefined) return undefined;
  const detail = presentations[task.status].detail;
  return {
    title: `${prefix} · ${task.title}`,
    body: task.status === "completed" ? (task.outcomeSummary ?? detail) : detail,
  };
}
