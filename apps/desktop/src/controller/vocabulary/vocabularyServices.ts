// The one place the vocabulary view's services are put together: the back
// end's vocabulary and pack commands, and the page's speech, recording,
// transcription and pack-catalogue clients.
import { recordingToWav } from "../../model/audioWav";
import {
  choosePreferredPack,
  downloadKnowledgePackContent,
  fetchKnowledgePackCatalog,
  preferredPackIds,
} from "../../model/knowledgePacks";
import { pronounceEnglish, stopAllSpeech } from "../../model/speechPlayback";
import { transcribeAudio } from "../../model/transcription";
import type { ControllerContext } from "../context";

export function vocabularyServicesOf(context: Pick<ControllerContext, "backEnd">) {
  return {
    commands: context.backEnd.commands,
    speakEnglishText: pronounceEnglish,
    stopSpeechPlayback: stopAllSpeech,
    encodeRecordingAsWav: (recording: Blob) => recordingToWav(recording),
    transcribeAudio: (wav: Blob, durationMs: number) => transcribeAudio(wav, durationMs),
    fetchKnowledgePackCatalog: () => fetchKnowledgePackCatalog(),
    downloadKnowledgePackContent: (manifest: Parameters<typeof downloadKnowledgePackContent>[0]) =>
      downloadKnowledgePackContent(manifest),
    choosePreferredKnowledgePack: choosePreferredPack,
    preferredKnowledgePackIds: preferredPackIds,
  };
}
