// The text operations of capability search: normalised text, word and Han
// bigram tokens, and the phrase match the scoring rules are built on.

/** NFKC, zh-CN lower case, every run of characters other than letters and numbers as one space, trimmed. */
export function normalizeSearchText(text: string): string {
  return text
    .normalize("NFKC")
    .toLocaleLowerCase("zh-CN")
    .replace(/[^\p{L}\p{N}]+/gu, " ")
    .trim();
}

const hanRun = /\p{Script=Han}{2,}/gu;

function tokensOfNormalized(normalized: string): Set<string> {
  const tokens = new Set<string>();
  for (const word of normalized.split(" ")) if (word.length > 0) tokens.add(word);
  for (const match of normalized.matchAll(hanRun)) {
    tokens.add(match[0]);
    const characters = Array.from(match[0]);
    for (let index = 0; index + 1 < characters.length; index += 1) {
      tokens.add(`${characters[index]}${characters[index + 1]}`);
    }
  }
  return tokens;
}

/** The words of the normalised text, and every Han run of two or more characters with its bigrams. */
export function searchTokens(text: string): Set<string> {
  return tokensOfNormalized(normalizeSearchText(text));
}

/** How many members of one token set are in the other. */
export function tokenOverlap(left: ReadonlySet<string>, right: ReadonlySet<string>): number {
  let count = 0;
  for (const token of left) if (right.has(token)) count += 1;
  return count;
}

/** A text prepared once for many phrase matches. */
export interface PreparedSearchText {
  normalized: string;
  tokens: Set<string>;
}

export function prepareSearchText(text: string): PreparedSearchText {
  const normalized = normalizeSearchText(text);
  return { normalized, tokens: tokensOfNormalized(normalized) };
}

// Phrases come from manifests and are matched against every request: each is
// prepared once. The cache is emptied when it grows past its bound.
const preparedPhrases = new Map<string, PreparedSearchText>();
const preparedPhraseLimit = 4096;

/** `prepareSearchText` of a phrase that recurs, kept for the next match. */
export function preparedSearchPhrase(phrase: string): PreparedSearchText {
  let prepared = preparedPhrases.get(phrase);
  if (prepared === undefined) {
    if (preparedPhrases.size >= preparedPhraseLimit) preparedPhrases.clear();
    prepared = prepareSearchText(phrase);
    preparedPhrases.set(phrase, prepared);
  }
  return prepared;
}

function preparedPhraseMatches(text: PreparedSearchText, phrase: string): boolean {
  const prepared = preparedSearchPhrase(phrase);
  if (prepared.normalized.length === 0) return false;
  if (text.normalized.includes(prepared.normalized)) return true;
  return tokenOverlap(prepared.tokens, text.tokens) >= 2;
}

/** The text holds the phrase, or the two share at least two tokens. */
export function phraseMatches(text: string | PreparedSearchText, phrase: string): boolean {
  return preparedPhraseMatches(typeof text === "string" ? prepareSearchText(text) : text, phrase);
}
