// The text of a failure, however it arrived: the bridge rejects with plain
// text, but a library or the page may throw an Error or anything else.

export function failureText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/**
 * The failure's text as it came, back-end texts included, or `fallback` when
 * it carries none: for statuses that show whatever went wrong. Statuses with
 * a fixed text of their own use `pageFailureTextOr` (rules/results).
 */
export function failureTextOr(reason: unknown, fallback: string): string {
  const text = reason === undefined || reason === null ? "" : failureText(reason);
  return text === "" ? fallback : text;
}
