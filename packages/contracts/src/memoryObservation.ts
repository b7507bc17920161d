// Observations the system holds about a student, and when they count.
import * as z from "zod";
import { enumeration, list, recordIdSchema, text, timestampSchema } from "./valueKinds";

export const memoryObservationStatusSchema = enumeration(["active", "expired", "excluded"]);
export const verificationStatusSchema = enumeration(["pending", "confirmed", "disputed"]);
export type MemoryObservationStatus = z.output<typeof memoryObservationStatusSchema>;
export type VerificationStatus = z.output<typeof verificationStatusSchema>;

export const memoryObservationRecordSchema = z.object({
  id: recordIdSchema,
  workspaceId: recordIdSchema,
  studentId: recordIdSchema,
  statement: text(1, 2000),
  sourceIds: list(recordIdSchema, 1),
  status: memoryObservationStatusSchema,
  verificationStatus: verificationStatusSchema,
  observedAt: timestampSchema,
  expiresAt: timestampSchema.optional(),
  createdAt: timestampSchema,
  updatedAt: timestampSchema,
});
export type MemoryObservationRecord = z.output<typeof memoryObservationRecordSchema>;

export type EvaluationTime = Date | number | string;

function instantOf(time: EvaluationTime): number {
  if (time instanceof Date) return time.getTime();
  if (typeof time === "number") return time;
  return Date.parse(time);
}

/** Whether the observation counts for the student at the given time (default now). */
export function isMemoryObservationValid(
  observation: MemoryObservationRecord,
  studentId: string,
  at: EvaluationTime = new Date(),
): boolean {
  const now = instantOf(at);
  if (!Number.isFinite(now)) {
    throw new Error("Memory observation evaluation time is invalid");
  }
  if (observation.studentId !== studentId) return false;
  if (observation.status !== "active" || observation.verificationStatus === "disputed") return false;
  if (observation.expiresAt === undefined) return true;
  const expiry = Date.parse(observation.expiresAt);
  return Number.isFinite(expiry) && expiry > now;
}

/** The observations valid for the student at the given time, in list order. */
export function validMemoryObservations(
  observations: readonly MemoryObservationRecord[],
  studentId: string,
  at: EvaluationTime = new Date(),
): MemoryObservationRecord[] {
  return observations.filter((observation) => isMemoryObservationValid(observation, studentId, at));
}
