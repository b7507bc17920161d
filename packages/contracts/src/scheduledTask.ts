// Instructions to carry out for a student later, once or repeatedly.
import * as z from "zod";
import { enumeration, recordIdSchema, text, timestampSchema } from "./valueKinds";

export const scheduledTaskStatusSchema = enumeration(["active", "paused", "completed", "cancelled"]);
export type ScheduledTaskStatus = z.output<typeof scheduledTaskStatusSchema>;

export const scheduledTaskScheduleSchema = z.object({
  kind: enumeration(["once", "recurring"]),
  expression: text(1, 240),
  timezone: text(1, 80),
});
export type ScheduledTaskSchedule = z.output<typeof scheduledTaskScheduleSchema>;

export const scheduledTaskRecordSchema = z.object({
  id: recordIdSchema,
  workspaceId: recordIdSchema,
  studentId: recordIdSchema,
  origin: enumeration(["user", "model_review"]).default("user"),
  sourceTaskId: recordIdSchema.optional(),
  openingQuestion: text(1, 500).optional(),
  instruction: text(1, 4000),
  schedule: scheduledTaskScheduleSchema,
  status: scheduledTaskStatusSchema,
  dueAt: timestampSchema.optional(),
  lastEvaluatedAt: timestampSchema.optional(),
  lastRunAt: timestampSchema.optional(),
  createdAt: timestampSchema,
  updatedAt: timestampSchema,
});
export type ScheduledTaskRecord = z.output<typeof scheduledTaskRecordSchema>;
