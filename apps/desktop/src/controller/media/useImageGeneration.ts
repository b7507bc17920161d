// Binds the picture flow: the waiting request, its confirmation and the last picture.
import { useCallback } from "react";
import type { AspectRatio } from "../../model/imageGeneration";
import { patchSlice, useSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { runImageGeneration } from "./imageGeneration";
import type { ImageGenerationPorts } from "./imageGeneration";

export function useImageGeneration(context: ControllerContext, ports: ImageGenerationPorts) {
  const imageGeneration = useSlice(context.store, "imageGeneration");
  return {
    imagePromptDraft: imageGeneration.promptDraft,
    generatedImage: imageGeneration.generatedImage,
    setImageAspectRatio: useCallback((aspectRatio: AspectRatio) => {
      const draft = context.store.getState().imageGeneration.promptDraft;
      if (draft !== null) patchSlice(context.store, "imageGeneration", { promptDraft: { ...draft, aspectRatio } });
    }, [context]),
    cancelImageGeneration: useCallback(() => patchSlice(context.store, "imageGeneration", { promptDraft: null }), [context]),
    runImageGeneration: useCallback(
      () => runImageGeneration(context, ports),
      [context, ports],
    ),
  };
}
