// Value kinds of this package's own schemas. Each text check reports at most
// one violation per value, with no message unless the rule names one, so the
// package's error map words the rest "Invalid input".
import * as z from "zod";

interface TextRule {
  pattern?: RegExp;
  patternMessage?: string;
}

/** Trimmed text of min..max UTF-16 units (no max: unbounded), optionally matching a pattern. */
export function trimmed(min: number, max?: number, rule: TextRule = {}) {
  return z
    .string()
    .trim()
    .check((payload) => {
      const value = payload.value;
      if (value.length < min || (max !== undefined && value.length > max)) {
        payload.issues.push({ code: "custom", input: value, continue: true });
        return;
      }
      if (rule.pattern && !rule.pattern.test(value)) {
        payload.issues.push({
          code: "custom",
          input: value,
          continue: true,
          ...(rule.patternMessage === undefined ? {} : { message: rule.patternMessage }),
        });
      }
    });
}

/** A list of min..max items (no max: unbounded). */
export function items<S extends z.ZodType>(item: S, min = 0, max?: number) {
  return z.array(item).check((payload) => {
    const length = payload.value.length;
    if (length < min || (max !== undefined && length > max)) {
      payload.issues.push({ code: "custom", input: payload.value, continue: true });
    }
  });
}

/** A finite number within [min, max]. */
export function bounded(min: number, max: number) {
  return z.number().min(min).max(max);
}

/** An integer within [min, max]. */
export function whole(min: number, max: number) {
  return z.number().int().min(min).max(max);
}

/** Exactly one of the texts. */
export function oneOf<const T extends readonly [string, ...string[]]>(values: T) {
  return z.enum(values);
}
