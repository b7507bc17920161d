// The value kinds every record schema is built from. Lengths are UTF-16 code
// units (JavaScript string length); text kinds trim with String.prototype.trim,
// which removes every Unicode white-space and line-terminator character
// (U+00A0, U+3000 and U+FEFF among them).
import * as z from "zod";

// Lengths and counts are checked here rather than with the library's own
// length checks, which measure text in code points.
function lengthWithin(min: number | undefined, max: number | undefined) {
  return (value: string | readonly unknown[], ctx: z.RefinementCtx) => {
    const origin = typeof value === "string" ? "string" : "array";
    if (min !== undefined && value.length < min) {
      ctx.addIssue({
        code: "too_small",
        origin,
        minimum: min,
        inclusive: true,
        message: `Too small: expected ${origin} to have >=${min} ${origin === "string" ? "characters" : "items"}`,
      });
    }
    if (max !== undefined && value.length > max) {
      ctx.addIssue({
        code: "too_big",
        origin,
        maximum: max,
        inclusive: true,
        message: `Too big: expected ${origin} to have <=${max} ${origin === "string" ? "characters" : "items"}`,
      });
    }
  };
}

/** Text trimmed at both ends whose trimmed length lies in [min, max]; no max means no upper bound. */
export function text(min: number, max?: number) {
  return z.string().trim().superRefine(lengthWithin(min, max));
}

/** Text taken unchanged, bounded in length; without bounds the empty text passes too. */
export function rawText(min?: number, max?: number) {
  return min === undefined && max === undefined ? z.string() : z.string().superRefine(lengthWithin(min, max));
}

/** A list of a to b elements, each checked as the item schema. */
export function list<S extends z.ZodType>(item: S, min?: number, max?: number) {
  return z.array(item).superRefine(lengthWithin(min, max));
}

/** Record identifiers: trimmed, 1 to 128 long, any characters. */
export const recordIdSchema = text(1, 128);

// The date's digits stand at fixed places: year 0–3, month 5–6, day 8–9.
const timestampPattern = /^\d{4}-\d{2}-\d{2}T(?:[01]\d|2[0-3]):[0-5]\d(?::[0-5]\d(?:\.\d+)?)?Z$/;

function daysInMonth(year: number, month: number): number {
  if (month === 2) {
    const leap = (year % 4 === 0 && year % 100 !== 0) || year % 400 === 0;
    return leap ? 29 : 28;
  }
  return month === 4 || month === 6 || month === 9 || month === 11 ? 30 : 31;
}

/** The decimal number of the ASCII digits at [from, to). */
function digitsAt(value: string, from: number, to: number): number {
  let number = 0;
  for (let index = from; index < to; index += 1) number = number * 10 + value.charCodeAt(index) - 48;
  return number;
}

/** True for UTC date-time text of the accepted form whose date exists in the Gregorian calendar. */
export function isTimestampText(value: string): boolean {
  // Read without a match array: word lists check thousands of these at once.
  if (!timestampPattern.test(value)) return false;
  const year = digitsAt(value, 0, 4);
  const month = digitsAt(value, 5, 7);
  const day = digitsAt(value, 8, 10);
  return month >= 1 && month <= 12 && day >= 1 && day <= daysInMonth(year, month);
}

/** UTC date and time ending in Z, taken unchanged. */
export const timestampSchema = z.string().superRefine((value, ctx) => {
  if (!isTimestampText(value)) {
    ctx.addIssue({
      code: "invalid_format",
      format: "datetime",
      message: "Invalid timestamp: expected a UTC date and time such as 2026-07-14T08:00:00.000Z",
    });
  }
});

/** A whole number within the safe integer range and within [min, max]. */
export function integer(min: number, max?: number) {
  const schema = z.number().int().min(min);
  return max === undefined ? schema : schema.max(max);
}

/** A finite number, optionally bounded. */
export function number(min?: number, max?: number) {
  let schema = z.number();
  if (min !== undefined) schema = schema.min(min);
  if (max !== undefined) schema = schema.max(max);
  return schema;
}

export const flagSchema = z.boolean();

/** Any JSON object, members unchecked; arrays and null are refused. */
export const jsonObjectSchema = z.record(z.string(), z.unknown());

/** Text that parses as an absolute URL after trimming; the trimmed text is kept. */
export function url(maxLength?: number) {
  return text(0, maxLength).superRefine((value, ctx) => {
    if (!URL.canParse(value)) {
      ctx.addIssue({ code: "invalid_format", format: "url", message: "Invalid URL: expected an absolute URL" });
    }
  });
}

// Cross-member rules run only while every member has the right type and
// value set: lengths, counts, ranges and formats may have failed already.
const blockingCodes = new Set(["invalid_type", "invalid_value", "unrecognized_keys", "invalid_union"]);

export const crossMemberRulesApply = (payload: { issues: ReadonlyArray<{ code?: string }> }): boolean =>
  !payload.issues.some((issue) => issue.code !== undefined && blockingCodes.has(issue.code));

export type RuleContext = z.RefinementCtx;

/** Adds the record's cross-member rules to an object schema. */
export function withRules<S extends z.ZodType>(schema: S, rules: (value: z.output<S>, ctx: RuleContext) => void) {
  return schema.superRefine(rules, { when: crossMemberRulesApply });
}

/** Raises an issue of code "custom" at the given path. */
export function customIssue(ctx: RuleContext, message: string, path: PropertyKey[]): void {
  ctx.addIssue({ code: "custom", message, path });
}

// Enumerations and constants first check the JSON kind, so that a missing
// member reads as "invalid_type" like every other missing member.

/** Exactly one of the listed texts, case-sensitive. */
export function enumeration<const T extends readonly [string, ...string[]]>(values: T) {
  return z.string().pipe(z.enum(values));
}

/** Exactly the given JSON value: the text "1" and the number 1 differ. */
export function constant<const T extends string | number | boolean>(value: T) {
  const kind = typeof value === "string" ? z.string() : typeof value === "number" ? z.number() : z.boolean();
  return (kind as unknown as z.ZodType<T>).pipe(z.literal(value));
}
