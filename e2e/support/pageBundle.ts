// A module of the repository bundled as one classic script for a benchmark
// page's init script, its exports on `window[globalName]`.
import { join } from "node:path";
import { build } from "vite";
import { repositoryRoot } from "./headlessHost";

/** `entry` relative to the repository; `alias` swaps packages for stand-ins. */
export async function pageBundle(entry: string, globalName: string, alias: Record<string, string> = {}): Promise<string> {
  const output = await build({
    configFile: false,
    logLevel: "silent",
    resolve: { alias },
    // A library build leaves this to its user: the page has no `process`.
    define: { "process.env.NODE_ENV": JSON.stringify("production") },
    build: {
      write: false,
      minify: false,
      lib: { entry: join(repositoryRoot, entry), formats: ["iife"], name: globalName },
    },
  });
  const first = Array.isArray(output) ? output[0] : output;
  const chunk = (first as { output: Array<{ type: string; code?: string }> }).output.find((item) => item.type === "chunk");
  if (chunk?.code === undefined) throw new Error(`${entry} did not build`);
  // The init script runs inside a function of its own: name the global explicitly.
  return `${chunk.code}\nwindow.${globalName} = ${globalName};`;
}
