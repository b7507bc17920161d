// Stands in for "silk-wasm" in the benchmark bundle: the decoder the page
// itself serves (its chunk and WebAssembly file under the page's origin),
// named by `qvSilkModule`.
export async function decode(input: Uint8Array, sampleRate: number): Promise<{ data: Uint8Array; duration: number }> {
  const url = (globalThis as { qvSilkModule?: string }).qvSilkModule;
  if (url === undefined) throw new Error("qvSilkModule is not set");
  const silk = (await import(/* @vite-ignore */ url)) as { decode: typeof decode };
  return silk.decode(input, sampleRate);
}
