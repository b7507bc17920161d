// Core product records: students, the workspace, tasks and artifacts.
import * as z from "zod";
import { enumeration, integer, list, rawText, recordIdSchema, text, timestampSchema } from "./valueKinds";

export const studentGradeSchema = enumeration(["高中", "高一", "高二", "高三"]);
export type StudentGrade = z.output<typeof studentGradeSchema>;

export const studentRecordSchema = z.object({
  id: recordIdSchema,
  displayName: text(1, 80),
  grade: studentGradeSchema,
});
export type StudentRecord = z.output<typeof studentRecordSchema>;

export const workspaceRecordSchema = z.object({
  id: recordIdSchema,
  name: text(1, 120),
  students: list(studentRecordSchema, 1),
  currentStudentId: recordIdSchema,
  createdAt: timestampSchema,
});
export type WorkspaceRecord = z.output<typeof workspaceRecordSchema>;

export const taskStatusSchema = enumeration([
  "draft",
  "running",
  "waiting_for_input",
  "awaiting_confirmation",
  "completed",
  "failed",
  "cancelled",
]);
export type TaskStatus = z.output<typeof taskStatusSchema>;

export const taskGoalSchema = z.object({
  summary: text(1, 240),
  deliverables: list(text(1, 160), 1, 4),
  completionCriteria: list(text(1, 160), 1, 4),
  sourceSummary: text(1, 240),
  requiresConfirmation: z.boolean(),
});
export type TaskGoal = z.output<typeof taskGoalSchema>;

export const taskRecordSchema = z.object({
  id: recordIdSchema,
  workspaceId: recordIdSchema,
  studentId: recordIdSchema,
  title: text(1, 160),
  status: taskStatusSchema,
  skillId: recordIdSchema.optional(),
  goal: taskGoalSchema.optional(),
  outcomeSummary: text(1, 500).optional(),
  completedAt: timestampSchema.optional(),
  archivedAt: timestampSchema.optional(),
  createdAt: timestampSchema,
  updatedAt: timestampSchema,
});
export type TaskRecord = z.output<typeof taskRecordSchema>;

export const artifactStatusSchema = enumeration(["draft", "proposed", "accepted", "written", "superseded", "reverted"]);
export type ArtifactStatus = z.output<typeof artifactStatusSchema>;

export const artifactContentSchema = z.object({
  format: enumeration(["markdown", "json"]),
  body: rawText(1),
  displayBody: text(1, 1048576).optional(),
  sourceIds: list(recordIdSchema, 1),
  generatedBy: z.object({
    skillId: enumeration(["immediate-learning", "document-organization", "open-analysis"]),
    skillVersion: z.string().regex(/^\d+\.\d+\.\d+$/),
    outputContractName: recordIdSchema,
  }),
  generatedAt: timestampSchema,
});
export type ArtifactContent = z.output<typeof artifactContentSchema>;

export const artifactRecordSchema = z.object({
  id: recordIdSchema,
  workspaceId: recordIdSchema,
  studentId: recordIdSchema,
  taskId: recordIdSchema,
  title: text(1, 160),
  status: artifactStatusSchema,
  version: integer(1),
  createdAt: timestampSchema,
  content: artifactContentSchema.optional(),
});
export type ArtifactRecord = z.output<typeof artifactRecordSchema>;
