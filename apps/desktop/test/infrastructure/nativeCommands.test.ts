import { afterEach, describe, expect, it, vi } from "vitest";
import { createInitialLocalState } from "@quorvellin/domain";
import { createNativeCommands } from "../../src/infrastructure/nativeCommands";
import type { NativeCommands } from "../../src/infrastructure/nativeCommands";

interface Call {
  name: string;
  args: unknown;
}

/** A bridge that records every call and answers from a table (null by default). */
function recordingBridge(answers: Record<string, unknown> = {}) {
  const calls: Call[] = [];
  const commands = createNativeCommands(async (name, args) => {
    calls.push({ name, args });
    const answer = answers[name];
    if (answer instanceof Error) throw answer.message;
    return answer === undefined ? null : answer;
  });
  return { calls, commands };
}

const at = "2026-07-14T08:00:00.000Z";
const item = {
  id: "vocabulary-1",
  workspaceId: "w",
  studentId: "s1",
  term: " abandon ",
  normalizedTerm: "abandon",
  meaning: "放弃",
  status: "active",
  schedule: {
    schemaVersion: 1,
    dueAt: at,
    stabilityDays: 0,
    difficulty: 0,
    elapsedDays: 0,
    scheduledDays: 0,
    learningStep: 0,
    reviewCount: 0,
    lapseCount: 0,
    phase: "new",
  },
  createdAt: at,
  updatedAt: at,
} as const;
const reviewLog = {
  id: "review-1",
  vocabularyItemId: "vocabulary-1",
  workspaceId: "w",
  studentId: "s1",
  rating: "recalled",
  practiceMode: "meaning",
  previousDueAt: at,
  nextDueAt: at,
  scheduledDays: 0,
  reviewedAt: at,
} as const;
const scope = { workspaceId: "w", studentId: "s1" };

type Case = [string, (c: NativeCommands) => Promise<unknown>, string, unknown];

