// Binds the media flows that share one set of ports per controller: updates,
// evidence import, the phone upload, image generation, voice and the
// knowledge packs, in this order.
import { useState } from "react";
import type { ControllerContext } from "../context";
import { createMediaPorts } from "./mediaPorts";
import { useEvidenceImport } from "./useEvidenceImport";
import { useImageGeneration } from "./useImageGeneration";
import { useKnowledgePacks } from "../vocabulary/useKnowledgePacks";
import { usePhoneUpload } from "./usePhoneUpload";
import { useUpdates } from "../automations/useUpdates";
import { useVoice } from "./useVoice";

export function useMedia(context: ControllerContext) {
  const [mediaPorts] = useState(() => createMediaPorts(context));
  const updates = useUpdates(context);
  const evidenceImport = useEvidenceImport(context, mediaPorts);
  const phoneUpload = usePhoneUpload(context, mediaPorts);
  const imageGeneration = useImageGeneration(context, mediaPorts);
  const voice = useVoice(context, mediaPorts);
  const knowledgePacks = useKnowledgePacks(context);
  return { ...updates, ...evidenceImport, ...phoneUpload, ...imageGeneration, ...voice, ...knowledgePacks };
}
