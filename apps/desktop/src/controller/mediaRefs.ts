// Values of the media flows that guard work or outlive a redraw: read and
// written synchronously, never drawn.
import type { PhoneUploadScope } from "./phoneUpload";

export interface MediaRefs {
  updateOperation: "idle" | "checking" | "installing";
  lastUpdateCheckAt: number;
  phoneUploadGeneration: number;
  phoneUploadSessionId: string | null;
  phoneUploadScope: PhoneUploadScope | null;
  phoneUploadSeenIds: Set<string>;
  runAbortController: AbortController | null;
}

export function createMediaRefs(): MediaRefs {
  return {
    updateOperation: "idle",
    lastUpdateCheckAt: 0,
    phoneUploadGeneration: 0,
    phoneUploadSessionId: null,
    phoneUploadScope: null,
    phoneUploadSeenIds: new Set(),
    runAbortController: null,
  };
}
