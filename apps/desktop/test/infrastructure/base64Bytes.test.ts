import { describe, expect, it } from "vitest";
import { base64OfBytes, base64OfBytesInPieces, bytesOfBase64, bytesOfBase64InPieces } from "../../src/infrastructure/base64Bytes";

// Every byte value, and lengths on both sides of the 32 KiB pieces and of a
// Base64 group.
const sample = (length: number) => Uint8Array.from({ length }, (_, index) => (index * 7 + (index >> 8)) & 0xff);
const lengths = [0, 1, 2, 3, 4, 0x8000 - 1, 0x8000, 0x8000 + 1, 3 * 0x8000 + 2];

describe("Base64 of bytes", () => {
  it.each(lengths)("agrees with Node's codec both ways at %i bytes, in pieces and not", (length) => {
    const bytes = sample(length);
    const expected = Buffer.from(bytes).toString("base64");
    expect(base64OfBytesInPieces(bytes)).toBe(expected);
    expect(base64OfBytes(bytes)).toBe(expected);
    // Compared as buffers: element-wise matching of 100 KB takes seconds.
    expect(Buffer.from(bytesOfBase64InPieces(expected)).equals(bytes)).toBe(true);
    expect(Buffer.from(bytesOfBase64(expected)).equals(bytes)).toBe(true);
  });

  it("encodes only the view it is given, not the buffer behind it", () => {
    const view = sample(64).subarray(5, 12);
    expect(base64OfBytes(view)).toBe(Buffer.from(view).toString("base64"));
    expect(base64OfBytesInPieces(view)).toBe(Buffer.from(view).toString("base64"));
  });

  it("reads text without padding and refuses text that is not Base64", () => {
    expect(bytesOfBase64InPieces("AAEC/w")).toEqual(new Uint8Array([0, 1, 2, 0xff]));
    expect(() => bytesOfBase64InPieces("A")).toThrow();
    expect(() => bytesOfBase64InPieces("ab$d")).toThrow();
  });
});
