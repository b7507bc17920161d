// Libraries that only some views need and that would weigh down the first
// load: each is fetched on first use, once, as its own chunk.

function once<T>(load: () => Promise<T>): () => Promise<T> {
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

export const loadKatex = once(async () => (await import("katex")).default);
export const loadMermaid = once(async () => (await import("mermaid")).default);
export const loadJsxGraph = once(async () => (await import("jsxgraph")).default);
export const loadMarkmap = once(async () => {
  const [lib, view] = await Promise.all([import("markmap-lib"), import("markmap-view")]);
  return { Transformer: lib.Transformer, Markmap: view.Markmap };
});
export const loadMathjs = once(async () => import("mathjs"));
