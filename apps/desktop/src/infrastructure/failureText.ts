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
 * a fixed text of their own use `pageFailureTextOr`.
 */
export function failureTextOr(reason: unknown, fallback: string): string {
  const text = reason === undefined || reason === null ? "" : failureText(reason);
  return text === "" ? fallback : text;
}

/**
 * For statuses that show a fixed text for back-end failures: an error raised
 * by the page's own checks shows its message; a back-end failure (plain text)
 * or a network failure of the HTTP bridge (a TypeError, as fetch reports
 * them) shows `fallback`.
 */
export function pageFailureTextOr(reason: unknown, fallback: string): string {
  return reason instanceof Error && !(reason instanceof TypeError) && reason.message !== "" ? reason.message : fallback;
}
