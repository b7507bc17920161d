// The text a status with a fixed text of its own shows for a failure: the
// page's own checks explain themselves, while a back-end failure (plain text)
// or a network failure of the HTTP bridge or of a lazily loaded module (a
// TypeError, as fetch and import() report them) would only confuse a family.

/**
 * An error raised by the page's own checks shows its message; a back-end
 * failure, a TypeError or an error without a message shows `fallback`.
 */
export function pageFailureTextOr(reason: unknown, fallback: string): string {
  return reason instanceof Error && !(reason instanceof TypeError) && reason.message !== "" ? reason.message : fallback;
}
