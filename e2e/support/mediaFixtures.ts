// Files the media tests hand to the page and the fakes: PCM WAV recordings,
// a PNG the size the picture service names, and an English pack signed with
// a key made for the test run.
import { generateKeyPairSync, sign } from "node:crypto";
import type { KeyObject } from "node:crypto";
import { packFixture } from "../../tools/fakes/aiService";

/** A 16-bit PCM WAV of `seconds` of a quiet 440 Hz tone. */
export function toneWav(seconds: number, sampleRate = 16_000, channels = 1): Buffer {
  const frames = Math.round(seconds * sampleRate);
  const dataBytes = frames * channels * 2;
  const wav = Buffer.alloc(44 + dataBytes);
  wav.write("RIFF", 0, "ascii");
  wav.writeUInt32LE(36 + dataBytes, 4);
  wav.write("WAVEfmt ", 8, "ascii");
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(channels, 22);
  wav.writeUInt32LE(sampleRate, 24);
  wav.writeUInt32LE(sampleRate * channels * 2, 28);
  wav.writeUInt16LE(channels * 2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write("data", 36, "ascii");
  wav.writeUInt32LE(dataBytes, 40);
  for (let frame = 0; frame < frames; frame += 1) {
    const sample = Math.round(3_000 * Math.sin((2 * Math.PI * 440 * frame) / sampleRate));
    for (let channel = 0; channel < channels; channel += 1) wav.writeInt16LE(sample, 44 + (frame * channels + channel) * 2);
  }
  return wav;
}

/** The PNG signature and an IHDR naming the size, padded to `byteLength` (only these are checked on save). */
export function pngOf(width: number, height: number, byteLength = 4_096): Buffer {
  const png = Buffer.alloc(Math.max(byteLength, 33), 0x5a);
  Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]).copy(png, 0);
  png.writeUInt32BE(13, 8);
  png.write("IHDR", 12, "ascii");
  png.writeUInt32BE(width, 16);
  png.writeUInt32BE(height, 20);
  return png;
}

export interface PackSigner {
  /** The public key as the host takes it (QUORVELLIN_VALIDATION_PACK_PUBLIC_KEY). */
  publicKey: string;
  privateKey: KeyObject;
}

export function createPackSigner(): PackSigner {
  const { publicKey, privateKey } = generateKeyPairSync("ed25519");
  const jwk = publicKey.export({ format: "jwk" }) as { x: string };
  return { publicKey: jwk.x, privateKey };
}

export interface PackEntry {
  term: string;
  phonetic: string;
  partOfSpeech: string;
  meaning: string;
  examples: string[];
  wordFamily: string[];
}

const oneWord: PackEntry[] = [
  { term: "apple", phonetic: "/ˈæp.əl/", partOfSpeech: "noun", meaning: "苹果", examples: ["An apple a day."], wordFamily: [] },
];

/** A pack of the given words (one by default) with its manifest, signed over the manifest's signed fields. */
export function signedPack(signer: PackSigner, packId: string, version = "1.0.0", entries: PackEntry[] = oneWord) {
  const displayName = `${packId} 词表`;
  const content = JSON.stringify({
    schemaVersion: 1,
    packId,
    version,
    title: displayName,
    notice: "仅供学习使用。",
    entries,
  });
  const { manifest } = packFixture(packId, content, { version, displayName, entryCount: entries.length });
  const field = (name: string) => String(manifest[name]);
  const signed = ["qv-knowledge-v1.0", ...[
    "packId", "displayName", "description", "version", "kind", "fileName", "sha256", "contentBytes", "entryCount",
    "language", "license", "permissions", "reviewStatus",
  ].map(field)].join("\n");
  const signatureBase64url = sign(null, Buffer.from(signed, "utf8"), signer.privateKey).toString("base64url");
  return { manifest: { ...manifest, signatureBase64url }, content };
}

/** A SILK voice message of `seconds` of the tone, encoded by silk-wasm at 24 kHz as WeChat sends it. */
export async function silkVoice(seconds: number): Promise<Buffer> {
  const { encode } = await import("silk-wasm");
  const pcm = toneWav(seconds, 24_000).subarray(44);
  return Buffer.from((await encode(pcm, 24_000)).data);
}