describe("argument shapes", () => {
  const request = { ...scope, marker: 1 };
  it.each<Case>([
    ["markFrontendReady", (c) => c.markFrontendReady(), "mark_frontend_ready", undefined],
    ["readPlatformStatus", (c) => c.readPlatformStatus(), "platform_status", undefined],
    ["readNotificationPermission", (c) => c.readNotificationPermission(), "host.notification.permission", undefined],
    ["secretStore.read", (c) => c.secretStore.read("provider-qwen"), "read_secret", { key: "provider-qwen" }],
    ["secretStore.write", (c) => c.secretStore.write("k", "v"), "write_secret", { key: "k", value: "v" }],
    ["secretStore.remove", (c) => c.secretStore.remove("k"), "remove_secret", { key: "k" }],
    ["checkApplicationUpdate", (c) => c.checkApplicationUpdate(), "check_application_update", undefined],
    ["installApplicationUpdate", (c) => c.installApplicationUpdate(), "install_application_update", undefined],
    ["syncScheduledReminders", (c) => c.syncScheduledReminders({ enabled: false, reminders: [] }), "sync_scheduled_reminders", { request: { enabled: false, reminders: [] } }],
    ["readWorkspaceLocationStatus", (c) => c.readWorkspaceLocationStatus(), "workspace_location_status", undefined],
    ["configureWorkspaceLocation", (c) => c.configureWorkspaceLocation("/home/a/澄栎学习空间", [{ id: "s1", displayName: "小明" }]), "configure_workspace_location", { request: { rootPath: "/home/a/澄栎学习空间", students: [{ id: "s1", displayName: "小明" }] } }],
    ["chooseWorkspaceLocation", (c) => c.chooseWorkspaceLocation([{ id: "s1", displayName: "小明" }]), "choose_workspace_location", { request: { students: [{ id: "s1", displayName: "小明" }] } }],
    ["openWorkspaceRoot", (c) => c.openWorkspaceRoot(), "open_workspace_root", undefined],
    ["openWorkspaceDirectory", (c) => c.openWorkspaceDirectory("小明", "00_收件箱"), "open_workspace_directory", { request: { studentName: "小明", directoryName: "00_收件箱" } }],
    ["readWorkspaceDirectorySummaries", (c) => c.readWorkspaceDirectorySummaries("小明"), "workspace_directory_summaries", { request: { studentName: "小明" } }],
    ["synchronizeWorkspaceArtifacts", (c) => c.synchronizeWorkspaceArtifacts(scope), "synchronize_workspace_artifacts", { request: scope }],
    ["searchWorkspace", (c) => c.searchWorkspace({ ...scope, query: "函数", limit: 5 }), "search_workspace", { request: { ...scope, query: "函数", limit: 5 } }],
    ["readWorkspaceFile", (c) => c.readWorkspaceFile({ ...scope, relativePath: "00_收件箱/a.txt" }), "read_workspace_file", { request: { ...scope, relativePath: "00_收件箱/a.txt" } }],
    ["createArtifactProposal", (c) => c.createArtifactProposal(request as never), "create_artifact_proposal", { request }],
    ["commitArtifactAcceptance", (c) => c.commitArtifactAcceptance(request as never), "commit_artifact_acceptance", { request }],
    ["revertArtifactAcceptance", (c) => c.revertArtifactAcceptance(request as never), "revert_artifact_acceptance", { request }],
    ["exportInteractiveLesson", (c) => c.exportInteractiveLesson(request as never), "export_interactive_lesson", { request }],
    ["exportAnswerDocumentDocx", (c) => c.exportAnswerDocumentDocx(request as never), "export_answer_document_docx", { request }],
    ["startModelRun", (c) => c.startModelRun(request as never), "start_model_run", { request }],
    ["finishModelRun", (c) => c.finishModelRun(request as never), "finish_model_run", { request }],
    ["dismissRecoverableModelRun", (c) => c.dismissRecoverableModelRun(request as never), "dismiss_recoverable_model_run", { request }],
    ["readRecoverySummary", (c) => c.readRecoverySummary(), "recovery_summary", undefined],
    ["exportBetaTechnicalSummary", (c) => c.exportBetaTechnicalSummary({}), "export_beta_technical_summary", { request: {} }],
    ["importRemoteEvidence", (c) => c.importRemoteEvidence(request as never), "import_remote_evidence", { request }],
    ["loadImportedAudioEvidence", (c) => c.loadImportedAudioEvidence(request as never), "load_imported_audio_evidence", { request }],
    ["saveGeneratedImage", (c) => c.saveGeneratedImage(request as never), "save_generated_image", { request }],
    ["startPhoneUploadSession", (c) => c.startPhoneUploadSession(scope), "start_phone_upload_session", { request: scope }],
    ["readPhoneUploadSessionStatus", (c) => c.readPhoneUploadSessionStatus("phone-upload-1"), "phone_upload_session_status", { request: { sessionId: "phone-upload-1" } }],
    ["cancelPhoneUploadSession", (c) => c.cancelPhoneUploadSession("phone-upload-1"), "cancel_phone_upload_session", { request: { sessionId: "phone-upload-1" } }],
    ["loadPhoneUploadedImage", (c) => c.loadPhoneUploadedImage(request as never), "load_phone_uploaded_image", { request }],
    ["ensureOfficialSupportComponent", (c) => c.ensureOfficialSupportComponent("learning-methods-core"), "ensure_official_support_component", { request: { componentId: "learning-methods-core" } }],
    ["readOfficialSupportComponentStatus", (c) => c.readOfficialSupportComponentStatus("learning-methods-core"), "official_support_component_status", { request: { componentId: "learning-methods-core" } }],
    ["installOfficialKnowledgePack", (c) => c.installOfficialKnowledgePack({ packId: "p" }, "{}"), "install_official_knowledge_pack", { request: { manifest: { packId: "p" }, payloadText: "{}" } }],
    ["verifyOfficialKnowledgePackManifest", (c) => c.verifyOfficialKnowledgePackManifest({ packId: "p" }), "verify_official_knowledge_pack_manifest", { request: { manifest: { packId: "p" } } }],
    ["readOfficialKnowledgePackStatus", (c) => c.readOfficialKnowledgePackStatus("p"), "official_knowledge_pack_status", { request: { packId: "p" } }],
    ["uninstallOfficialKnowledgePack", (c) => c.uninstallOfficialKnowledgePack("p"), "uninstall_official_knowledge_pack", { request: { packId: "p" } }],
    ["searchOfficialKnowledgePack without limit", (c) => c.searchOfficialKnowledgePack("p", "run"), "search_official_knowledge_pack", { request: { packId: "p", query: "run", limit: 8 } }],
    ["searchOfficialKnowledgePack with limit 0", (c) => c.searchOfficialKnowledgePack("p", "run", 0), "search_official_knowledge_pack", { request: { packId: "p", query: "run", limit: 0 } }],
    ["recordToolDenial", (c) => c.recordToolDenial(request as never), "record_tool_denial", { request }],
    ["recordAgentAuditEvent", (c) => c.recordAgentAuditEvent(request as never), "record_agent_audit_event", { request }],
    ["importLocalEvidenceBatch with null paths", (c) => c.importLocalEvidenceBatch({ ...scope, importedAt: at, paths: null }), "import_local_evidence_batch", { request: { ...scope, importedAt: at, paths: [] } }],
    ["importLocalEvidenceBatch without paths", (c) => c.importLocalEvidenceBatch({ ...scope, importedAt: at }), "import_local_evidence_batch", { request: { ...scope, importedAt: at, paths: [] } }],
    ["importLocalEvidenceBatch with paths", (c) => c.importLocalEvidenceBatch({ ...scope, importedAt: at, paths: ["/tmp/a.pdf"] }), "import_local_evidence_batch", { request: { ...scope, importedAt: at, paths: ["/tmp/a.pdf"] } }],
  ])("%s", async (_name, run, command, args) => {
    const { calls, commands } = recordingBridge();
    await run(commands);
    expect(calls).toEqual([{ name: command, args }]);
  });

  it("passes a ready request object unchanged, adding nothing", async () => {
    const { calls, commands } = recordingBridge();
    const ready = { ...scope, runId: "run-1", extra: { nested: [1] } };
    await commands.startModelRun(ready as never);
    expect((calls[0]?.args as { request: unknown }).request).toBe(ready);
  });

  it("reaches 49 distinct commands and none of the five the front end never calls", async () => {
    const { calls, commands } = recordingBridge({ list_vocabulary_items: [], save_vocabulary_item: item });
    for (const [name, wrapper] of Object.entries(commands)) {
      if (name === "secretStore") continue;
      const argument = name.startsWith("search") ? { ...scope, query: "q", limit: 1 } : { ...scope, paths: [] };
      await (wrapper as (...args: unknown[]) => Promise<unknown>)(argument, "x").catch(() => undefined);
    }
    await commands.saveVocabularyItem(item as never);
    await commands.recordVocabularyReview({ item: item as never, reviewLog: reviewLog as never });
    await commands.secretStore.read("k");
    await commands.secretStore.write("k", "v");
    await commands.secretStore.remove("k");
    // Host facilities are not among the commands.
    const names = new Set(calls.map((call) => call.name).filter((name) => !name.startsWith("host.")));
    expect(names.size).toBe(49);
    for (const never of [
      "import_text_evidence",
      "import_image_evidence",
      "import_local_evidence",
      "rollback_official_support_component",
      "source_tree_build_manifest",
    ]) {
      expect(names.has(never)).toBe(false);
    }
  });
});

