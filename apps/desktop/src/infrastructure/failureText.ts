// The text of a failure, however it arrived: the bridge rejects with plain
// text, but a library or the page may throw an Error or anything else.

export function failureText(reason: unknown): string {
  if (typeof reason === "string") return reason;
  if (reason instanceof Error) return reason.message;
  return String(reason);
}

/** The failure's text, or `fallback` when the failure carries none. */
export function failureTextOr(reason: unknown, fallback: string): string {
  const text = reason === undefined || reason === null ? "" : failureText(reason);
  return text === "" ? fallback : text;
}

/**
 * For places that show only the front end's own failures: an Error raised in
 * the page shows its message, while a back-end refusal (plain text) and
 * anything else show `fallback`.
 */
export function ownFailureTextOr(reason: unknown, fallback: string): string {
  return reason instanceof Error && reason.message !== "" ? reason.message : fallback;
}
