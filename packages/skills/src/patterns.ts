// The fixed pattern tables are kept as their ECMA-262 source and flags and
// compiled once. Two risk patterns backtrack super-linearly on long lines
// (an instruction may hold 100,000 characters and the page has one thread):
// those are tested by equivalent linear scans, which a test compares with
// the compiled pattern.

export interface PatternSource {
  source: string;
  flags: string;
}

export type TextTest = (text: string) => boolean;

const rmRecursiveSource = String.raw`\brm\s+-(?:[^\r\n]*[rf][^\r\n]*)\s+`;
const functionBodySource = String.raw`\bFunction\s*\([^)]*\)\s*\{`;

const isLineBreak = (code: number) => code === 0x0a || code === 0x0d;
const whiteSpace = /\s/u;

// "rm", white space, "-", then on the rest of that line an "r" or "f" that
// is followed later on the line by white space, or by the line break itself.
function rmRecursiveTest(text: string): boolean {
  const starts = /\brm\s+-/giu;
  let rfScan = 0;
  let nextRf = -1;
  let lineInfoEnd = -1;
  let lineEnd = 0;
  let lastSpace = -1;
  for (let match = starts.exec(text); match; match = starts.exec(text)) {
    const from = match.index + match[0].length;
    if (from > lineInfoEnd) {
      // The line holding `from`: where it ends and its last white space.
      lineEnd = from;
      lastSpace = -1;
      while (lineEnd < text.length && !isLineBreak(text.charCodeAt(lineEnd))) {
        if (whiteSpace.test(text[lineEnd] ?? "")) lastSpace = lineEnd;
        lineEnd += 1;
      }
      lineInfoEnd = lineEnd;
    }
    if (nextRf < from) {
      rfScan = Math.max(rfScan, from);
      nextRf = -1;
      while (rfScan < text.length) {
        const char = text[rfScan];
        if (char === "r" || char === "R" || char === "f" || char === "F") {
          nextRf = rfScan;
          break;
        }
        rfScan += 1;
      }
      if (nextRf < 0) return false;
    }
    if (nextRf < lineEnd && (lineEnd < text.length || lastSpace > nextRf)) return true;
  }
  return false;
}

// "Function", white space, "(" and then the first ")" after it, followed by white space and "{".
function functionBodyTest(text: string): boolean {
  const starts = /\bFunction\s*\(/gu;
  let close = -1;
  for (let match = starts.exec(text); match; match = starts.exec(text)) {
    const from = match.index + match[0].length;
    if (close >= from) continue; // same ")" as the start before, already known not to open a body
    close = text.indexOf(")", from);
    if (close < 0) return false;
    let next = close + 1;
    while (next < text.length && whiteSpace.test(text[next] ?? "")) next += 1;
    if (text[next] === "{") return true;
  }
  return false;
}

const linearTests = new Map<string, TextTest>([
  [`${rmRecursiveSource}/iu`, rmRecursiveTest],
  [`${functionBodySource}/u`, functionBodyTest],
]);

/** A compiled pattern: found anywhere in the text, with exactly the given flags. */
export function compilePattern(pattern: PatternSource): TextTest {
  const linear = linearTests.get(`${pattern.source}/${pattern.flags}`);
  if (linear) return linear;
  const expression = new RegExp(pattern.source, pattern.flags.replace(/[gy]/gu, ""));
  return (text) => expression.test(text);
}

/** The compiled pattern without the linear replacements, for comparing the two in tests. */
export function compileLiteralPattern(pattern: PatternSource): TextTest {
  const expression = new RegExp(pattern.source, pattern.flags);
  return (text) => expression.test(text);
}
