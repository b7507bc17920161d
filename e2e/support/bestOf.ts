// The machine is shared: the fastest of many rounds is the steadiest figure
// of a short computation, since other work only ever adds time.

/** The fastest of `rounds` runs, in milliseconds, after three warm-up runs. */
export function bestOf(run: () => unknown, rounds: number): number {
  for (let warm = 0; warm < 3; warm += 1) run();
  let best = Number.POSITIVE_INFINITY;
  for (let round = 0; round < rounds; round += 1) {
    const start = performance.now();
    run();
    best = Math.min(best, performance.now() - start);
  }
  return best;
}
