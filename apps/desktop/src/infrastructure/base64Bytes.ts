// Standard Base64 of bytes and back, for payloads of megabytes (media for the
// import, chunks of the HTTP bridge, recordings): the engine's own codec where
// it has one, Node's Buffer where the tests run, else a conversion in pieces
// that never builds one string per byte.

type EngineBytes = Uint8Array & { toBase64?: () => string };
interface NodeBuffer {
  from(text: string, encoding: "base64"): Uint8Array;
  from(buffer: ArrayBufferLike, offset: number, length: number): { toString(encoding: "base64"): string };
}

const engineFromBase64 = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;
const engineToBase64 = (Uint8Array.prototype as EngineBytes).toBase64;
const nodeBuffer = (globalThis as { Buffer?: NodeBuffer }).Buffer;

// Arguments per String.fromCharCode call: far below any engine's limit.
const piece = 0x8000;

/** The conversion of engines without a Base64 codec of their own. */
export function base64OfBytesInPieces(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let start = 0; start < bytes.length; start += piece) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(start, start + piece) as unknown as number[]));
  }
  return btoa(parts.join(""));
}

/** The conversion of engines without a Base64 codec of their own; fails on text that is not Base64. */
export function bytesOfBase64InPieces(text: string): Uint8Array<ArrayBuffer> {
  const binary = atob(text);
  const bytes = new Uint8Array(binary.length);
  for (let index = 0; index < binary.length; index += 1) bytes[index] = binary.charCodeAt(index);
  return bytes;
}

export function base64OfBytes(bytes: Uint8Array): string {
  if (engineToBase64 !== undefined) return engineToBase64.call(bytes);
  if (nodeBuffer !== undefined) return nodeBuffer.from(bytes.buffer, bytes.byteOffset, bytes.byteLength).toString("base64");
  return base64OfBytesInPieces(bytes);
}

/** Standard Base64 (ASCII white space ignored, padding optional) to bytes. */
export function bytesOfBase64(text: string): Uint8Array<ArrayBuffer> {
  if (engineFromBase64 !== undefined) return engineFromBase64(text) as Uint8Array<ArrayBuffer>;
  if (nodeBuffer !== undefined) return nodeBuffer.from(text, "base64") as Uint8Array<ArrayBuffer>;
  return bytesOfBase64InPieces(text);
}
