// What the vocabulary view needs from outside: the back end's vocabulary and
// pack commands, and the page's speech, recording and pack-catalogue clients.
// The App passes them in; tests pass fakes.
import type { NativeCommands } from "../../infrastructure/nativeCommands";
import type { EnglishAccent, PackManifestFacts, VocabularyViewState } from "./vocabularyModel";

export type VocabularyCommands = Pick<
  NativeCommands,
  | "listVocabularyItems"
  | "saveVocabularyItem"
  | "recordVocabularyReview"
  | "readOfficialKnowledgePackStatus"
  | "verifyOfficialKnowledgePackManifest"
  | "installOfficialKnowledgePack"
  | "uninstallOfficialKnowledgePack"
  | "searchOfficialKnowledgePack"
>;

// Method syntax on purpose: the App's clients take the full manifest type.
export interface VocabularyServices {
  commands: VocabularyCommands;
  speakEnglishText(text: string, onFinished: () => void, accent: EnglishAccent): Promise<unknown>;
  stopSpeechPlayback(): void;
  encodeRecordingAsWav(recording: Blob): Promise<Blob>;
  transcribeAudio(wav: Blob, durationMs: number): Promise<{ text: string }>;
  fetchKnowledgePackCatalog(): Promise<readonly PackManifestFacts[]>;
  downloadKnowledgePackContent(manifest: PackManifestFacts): Promise<string>;
  choosePreferredKnowledgePack(
    manifests: readonly PackManifestFacts[],
    packId?: string | null,
  ): PackManifestFacts | undefined;
  preferredKnowledgePackIds: readonly string[];
}

export type StatePatch = Partial<VocabularyViewState> | ((state: VocabularyViewState) => Partial<VocabularyViewState>);

/** The view's flows run over this: the scope, the services, and the shared state. */
export interface VocabularyContext {
  workspaceId: string;
  studentId: string;
  desktopRuntime: boolean;
  services: VocabularyServices;
  get(): VocabularyViewState;
  update(patch: StatePatch): void;
  newId(): string;
  confirm(message: string): boolean;
}
