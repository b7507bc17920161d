// The six steps the family sees while a request is worked on, and the two
// rules that move them forward. Every record made or changed here is checked
// against the activity schema: a record that fails it is a programming error.
import { parse, runActivitySchema } from "@quorvellin/contracts";
import type { RunActivity } from "@quorvellin/contracts";

export type RunActivityKind = RunActivity["kind"];
export type RunActivityOutcome = "completed" | "failed" | "cancelled";

export const runActivityKinds: readonly RunActivityKind[] = [
  "context",
  "sources",
  "method",
  "model",
  "verification",
  "artifact",
];

export interface InitialRunActivityOptions {
  runId: string;
  sourceCount: number;
  skillName: string;
  ordinaryMode: boolean;
  modelName: string;
  occurredAt?: string;
}

function checked(record: RunActivity): RunActivity {
  return parse(runActivitySchema, record);
}

function sourcesDetail(sourceCount: number): string {
  return sourceCount > 0
    ? `已纳入 ${sourceCount} 项本地资料或历史依据。`
    : "本次先根据当前问题开始，必要时再向您了解情况。";
}

export function initialRunActivities(options: InitialRunActivityOptions): RunActivity[] {
  const occurredAt = options.occurredAt ?? new Date().toISOString();
  const texts: Record<RunActivityKind, { label: string; detail: string }> = {
    context: { label: "理解问题和当前学生情况", detail: "正在把本轮问题放回持续对话和本地学习空间中理解。" },
    sources: { label: "读取相关资料", detail: sourcesDetail(options.sourceCount) },
    method: { label: "选择处理方法", detail: `由澄栎判断是否调用“${options.skillName}”及其他已启用能力。` },
    model: {
      label: "组织回答",
      detail: options.ordinaryMode
        ? "正在选择更适合本次任务的处理方式；重要结论会自动进入质量复核。"
        : `本次使用 ${options.modelName}。`,
    },
    verification: { label: "核对结构和依据", detail: "回答完成后检查输出结构、引用范围和可执行性。" },
    artifact: { label: "沉淀本次成果", detail: "有长期价值的内容会写入本地学习空间，并保留撤销能力。" },
  };
  return runActivityKinds.map((kind) =>
    checked({
      id: `activity-${options.runId}-${kind}`,
      runId: options.runId,
      kind,
      status: kind === "context" ? "active" : "pending",
      label: texts[kind].label,
      detail: texts[kind].detail,
      occurredAt,
    }),
  );
}

/** Earlier steps complete (a failed or cancelled one keeps its state), the given one becomes active. */
export function advanceRunActivity(
  activities: readonly RunActivity[],
  kind: RunActivityKind,
  occurredAt: string = new Date().toISOString(),
): RunActivity[] {
  const target = runActivityKinds.indexOf(kind);
  return activities.map((activity) => {
    const order = runActivityKinds.indexOf(activity.kind);
    if (order === target) return checked({ ...activity, status: "active", occurredAt });
    if (order < target && activity.status !== "failed" && activity.status !== "cancelled") {
      return checked({ ...activity, status: "completed", occurredAt });
    }
    return activity;
  });
}

/** Completion completes every step; a failure or stop marks only the step that was active. */
export function finishRunActivities(
  activities: readonly RunActivity[],
  outcome: RunActivityOutcome,
  occurredAt: string = new Date().toISOString(),
): RunActivity[] {
  if (outcome === "completed") {
    return activities.map((activity) => checked({ ...activity, status: "completed", occurredAt }));
  }
  const active = activities.findIndex((activity) => activity.status === "active");
  if (active < 0) return [...activities];
  return activities.map((activity, index) =>
    index === active ? checked({ ...activity, status: outcome, occurredAt }) : activity,
  );
}

/** The same list with one step's detail replaced (checked like every other change). */
export function withActivityDetail(
  activities: readonly RunActivity[],
  kind: RunActivityKind,
  detail: string,
): RunActivity[] {
  return activities.map((activity) => (activity.kind === kind ? checked({ ...activity, detail }) : activity));
}