describe("secret store", () => {
  it("reads null for a key with nothing stored and the text otherwise", async () => {
    expect(await recordingBridge().commands.secretStore.read("missing")).toBeNull();
    expect(await recordingBridge({ read_secret: "sk-1" }).commands.secretStore.read("k")).toBe("sk-1");
  });
});

describe("product state", () => {
  afterEach(() => {
    vi.useRealTimers();
  });

  it("loads null without validating anything", async () => {
    expect(await recordingBridge().commands.loadProductState()).toBeNull();
  });

  it("validates a loaded snapshot and fails the call on an invalid one", async () => {
    const state = createInitialLocalState(at);
    const { conversations: _omitted, ...stored } = state;
    expect(await recordingBridge({ load_product_state: stored }).commands.loadProductState()).toEqual(state);
    await expect(
      recordingBridge({ load_product_state: { ...stored, conversations: [] } }).commands.loadProductState(),
    ).rejects.toThrow("Student must have exactly one primary conversation: student-local");
  });

  it("sends a fresh persistedAt on every call, even for the same snapshot", async () => {
    vi.useFakeTimers();
    const { calls, commands } = recordingBridge();
    const state = createInitialLocalState(at);
    vi.setSystemTime(new Date("2026-07-14T08:00:01.000Z"));
    await commands.persistProductState(state);
    vi.setSystemTime(new Date("2026-07-14T08:00:02.500Z"));
    await commands.persistProductState(state);
    expect(calls.map((call) => call.name)).toEqual(["persist_product_state", "persist_product_state"]);
    expect(calls.map((call) => (call.args as { persistedAt: string }).persistedAt)).toEqual([
      "2026-07-14T08:00:01.000Z",
      "2026-07-14T08:00:02.500Z",
    ]);
    expect((calls[0]?.args as { snapshot: unknown }).snapshot).toBe(state);
  });

  it("passes the back end's failure text through unchanged", async () => {
    const { commands } = recordingBridge({ persist_product_state: new Error("conversation scope is invalid") });
    await expect(commands.persistProductState(createInitialLocalState(at))).rejects.toBe("conversation scope is invalid");
  });
});

