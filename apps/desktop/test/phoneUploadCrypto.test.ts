// The phone page's /crypto.js entry: byte for byte the AES-256-GCM a browser's
// own WebCrypto produces (ciphertext followed by the 16-byte tag).
import { webcrypto } from "node:crypto";
import { describe, expect, it } from "vitest";
import "../phone-upload/crypto";

type NobleGcm = (key: Uint8Array, nonce: Uint8Array, aad: Uint8Array, plaintext: Uint8Array) => Uint8Array;

describe("__quorvellinNobleGcm", () => {
  it("seals exactly as WebCrypto does, for empty and multi-block plaintexts", async () => {
    const seal = (globalThis as { __quorvellinNobleGcm?: NobleGcm }).__quorvellinNobleGcm;
    expect(typeof seal).toBe("function");
    const key = webcrypto.getRandomValues(new Uint8Array(32));
    const nonce = webcrypto.getRandomValues(new Uint8Array(12));
    const aad = new TextEncoder().encode("quorvellin-phone-upload-v1");
    const cryptoKey = await webcrypto.subtle.importKey("raw", key, "AES-GCM", false, ["encrypt"]);
    for (const length of [0, 1, 16, 1000]) {
      const plaintext = webcrypto.getRandomValues(new Uint8Array(length));
      const expected = new Uint8Array(
        await webcrypto.subtle.encrypt({ name: "AES-GCM", iv: nonce, additionalData: aad, tagLength: 128 }, cryptoKey, plaintext),
      );
      expect(seal!(key, nonce, aad, plaintext)).toEqual(expected);
    }
  });
});
