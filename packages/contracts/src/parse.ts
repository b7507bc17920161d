// Parsing entry points shared by every caller. A failed `parse` raises an
// error whose message is the JSON text of the issue list, indented by two.
import * as z from "zod";

export type RecordIssue = z.core.$ZodIssue;
export type SafeParseResult<T> = { success: true; data: T } | { success: false; issues: RecordIssue[] };
export const RecordValidationError = z.ZodError;

export function parse<S extends z.ZodType>(schema: S, value: unknown): z.output<S> {
  return schema.parse(value);
}

export function safeParse<S extends z.ZodType>(schema: S, value: unknown): SafeParseResult<z.output<S>> {
  const result = schema.safeParse(value);
  return result.success ? { success: true, data: result.data } : { success: false, issues: result.error.issues };
}
