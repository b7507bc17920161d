// Values of the media flows that guard work or outlive a redraw: read and
// written synchronously, never drawn.
import type { PhoneUploadScope } from "./phoneUpload";
import type { VoiceFlows } from "./voice";

export interface MediaRefs {
  updateOperation: "idle" | "checking" | "installing";
  lastUpdateCheckAt: number;
  phoneUploadGeneration: number;
  phoneUploadSessionId: string | null;
  phoneUploadScope: PhoneUploadScope | null;
  phoneUploadSeenIds: Set<string>;
  /** The voice handlers of the controller on screen, for the run's completion and failure. */
  voice: VoiceFlows | null;
}

export function createMediaRefs(): MediaRefs {
  return {
    updateOperation: "idle",
    lastUpdateCheckAt: 0,
    phoneUploadGeneration: 0,
    phoneUploadSessionId: null,
    phoneUploadScope: null,
    phoneUploadSeenIds: new Set(),
    voice: null,
  };
}
