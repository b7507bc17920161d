// The product's AI service as tests need it: the grant route answers a
// grant of the scripted kind, and the relay route streams like a provider.
import { createHash } from "node:crypto";
import type { FakeServer, ScriptedAnswer } from "./fakeServer";

export type GrantKind = "valid" | "expired" | "other-run" | "direct" | "foreign-endpoint" | "reversed";

export const grantsPath = "/v1/model-access/grants";
export const relayPath = "/v1/model-access/relay";
export const grantToken = "grant-token-0123456789abcdef";

export interface GrantOptions {
  kind?: GrantKind;
  /** The origin the grant's relay endpoint names. */
  serviceOrigin?: string;
  now?: () => Date;
}

/** Answers grant requests with a grant of the given kind for the run asked. */
export function serveGrants(server: FakeServer, options: GrantOptions = {}): void {
  server.standing(grantsPath, (request): ScriptedAnswer => {
    const asked = JSON.parse(request.body.toString("utf8") || "{}") as { runId?: string };
    const kind = options.kind ?? "valid";
    const now = (options.now ?? (() => new Date()))().getTime();
    const origin = options.serviceOrigin ?? "https://ai.quorvellin.app";
    const grant = {
      version: "1",
      grantId: "grant-1",
      runId: kind === "other-run" ? "another-run" : asked.runId,
      transport: kind === "direct" ? "direct_ephemeral" : "stateless_relay",
      providerId: "vendor",
      modelId: "edu-model",
      endpoint: kind === "foreign-endpoint" ? "https://open.bigmodel.cn/v1/model-access/relay" : `${origin}${relayPath}`,
      bearerToken: grantToken,
      issuedAt: new Date(now - 60_000).toISOString(),
      expiresAt: new Date(kind === "expired" ? now - 1 : kind === "reversed" ? now - 120_000 : now + 300_000).toISOString(),
      disclosure: { destinationLabel: "签约模型厂商", transitLabel: "流式中转", retentionLabel: "不留存" },
      extra: "ignored",
    };
    return { headers: { "content-type": "application/json" }, body: [JSON.stringify(grant)] };
  });
}

export const transcriptionPath = "/v1/speech/transcriptions";
export const synthesisPath = "/v1/speech/synthesis";
export const imagePath = "/v1/image-generation";
export const catalogPath = "/v1/knowledge-packs/catalog";
export const packContentPath = (packId: string, version: string) =>
  `/v1/knowledge-packs/${encodeURIComponent(packId)}/${encodeURIComponent(version)}/content`;

// Encoded once: a standing answer of megabytes (a picture) is written as it is
// on every request.
const json = (value: unknown): ScriptedAnswer => ({
  headers: { "content-type": "application/json" },
  body: [Buffer.from(JSON.stringify(value), "utf8")],
});

/** The smallest well-formed WAV: 44 header bytes and `frames` silent 16-bit mono frames at 16 kHz. */
export function silentWav(frames = 8): Buffer {
  const wav = Buffer.alloc(44 + frames * 2);
  wav.write("RIFF", 0, "ascii");
  wav.writeUInt32LE(36 + frames * 2, 4);
  wav.write("WAVEfmt ", 8, "ascii");
  wav.writeUInt32LE(16, 16);
  wav.writeUInt16LE(1, 20);
  wav.writeUInt16LE(1, 22);
  wav.writeUInt32LE(16_000, 24);
  wav.writeUInt32LE(32_000, 28);
  wav.writeUInt16LE(2, 32);
  wav.writeUInt16LE(16, 34);
  wav.write("data", 36, "ascii");
  wav.writeUInt32LE(frames * 2, 40);
  return wav;
}

export const transcriptionAnswer = (text: string, durationMs = 1_000) => json({ version: "1", text, durationMs });

export const synthesisAnswer = (spokenText: string, wav: Buffer = silentWav()) =>
  json({ version: "1", mediaType: "audio/wav", audioBase64: wav.toString("base64"), characterCount: [...spokenText].length });

/** A picture reply; `pngBytes` stands for the image (only its Base64 length is checked). */
export const imageAnswer = (options: { width?: number; height?: number; pngBytes?: Buffer } = {}) =>
  json({
    version: "1",
    image: {
      mediaType: "image/png",
      dataBase64: (options.pngBytes ?? Buffer.alloc(96, 7)).toString("base64"),
      width: options.width ?? 1024,
      height: options.height ?? 1024,
    },
    usage: { imageCount: 1 },
  });

export type FailureMode = "status" | "wrong-form" | "slow" | "short-body";

/**
 * `good` spoilt in one way: a failure status, a body of the wrong form, an
 * answer whose body never comes, or a body cut off after half its bytes.
 */
export function failingAnswer(mode: FailureMode, good: ScriptedAnswer = json({}), status = 503): ScriptedAnswer {
  const bytes = Buffer.concat((good.body ?? []).map((piece) => Buffer.from(typeof piece === "string" ? piece : "bytes" in piece ? piece.bytes : piece)));
  switch (mode) {
    case "status":
      return { status, body: ["{\"error\":\"unavailable\"}"] };
    case "wrong-form":
      return json({ version: "2", unexpected: true });
    case "slow":
      return { headers: good.headers ?? {}, body: [], hold: true };
    case "short-body":
      return { headers: good.headers ?? {}, body: [bytes.subarray(0, Math.floor(bytes.length / 2))], truncateTo: bytes.length };
  }
}

/** Standing answers of the media routes: every transcription says `text`, synthesis echoes the count, pictures are 1024². */
export function serveMediaRoutes(server: FakeServer, options: { transcript?: string } = {}): void {
  server.standing(transcriptionPath, (request) => {
    const asked = JSON.parse(request.body.toString("utf8") || "{}") as { durationMs?: number };
    return transcriptionAnswer(options.transcript ?? "你好，澄栎", asked.durationMs ?? 1_000);
  });
  server.standing(synthesisPath, (request) => {
    const asked = JSON.parse(request.body.toString("utf8") || "{}") as { text?: string };
    return synthesisAnswer(asked.text ?? "");
  });
  server.standing(imagePath, imageAnswer());
}

export interface PackFixture {
  manifest: Record<string, unknown>;
  content: string;
}

/** A pack manifest whose `contentBytes` and `sha256` fit `content`. */
export function packFixture(packId: string, content: string, overrides: Record<string, unknown> = {}): PackFixture {
  const bytes = Buffer.from(content, "utf8");
  const manifest = {
    schemaVersion: 1,
    packId,
    displayName: `${packId} 词表`,
    description: "official English words",
    version: "1.0.0",
    kind: "knowledge_pack",
    fileName: `${packId}.json`,
    sha256: createHash("sha256").update(bytes).digest("hex"),
    contentBytes: bytes.length,
    entryCount: 1,
    language: "en",
    license: "CC-BY-4.0",
    permissions: "none",
    reviewStatus: "internal_validation",
    signatureBase64url: "c2lnbmF0dXJl",
    ...overrides,
  };
  return { manifest, content };
}

/** Serves a catalogue of the packs and each pack's content. */
export function servePacks(server: FakeServer, packs: PackFixture[]): void {
  server.standing(catalogPath, json({ version: "1", packs: packs.map((pack) => pack.manifest) }));
  for (const pack of packs) {
    server.standing(packContentPath(String(pack.manifest.packId), String(pack.manifest.version)), {
      headers: { "content-type": "application/json" },
      body: [pack.content],
    });
  }
}
