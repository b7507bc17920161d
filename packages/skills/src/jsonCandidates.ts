// The candidate JSON texts of a model answer: the whole answer, its fenced
// blocks and its balanced objects. The brace scan restarts one character
// after every unclosed "{", which read literally rescans the rest of the
// answer each time; here every walk's end is found from one right-to-left
// pass, so an answer of unclosed fragments costs time linear in its length.

/**
 * For every position and walk state, where a walk entering that position
 * first closes one level more than it opened (-1: never). A walk in a given
 * state behaves the same from a position on whichever "{" it started at, so
 * one table serves every start.
 */
function closingTable(text: string): Int32Array {
  const length = text.length;
  const outside = new Int32Array(length + 1);
  const inString = new Int32Array(length + 1);
  const escaped = new Int32Array(length + 1);
  outside[length] = -1;
  inString[length] = -1;
  escaped[length] = -1;
  for (let position = length - 1; position >= 0; position -= 1) {
    const code = text.charCodeAt(position);
    escaped[position] = inString[position + 1]!;
    inString[position] =
      code === 0x5c ? escaped[position + 1]! : code === 0x22 ? outside[position + 1]! : inString[position + 1]!;
    if (code === 0x22) {
      outside[position] = inString[position + 1]!;
    } else if (code === 0x7d) {
      outside[position] = position;
    } else if (code === 0x7b) {
      const matching = outside[position + 1]!;
      outside[position] = matching < 0 ? -1 : outside[matching + 1]!;
    } else {
      outside[position] = outside[position + 1]!;
    }
  }
  return outside;
}

function balancedObjects(text: string): string[] {
  const found: string[] = [];
  let outside: Int32Array | undefined;
  for (let start = text.indexOf("{"); start >= 0; ) {
    outside ??= closingTable(text);
    const close = outside[start + 1]!;
    if (close >= 0) {
      found.push(text.slice(start, close + 1));
      start = text.indexOf("{", close + 1);
    } else {
      start = text.indexOf("{", start + 1);
    }
  }
  return found;
}

/** The candidate texts of an answer, in order and without repeats. */
export function extractJsonCandidates(answer: string): string[] {
  const text = (answer.startsWith("\uFEFF") ? answer.slice(1) : answer).trim();
  const candidates: string[] = [];
  if (text.length > 0) candidates.push(text);
  for (const match of text.matchAll(/```(?:[jJ][sS][oO][nN])?([\s\S]*?)```/gu)) {
    const content = (match[1] ?? "").trim();
    if (content.length > 0) candidates.push(content);
  }
  candidates.push(...balancedObjects(text));
  return [...new Set(candidates)];
}
