// The candidate JSON texts of a model answer: the whole answer, its fenced
// blocks and its balanced objects. The brace scan restarts one character
// after every unclosed "{", which read literally rescans the rest of the
// answer each time; here every walk's end is found from one right-to-left
// pass, so an answer of unclosed fragments costs time linear in its length.

// The table is reused between calls: a fresh large typed array costs more
// to map and zero than the whole pass over the answer.
const pooledLimit = 1 << 21;
let pool = new Int32Array(0);

/**
 * For every position, where a walk entering it outside a string first closes
 * one level more than it opened (-1: never). A walk behaves the same from a
 * position on whichever "{" it started at, so one table serves every start;
 * the string states need only their value at the next position.
 */
function closingTable(text: string): Int32Array {
  const length = text.length;
  let outside: Int32Array;
  if (length + 1 > pooledLimit) {
    outside = new Int32Array(length + 1);
  } else {
    if (pool.length < length + 1) pool = new Int32Array(Math.min(pooledLimit, Math.max(length + 1, pool.length * 2)));
    outside = pool;
  }
  outside[length] = -1;
  let nextInString = -1;
  let nextEscaped = -1;
  for (let position = length - 1; position >= 0; position -= 1) {
    const code = text.charCodeAt(position);
    const after = outside[position + 1]!;
    const inString = code === 0x5c ? nextEscaped : code === 0x22 ? after : nextInString;
    if (code === 0x22) outside[position] = nextInString;
    else if (code === 0x7d) outside[position] = position;
    else if (code === 0x7b) outside[position] = after < 0 ? -1 : outside[after + 1]!;
    else outside[position] = after;
    nextEscaped = nextInString;
    nextInString = inString;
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
