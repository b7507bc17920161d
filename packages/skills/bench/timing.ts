// Timing helpers of the skill benchmarks: the median of several rounds after
// warming up, and one line comparing a subject with its baseline.

function median(samples: number[]): number {
  const sorted = [...samples].sort((left, right) => left - right);
  return sorted[Math.floor(sorted.length / 2)] ?? 0;
}

/** The median time of `rounds` runs, in milliseconds, after three warm-up runs. */
export function time(run: () => unknown, rounds: number): number {
  for (let warm = 0; warm < 3; warm += 1) run();
  const samples: number[] = [];
  for (let round = 0; round < rounds; round += 1) {
    const start = performance.now();
    run();
    samples.push(performance.now() - start);
  }
  return median(samples);
}

/** Prints both times and their ratio against the goal. */
export function report(name: string, subject: number, baseline: number, goal: number) {
  const ratio = subject / baseline;
  console.log(
    `${name}: ${subject.toFixed(3)} ms against ${baseline.toFixed(3)} ms, ratio ${ratio.toFixed(2)} (goal ≤ ${goal}: ${ratio <= goal ? "met" : "MISSED"})`,
  );
}