describe("vocabulary", () => {
  it("refuses an invalid item before sending anything", async () => {
    const { calls, commands } = recordingBridge();
    await expect(commands.saveVocabularyItem({ ...item, extra: 1 } as never)).rejects.toThrow(/unrecognized_keys/);
    await expect(
      commands.recordVocabularyReview({ item: item as never, reviewLog: { ...reviewLog, rating: "easy" } as never }),
    ).rejects.toThrow(/invalid_value/);
    expect(calls).toEqual([]);
  });

  it("sends the parsed item and parses the answer", async () => {
    const saved = { ...item, term: "abandon" };
    const { calls, commands } = recordingBridge({ save_vocabulary_item: saved });
    expect(await commands.saveVocabularyItem(item as never)).toEqual(saved);
    expect(calls).toEqual([{ name: "save_vocabulary_item", args: { item: saved } }]);
    await expect(recordingBridge({ save_vocabulary_item: { ...saved, meaning: "" } }).commands.saveVocabularyItem(item as never)).rejects.toThrow(
      /too_small/,
    );
  });

  it("sends a review as item and log and passes its answer through", async () => {
    const { calls, commands } = recordingBridge({ record_vocabulary_review: false });
    expect(await commands.recordVocabularyReview({ item: item as never, reviewLog: reviewLog as never })).toBe(false);
    expect(calls).toEqual([
      { name: "record_vocabulary_review", args: { request: { item: { ...item, term: "abandon" }, reviewLog } } },
    ]);
  });

  it("parses every listed item and fails on the first invalid one", async () => {
    const valid = { ...item, term: "abandon" };
    const { calls, commands } = recordingBridge({ list_vocabulary_items: [valid, valid] });
    expect(await commands.listVocabularyItems(scope)).toEqual([valid, valid]);
    expect(calls).toEqual([{ name: "list_vocabulary_items", args: { request: scope } }]);
    const broken = recordingBridge({ list_vocabulary_items: [valid, { ...valid, status: "gone" }] });
    await expect(broken.commands.listVocabularyItems(scope)).rejects.toThrow(/invalid_value/);
    await expect(recordingBridge({ list_vocabulary_items: { items: [] } }).commands.listVocabularyItems(scope)).rejects.toThrow(
      /invalid_type/,
    );
  });
});
