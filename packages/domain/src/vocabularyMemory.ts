// The comparison form of a vocabulary term: two spellings of one word or
// phrase (width, case, spacing) are the same term.

export function normalizeTerm(term: string): string {
  return term.normalize("NFKC").trim().replace(/\s+/g, " ").toLowerCase();
}
