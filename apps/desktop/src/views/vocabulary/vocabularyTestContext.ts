// A vocabulary context over a plain state object and recording fakes, for the
// flows' tests.
import type { VocabularyItemRecord } from "@quorvellin/contracts";
import { createVocabularyItem } from "@quorvellin/domain";
import { initialVocabularyState } from "./vocabularyModel";
import type { VocabularyViewState } from "./vocabularyModel";
import type { VocabularyCommands, VocabularyContext, VocabularyServices } from "./vocabularyServices";

export interface TestContext extends VocabularyContext {
  calls: string[];
  state: VocabularyViewState;
}

export function vocabularyItem(term: string, extra: Partial<Parameters<typeof createVocabularyItem>[0]> = {}): VocabularyItemRecord {
  return createVocabularyItem({
    id: `vocabulary-${term}`,
    workspaceId: "w",
    studentId: "s1",
    term,
    meaning: `${term} 的含义`,
    createdAt: "2026-06-01T00:00:00.000Z",
    ...extra,
  });
}

const notFaked = (name: string) => () => Promise.reject(new Error(`${name} not faked`));

export function testContext(
  commands: Partial<VocabularyCommands> = {},
  services: Partial<Omit<VocabularyServices, "commands">> = {},
  desktopRuntime = true,
): TestContext {
  const calls: string[] = [];
  let ids = 0;
  const record = <A extends unknown[], R>(name: string, run: (...args: A) => R) => (...args: A) => {
    calls.push(name);
    return run(...args);
  };
  const fullCommands = {} as Record<string, unknown>;
  const commandNames: (keyof VocabularyCommands)[] = [
    "listVocabularyItems",
    "saveVocabularyItem",
    "recordVocabularyReview",
    "readOfficialKnowledgePackStatus",
    "verifyOfficialKnowledgePackManifest",
    "installOfficialKnowledgePack",
    "uninstallOfficialKnowledgePack",
    "searchOfficialKnowledgePack",
  ];
  for (const name of commandNames) fullCommands[name] = record(name, (commands[name] ?? notFaked(name)) as (...args: unknown[]) => unknown);
  const context: TestContext = {
    calls,
    state: initialVocabularyState(desktopRuntime),
    workspaceId: "w",
    studentId: "s1",
    desktopRuntime,
    services: {
      commands: fullCommands as unknown as VocabularyCommands,
      speakEnglishText: record("speakEnglishText", services.speakEnglishText ?? (() => Promise.resolve("managed"))),
      stopSpeechPlayback: record("stopSpeechPlayback", services.stopSpeechPlayback ?? (() => undefined)),
      encodeRecordingAsWav: services.encodeRecordingAsWav ?? notFaked("encodeRecordingAsWav"),
      transcribeAudio: services.transcribeAudio ?? notFaked("transcribeAudio"),
      fetchKnowledgePackCatalog: record("fetchKnowledgePackCatalog", services.fetchKnowledgePackCatalog ?? notFaked("catalogue")),
      downloadKnowledgePackContent: record("downloadKnowledgePackContent", services.downloadKnowledgePackContent ?? notFaked("download")),
      choosePreferredKnowledgePack:
        services.choosePreferredKnowledgePack ??
        ((manifests, packId) => manifests.find((manifest) => manifest.packId === packId) ?? manifests[0]),
      preferredKnowledgePackIds: services.preferredKnowledgePackIds ?? ["english-core-v1", "english-foundations-starter"],
    },
    get: () => context.state,
    update: (patch) => {
      context.state = { ...context.state, ...(typeof patch === "function" ? patch(context.state) : patch) };
    },
    newId: () => `id-${(ids += 1)}`,
    confirm: () => true,
  };
  return context;
}
