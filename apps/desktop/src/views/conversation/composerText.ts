// The composer's fixed texts: the placeholder by run state and queue mode,
// and the queue modes offered while a run is running.
import type { QueueMode } from "../../controller/preferences";

export const queueModeOptions: readonly { value: QueueMode; label: string; description: string }[] = [
  { value: "steer", label: "调整当前任务", description: "在当前安全步骤结束后按新的要求继续。" },
  { value: "followup", label: "完成后处理", description: "保留当前结果，随后在同一对话中处理这条消息。" },
  { value: "interrupt", label: "停止并改做", description: "停止当前任务，立即把这条消息作为新目标。" },
];

export function composerPlaceholder(running: boolean, queueMode: QueueMode): string {
  if (!running) return "说说你现在最想弄清楚的事情…";
  if (queueMode === "steer") return "直接说出要调整的地方，澄栎会按最新要求继续…";
  if (queueMode === "interrupt") return "输入新的目标，发送后将停止当前任务…";
  return "输入后续问题，当前任务完成后接着处理…";
}

export const liveHeadings: Partial<Record<string, string>> = {
  waiting: "下一步需要您的确认",
  running: "正在帮您处理",
  completed: "结果已准备好",
  failed: "这一步遇到了问题",
  cancelled: "本次处理已停止",
};
