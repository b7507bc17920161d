// The inputs and plan builders of the three automation skills. Schedules run
// only while the program is open; these prompts take no outside action.
import * as z from "zod";
import { scheduledTaskRecordSchema, scheduledTaskScheduleSchema, scheduledTaskStatusSchema, timestampSchema } from "@quorvellin/contracts";
import { items, trimmed } from "./schemaKinds";
import { identifierText, requiredText } from "./skillContracts";
import { evidenceList, fragmentList, fragmentsCiteEvidence, planCreator } from "./skillPlan";

const existingTaskSchema = z.object({
  id: identifierText,
  instruction: trimmed(1, 4000),
  schedule: scheduledTaskScheduleSchema,
  status: scheduledTaskStatusSchema,
  dueAt: timestampSchema.optional(),
});

export const scheduledTaskInputSchema = z.object({
  currentTime: timestampSchema.optional(),
  request: requiredText,
  existingTasks: items(existingTaskSchema, 0, 100),
  evidence: evidenceList(),
  evidenceFragments: fragmentList().optional(),
});
export type ScheduledTaskInput = z.output<typeof scheduledTaskInputSchema>;

export const stageReviewInputSchema = z
  .object({
    evidence: evidenceList(2),
    evidenceFragments: fragmentList(1),
    periodStart: timestampSchema,
    periodEnd: timestampSchema,
  })
  .superRefine((input, ctx) => {
    if (Date.parse(input.periodEnd) <= Date.parse(input.periodStart)) {
      ctx.addIssue({ code: "custom", path: ["periodEnd"], message: "periodEnd 必须晚于 periodStart" });
    }
    fragmentsCiteEvidence(input, ctx);
  });
export type StageReviewInput = z.output<typeof stageReviewInputSchema>;

export const scheduledTaskExecutionInputSchema = z
  .object({
    currentTime: timestampSchema,
    task: scheduledTaskRecordSchema,
    evidence: evidenceList(),
    evidenceFragments: fragmentList(1),
  })
  .superRefine(fragmentsCiteEvidence);
export type ScheduledTaskExecutionInput = z.output<typeof scheduledTaskExecutionInputSchema>;

function scheduleLine(task: z.output<typeof existingTaskSchema>): string {
  return [
    `- ID=${task.id}`,
    `状态=${task.status}`,
    `事项=${task.instruction}`,
    `时间=${task.schedule.kind}/${task.schedule.expression}/${task.schedule.timezone}`,
    `dueAt=${task.dueAt ?? "未设置"}`,
  ].join("；");
}

export const createScheduledTaskPlan = planCreator({
  skillId: "scheduled-task",
  outputContractName: "scheduled-task-output-v1",
  inputSchema: scheduledTaskInputSchema,
  build: (input) => ({
    userLines: [
      `当前时间：${input.currentTime ?? new Date().toISOString()}`,
      `用户请求：${input.request}`,
      "当前学生已有安排：",
      ...(input.existingTasks.length === 0 ? ["- 当前没有已安排任务"] : input.existingTasks.map(scheduleLine)),
    ],
    evidenceHeading: "本次证据：",
    evidence: input.evidence,
    evidenceFragments: input.evidenceFragments ?? [],
  }),
});

export const createStageReviewPlan = planCreator({
  skillId: "stage-review",
  outputContractName: "stage-review-output-v2",
  inputSchema: stageReviewInputSchema,
  build: (input) => ({
    userLines: [`复盘周期：${input.periodStart} 至 ${input.periodEnd}`],
    evidenceHeading: "候选证据：",
    evidence: input.evidence,
    evidenceFragments: input.evidenceFragments,
  }),
});

export const createScheduledTaskExecutionPlan = planCreator({
  skillId: "scheduled-task-execution",
  outputContractName: "scheduled-task-execution-output-v1",
  inputSchema: scheduledTaskExecutionInputSchema,
  checkScope: (input, scope) => {
    if (input.task.workspaceId !== scope.workspaceId || input.task.studentId !== scope.studentId) {
      throw new Error(`Scheduled task ${input.task.id} is outside the active student scope`);
    }
  },
  build: (input) => {
    const { task } = input;
    return {
      userLines: [
        `当前时间：${input.currentTime}`,
        `安排 ID：${task.id}`,
        `安排状态：${task.status}`,
        `安排事项：${task.instruction}`,
        `安排时间：${task.schedule.kind} / ${task.schedule.expression} / ${task.schedule.timezone}`,
        `原到期时间：${task.dueAt ?? "未设置"}`,
        `上次判断时间：${task.lastEvaluatedAt ?? "无"}`,
        `上次执行时间：${task.lastRunAt ?? "无"}`,
      ],
      evidenceHeading: "本次真实本地证据：",
      evidence: input.evidence,
      evidenceFragments: input.evidenceFragments,
    };
  },
});
