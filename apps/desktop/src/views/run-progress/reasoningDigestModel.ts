// The digest that stands in for the work notebook when a run has no work
// context: one plain sentence per step of the run.
import type { RunActivity } from "@quorvellin/contracts";

export interface ReasoningDigestEntry {
  id: string;
  title: string;
  summary: string;
  status: RunActivity["status"];
}

const digestTitles: Record<RunActivity["kind"], string> = {
  context: "我先确认这次真正要解决的问题",
  sources: "我再检查本轮允许使用的资料",
  method: "我会据此选择合适的处理方法",
  model: "我正在组织一份便于直接使用的回答",
  verification: "我会在交付前复核重点与边界",
  artifact: "我会把有长期价值的结果整理下来",
};

export function buildReasoningDigest(activities: readonly RunActivity[]): ReasoningDigestEntry[] {
  return activities.map((activity) => ({
    id: activity.id,
    title: digestTitles[activity.kind],
    summary: activity.detail ?? activity.label,
    status: activity.status,
  }));
}
