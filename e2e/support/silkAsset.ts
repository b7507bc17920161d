// Where the production build put the SILK decoder: its WebAssembly file and
// the script chunk that loads it, found by the file's name in the chunks.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { repositoryRoot } from "./headlessHost";

export const distAssets = join(repositoryRoot, "apps/desktop/dist/assets");
export const silkWasmSource = join(repositoryRoot, "node_modules/silk-wasm/lib/silk.wasm");

export interface SilkAssets {
  /** Names of the .wasm files under assets/ whose name starts with "silk". */
  wasmFiles: string[];
  /** Script chunks naming the first of them. */
  loaders: string[];
  /** Script chunks carrying WebAssembly inline (a data: URL or the Base64 of the module's magic). */
  inlining: string[];
}

export function silkAssets(): SilkAssets {
  const names = readdirSync(distAssets);
  const wasmFiles = names.filter((name) => /^silk.*\.wasm$/.test(name));
  const scripts = names.filter((name) => name.endsWith(".js")).map((name) => [name, readFileSync(join(distAssets, name), "utf8")] as const);
  const first = wasmFiles[0];
  return {
    wasmFiles,
    loaders: first === undefined ? [] : scripts.filter(([, code]) => code.includes(first)).map(([name]) => name),
    inlining: scripts.filter(([, code]) => /data:application\/wasm|AGFzbQEAAAA/.test(code)).map(([name]) => name),
  };
}
