// The status text a family sees for a failed run: a readable Chinese message
// passes as it is; technical, schema-like or overlong ones never reach them.
export const defaultFailureFallback = "这次处理没有完成，请重新处理。";

/** Messages of schema, contract and JSON checks, whatever their wording. */
export const schemaFailurePattern =
  /(?:invalid_type|invalid input|zod|skill\s[\w-]+|输出合同|合同校验|有效\s*json|"expected"|"path"|"code"|回答缺少必要内容)/iu;

const structureText = "这次回答的结构不完整，澄栎已自动整理但仍未通过核对。请点击“重新处理”，不需要重新描述问题。";
const reviewText = "这次回答尚未完成核对，请点击“重新处理”，不需要重新描述问题。";
const shownLimit = 240;

/** The fixed texts that send the family to "重新处理", each as it reads where none is offered. */
const withoutRetry = new Map([
  [structureText, "这次回答的结构不完整，澄栎已自动整理但仍未通过核对。"],
  [reviewText, "这次回答尚未完成核对。"],
  [defaultFailureFallback, "这次处理没有完成。"],
]);

/** Whether a shown failure text sends the family to the "重新处理" button. */
export function asksForRetry(notice: string): boolean {
  return withoutRetry.has(notice);
}

/** A shown failure text for a run that offers no retry: it no longer points at a button that is not there. */
export function noticeWithoutRetry(notice: string): string {
  return withoutRetry.get(notice) ?? notice;
}

function messageOf(failure: unknown): string {
  if (failure instanceof Error) return failure.message;
  if (failure === undefined || failure === null) return "";
  return String(failure);
}

/** A character that is neither ASCII nor white space: the message is not purely technical. */
function hasReadableCharacter(message: string): boolean {
  for (const character of message) {
    if (character.charCodeAt(0) > 0x7f && !/\s/u.test(character)) return true;
  }
  return false;
}

export function presentModelFailure(failure: unknown, fallback: string = defaultFailureFallback): string {
  const message = messageOf(failure).trim();
  if (message === "") return fallback;
  if (schemaFailurePattern.test(message) || message.startsWith("[") || message.startsWith("{")) return structureText;
  if (message.includes("独立复核")) return reviewText;
  if (!hasReadableCharacter(message) || message.length > shownLimit) return fallback;
  return message;
}
