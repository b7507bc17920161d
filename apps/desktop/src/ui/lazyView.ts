// Views the first frame does not draw: each loads as its own chunk when first
// shown, so the page starts with less script to run.
import { lazy } from "react";
import type { ComponentType } from "react";

export function lazyView<P extends object>(load: () => Promise<ComponentType<P>>) {
  return lazy(async () => ({ default: await load() }));
}
