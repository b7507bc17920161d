// The five first-person notes of the work notebook, made from the run's work
// context and its activities, and the progress sentence of each tool call.
import type { RunActivity } from "@quorvellin/contracts";
import { cutUtf16 } from "@quorvellin/domain";
import type { WorkContext } from "../../store/controllerState";

export type RunWorkContext = WorkContext;

export interface PublicWorkNote {
  id: string;
  title: string;
  detail: string;
  status: RunActivity["status"];
}

export { toolProgressLabel, toolProgressLabels } from "../../rules/runs/toolProgress";

const skillMethodNotes: Readonly<Record<string, string>> = {
  "immediate-learning": "先定位真正卡点，再用更容易理解的方式讲清楚，最后用一道低负担自测确认是否学会。",
  "document-organization": "先保留原资料，再提取重点、建立分类和来源关系，最终只生成可撤销的整理建议。",
  "scheduled-task": "先识别要安排的事项、时间与重复规则；信息不够时只追问一个最关键的问题。",
  "stage-review": "对比本阶段的真实记录，只提炼有证据支持的变化、风险和下一步，不制造分数或趋势。",
  "scheduled-task-execution": "核对安排与当前资料是否仍匹配，再决定执行、调整还是暂缓，并说明依据。",
};

export function skillMethodNote(skillId: string): string {
  return Object.hasOwn(skillMethodNotes, skillId)
    ? skillMethodNotes[skillId]!
    : "把事实、观察、仍待验证的判断和可执行建议分开，避免把预测或经验直接写成结论。";
}

/** Trimmed, white space collapsed, and cut to `limit` UTF-16 units with "…"; never between the halves of a surrogate pair. */
export function clipNoteText(text: string, limit = 72): string {
  const collapsed = text.trim().replace(/\s+/g, " ");
  return collapsed.length > limit ? `${cutUtf16(collapsed, limit)}…` : collapsed;
}

const nonEmpty = (parts: readonly string[]) => parts.filter((part) => part !== "");

function scopeNote(context: RunWorkContext) {
  const goal = clipNoteText(context.taskSummary.trim() || context.knowledgePoint.trim() || "本次问题");
  const focus = nonEmpty([clipNoteText(context.subject, 36), clipNoteText(context.knowledgePoint, 36)]).join(" · ");
  return {
    title: `我先把“${goal}”整理成明确任务`,
    detail:
      focus === ""
        ? "已确认本轮要解决的核心问题和交付目标，回答不会偏离当前任务。"
        : `当前聚焦：${focus}。回答会围绕这个目标展开，不把无关信息堆给您。`,
  };
}

function evidenceDetail(labels: readonly string[]): string {
  if (labels.length === 0) return "本轮没有额外附件，只使用您刚才提供的信息；缺少关键背景时不会擅自补造。";
  const names = labels
    .slice(0, 3)
    .map((label) => clipNoteText(label, 26))
    .join("、");
  return `本轮纳入 ${labels.length} 项资料：${names}${labels.length > 3 ? "等" : ""}。资料没有覆盖的内容会明确标为待确认。`;
}

function routeDetail(context: RunWorkContext): string {
  const capabilities =
    context.capabilityLabels.length === 0
      ? "根据问题类型选择当前已审核的处理能力。"
      : `采用 ${context.capabilityLabels.map((label) => clipNoteText(label, 24)).join("、")}。`;
  if (context.leadExpertName === undefined || context.leadExpertName === "") return capabilities;
  const how = context.expertSelectionSource === "manual" ? "按您的选择" : "根据问题自动匹配";
  return `${how}，由${context.leadExpertName}主责；${capabilities}`;
}

export function publicWorkNoteEntries(context: RunWorkContext, activities: readonly RunActivity[]): PublicWorkNote[] {
  const statusOf = (kind: RunActivity["kind"]) => activities.find((activity) => activity.kind === kind)?.status ?? "pending";
  const scope = scopeNote(context);
  const verifyTail = context.independentReview
    ? "；重要结果还会交给独立复核流程检查，发现问题会自动修正。"
    : "，并把仍缺少的信息明确标出来。";
  return [
    { id: `${context.runId}-scope`, ...scope, status: statusOf("context") },
    {
      id: `${context.runId}-evidence`,
      title: "我正在核对这次可以使用的资料",
      detail: evidenceDetail(context.evidenceLabels),
      status: statusOf("sources"),
    },
    {
      id: `${context.runId}-route`,
      title: "我已经决定由谁处理、调用哪些能力",
      detail: routeDetail(context),
      status: statusOf("method"),
    },
    {
      id: `${context.runId}-compose`,
      title: "我正在按可直接使用的结构组织回答",
      detail: skillMethodNote(context.skillId),
      status: statusOf("model"),
    },
    {
      id: `${context.runId}-verify`,
      title: "交付前，我会复核这些重点",
      detail: `检查回答是否真正回应问题、是否混淆事实与推测、重要结论是否有依据${verifyTail}`,
      status: statusOf("verification"),
    },
  ];
}

/** The newest non-blank detail of an active step, trimmed. */
export function latestLiveDetail(activities: readonly RunActivity[]): string | undefined {
  for (let index = activities.length - 1; index >= 0; index -= 1) {
    const activity = activities[index]!;
    const detail = activity.detail?.trim() ?? "";
    if (activity.status === "active" && detail !== "") return detail;
  }
  return undefined;
}

export function elapsedProcessingLabel(start: string | number | Date, now: number | Date): string {
  const startMs = new Date(start).getTime();
  const nowMs = new Date(now).getTime();
  const seconds = Number.isFinite(startMs) && Number.isFinite(nowMs) ? Math.max(0, Math.floor((nowMs - startMs) / 1000)) : 0;
  if (seconds < 60) return `已处理 ${seconds} 秒`;
  return `已处理 ${Math.floor(seconds / 60)} 分 ${String(seconds % 60).padStart(2, "0")} 秒`;
}
