// The run's progress in one headline: how many steps are done, which one is
// under way, and the tone the progress block takes.
import type { RunActivity } from "@quorvellin/contracts";

export type RunProgressStatus = "waiting" | "running" | "completed" | "failed" | "cancelled";
export type RunProgressTone = "complete" | "attention" | "quiet" | "working";

export interface RunProgressSummary {
  completedCount: number;
  totalCount: number;
  headline: string;
  detail: string;
  tone: RunProgressTone;
}

export function summarizeRunProgress(status: RunProgressStatus, activities: readonly RunActivity[]): RunProgressSummary {
  const completedCount = activities.filter((activity) => activity.status === "completed").length;
  const totalCount = activities.length;
  const position = activities.findIndex(
    (activity) => activity.status === "active" || activity.status === "failed" || activity.status === "cancelled",
  );
  const current = position < 0 ? undefined : activities[position];
  const counts = { completedCount, totalCount };
  switch (status) {
    case "completed":
      return { ...counts, headline: "本次处理已经完成", detail: "结果已核对，可以继续追问或保存为学习成果。", tone: "complete" };
    case "waiting":
      return {
        ...counts,
        headline: "正在等待您确认下一步",
        detail: "确认前不会执行这项操作；您也可以拒绝，已经完成的内容仍会保留。",
        tone: "attention",
      };
    case "failed":
      return {
        ...counts,
        headline: current === undefined ? "本次处理遇到问题" : `处理到“${current.label}”时遇到问题`,
        detail: "已完成的内容仍然保留，确认后可以从这里重新尝试。",
        tone: "attention",
      };
    case "cancelled":
      return { ...counts, headline: "本次处理已经停止", detail: "问题和已选资料都没有丢失，需要时可以重新开始。", tone: "quiet" };
    default:
      return {
        ...counts,
        headline: current === undefined ? "正在准备本次任务" : `正在进行第 ${position + 1} 步：${current.label}`,
        detail: current?.detail ?? "澄栎正在理解问题并准备合适的处理方法。",
        tone: "working",
      };
  }
}

/** "{done}/{total} 步完成", with "—" for a run that has no steps yet. */
export function progressCountLabel(summary: Pick<RunProgressSummary, "completedCount" | "totalCount">): string {
  return `${summary.completedCount}/${summary.totalCount === 0 ? "—" : summary.totalCount} 步完成`;
}
