// A decoding context and a metadata element that answer scripted audio, for
// the audio modules' tests.
import type { AudioFacilities, DecodedAudio, MetadataElement } from "../../src/model/audioWav";

export function decodedAudio(channels: Float32Array[], sampleRate: number, duration?: number): DecodedAudio {
  return {
    numberOfChannels: channels.length,
    sampleRate,
    length: channels[0]?.length ?? 0,
    duration: duration ?? (channels[0]?.length ?? 0) / sampleRate,
    getChannelData: (channel) => channels[channel]!,
  };
}

export interface FakeAudio {
  facilities: AudioFacilities;
  decodes: number;
  closes: number;
  revoked: string[];
}

/** `metadata`: the duration the probe reports, "error", or "silent" (never answers). */
export function fakeAudio(decoded: DecodedAudio | Error, metadata: number | "error" | "silent" = decoded instanceof Error ? 1 : decoded.duration): FakeAudio {
  const fake: FakeAudio = {
    decodes: 0,
    closes: 0,
    revoked: [],
    facilities: {
      createDecodingContext: () => ({
        decodeAudioData: async () => {
          fake.decodes += 1;
          if (decoded instanceof Error) throw decoded;
          return decoded;
        },
        close: async () => {
          fake.closes += 1;
        },
      }),
      createMetadataElement: () => {
        const element: MetadataElement & { duration: number } = {
          preload: "",
          src: "",
          duration: Number.NaN,
          onloadedmetadata: null,
          onerror: null,
          // Like a page's element: unloaded, it no longer knows a duration.
          load: () => void (element.duration = Number.NaN),
          removeAttribute: () => undefined,
        };
        queueMicrotask(() => {
          if (metadata === "silent") return;
          if (metadata === "error") element.onerror?.();
          else {
            element.duration = metadata;
            element.onloadedmetadata?.();
          }
        });
        return element;
      },
      createObjectURL: () => "blob:audio-1",
      revokeObjectURL: (url) => fake.revoked.push(url),
    },
  };
  return fake;
}

export const someFile = (bytes = 1_000, type = "audio/mpeg") => new Blob([new Uint8Array(bytes)], { type });
