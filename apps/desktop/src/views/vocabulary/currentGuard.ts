// Answers that arrive after the student, the target or the view has changed
// are dropped: every start takes a token, and only the latest token is current.
export interface CurrentGuard {
  /** A new token; every earlier one stops being current. */
  next(): number;
  isCurrent(token: number): boolean;
  /** No token is current any more (the view is gone). */
  dispose(): void;
}

export function createCurrentGuard(): CurrentGuard {
  let latest = 0;
  let disposed = false;
  return {
    next: () => (latest += 1),
    isCurrent: (token) => !disposed && token === latest,
    dispose: () => {
      disposed = true;
      latest += 1;
    },
  };
}
