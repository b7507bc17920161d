// Instruction-type skills a family added to its workspace or to one student.
import * as z from "zod";
import { enumeration, list, recordIdSchema, text, timestampSchema, url } from "./valueKinds";

export const skillSourceSchema = enumeration(["official", "third_party", "family_private"]);
export const skillStatusSchema = enumeration(["enabled", "disabled", "quarantined"]);
export type SkillSource = z.output<typeof skillSourceSchema>;
export type SkillStatus = z.output<typeof skillStatusSchema>;

export const installedSkillRecordSchema = z.strictObject({
  id: recordIdSchema,
  source: skillSourceSchema,
  displayName: text(1, 120),
  description: text(1, 2000),
  version: text(1, 64),
  status: skillStatusSchema,
  instructions: text(1, 262144),
  sourceUrl: url(2048).optional(),
  riskFindings: list(text(1, 1000), undefined, 100),
  workspaceId: recordIdSchema,
  studentId: recordIdSchema.optional(),
  createdAt: timestampSchema,
  updatedAt: timestampSchema,
});
export type InstalledSkillRecord = z.output<typeof installedSkillRecordSchema>;
