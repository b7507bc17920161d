// How this package validates values and words its violations: every issue
// without a message of its own reads "Invalid input", and a violation becomes
// the text line "a.b.0: message" with "$" standing for the root.
import type * as z from "zod";

export interface Violation {
  path: PropertyKey[];
  message: string;
}

/** The error map of this package: issues without a message of their own read "Invalid input". */
export const invalidInputMessage = (): string => "Invalid input";

/** One violation as a text line. */
export function violationLine(violation: Violation): string {
  const path = violation.path.length === 0 ? "$" : violation.path.map(String).join(".");
  return `${path}: ${violation.message}`;
}

/** A value refused by one of this package's schemas; the message lists every violation. */
export class ValidationError extends Error {
  override readonly name = "ValidationError";
  readonly violations: Violation[];
  constructor(violations: Violation[]) {
    super(violations.map(violationLine).join("；") || "Invalid input");
    this.violations = violations;
  }
  get lines(): string[] {
    return this.violations.map(violationLine);
  }
}

export type Checked<T> = { success: true; data: T } | { success: false; violations: Violation[] };

/** Validates with the package's error map. */
export function check<S extends z.ZodType>(schema: S, value: unknown): Checked<z.output<S>> {
  const result = schema.safeParse(value, { error: invalidInputMessage });
  if (result.success) return { success: true, data: result.data };
  return {
    success: false,
    violations: result.error.issues.map((issue) => ({ path: [...issue.path], message: issue.message })),
  };
}

/** Validates with the package's error map; a refused value raises a `ValidationError`. */
export function validate<S extends z.ZodType>(schema: S, value: unknown): z.output<S> {
  const result = check(schema, value);
  if (!result.success) throw new ValidationError(result.violations);
  return result.data;
}

/** White space of the front end's text rules (the set String.prototype.trim removes) folded to one space, trimmed. */
export function foldWhiteSpace(value: string): string {
  return value.replace(/\s+/gu, " ").trim();
}
