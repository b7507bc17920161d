// Libraries that only some views need and that would weigh down the first
// load: each is fetched on first use, once, as its own chunk.

export function once<T>(load: () => Promise<T>): () => Promise<T> {
  let pending: Promise<T> | undefined;
  return () => {
    pending ??= load().catch((reason: unknown) => {
      // A failed fetch may succeed later; do not keep the rejection.
      pending = undefined;
      throw reason;
    });
    return pending;
  };
}

// Its style sheet comes with it: most pages show no formula.
export const loadKatex = once(async () => {
  const [katex] = await Promise.all([import("katex"), import("katex/dist/katex.min.css")]);
  return katex.default;
});
export const loadMermaid = once(async () => (await import("mermaid")).default);
export const loadJsxGraph = once(async () => (await import("jsxgraph")).default);
// Only the view: labels are converted by the caller, never through markmap's
// Markdown transformer.
export const loadMarkmap = once(async () => (await import("markmap-view")).Markmap);
export const loadMathjs = once(async () => import("mathjs"));
