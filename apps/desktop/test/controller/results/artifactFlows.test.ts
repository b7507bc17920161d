import { describe, expect, it } from "vitest";
import type { PermissionMode } from "@quorvellin/harness";
import type { ProductState } from "@quorvellin/domain";
import {
  mutateArtifactAcceptance,
  openLessonInBrowser,
  saveRunResult,
  watchAutomaticSave,
} from "../../../src/controller/results/artifacts";
import { resetComposerFor } from "../../../src/controller/requests/composerReset";
import { createSnapshotSaver } from "../../../src/controller/workspace/persistence";
import { initialResultSlice } from "../../../src/store/controllerState";
import { patchSlice, setSlice } from "../../../src/store/store";
import { controllerFixture } from "../controllerFixture";
import type { Fixture } from "../controllerFixture";
import { artifact, immediate, json, lesson, openAnalysis, plan, productState as bareState } from "../../support/resultFixtures";

const uuid = (n: number) => `00000000-0000-4000-8000-${String(n).padStart(12, "0")}`;
/** A state the stored-state check accepts: each student has a primary conversation. */
function productState(extra: Partial<ProductState> = {}): ProductState {
  const [first] = bareState().conversations;
  return bareState({ conversations: [first!, { ...first!, id: "conversation-s2", studentId: "s2" }], ...extra });
}

const immediateBody = json(immediate({ interactiveLesson: lesson }));

function setUp(
  options: { shell?: boolean; mode?: PermissionMode; product?: ProductState; commands?: Record<string, (args: unknown) => unknown> } = {},
): Fixture {
  const fixture = controllerFixture({ shell: options.shell ?? true, commands: options.commands });
  const { store } = fixture.context;
  setSlice(store, "product", options.product ?? productState());
  patchSlice(store, "preferences", { permissionMode: options.mode ?? "workspace-full" });
  return fixture;
}

function showResult(fixture: Fixture, body = immediateBody, skillId = "immediate-learning") {
  const { store } = fixture.context;
  patchSlice(store, "request", { answerText: body });
  patchSlice(store, "result", { resultReady: true, completedPlan: plan(skillId, { runId: "run-9" }) });
}

const requestOf = (fixture: Fixture, name: string) =>
  fixture.calls.filter((call) => call.name === name).map((call) => (call.args as { request: Record<string, unknown> }).request);
const names = (fixture: Fixture) => fixture.calls.map((call) => call.name);
const result = (fixture: Fixture) => fixture.context.store.getState().result;
const notice = (fixture: Fixture) => fixture.context.store.getState().request.runNotice;

describe("saving a result", () => {
  it("in ask proposes with the save's UUID, exports the lesson, then takes the stored state", async () => {
    const stored = productState({ artifacts: [artifact({ id: "artifact-run-9" })] });
    const fixture = setUp({
      mode: "ask",
      commands: {
        create_artifact_proposal: () => ({ artifactId: "artifact-run-9", idempotentReplay: false }),
        export_interactive_lesson: () => ({ relativePath: "90_生成产物/顶点怎么找.html" }),
        load_product_state: () => stored,
      },
    });
    showResult(fixture);

    await expect(saveRunResult(fixture.context)).resolves.toBe(true);

    expect(names(fixture)).toEqual(["create_artifact_proposal", "export_interactive_lesson", "load_product_state"]);
    const proposal = requestOf(fixture, "create_artifact_proposal")[0]!;
    expect(proposal).toMatchObject({ workspaceId: "w", studentId: "s1", runId: "run-9", toolCallId: `tool-${uuid(1)}` });
    expect(proposal.artifact).toMatchObject({ id: "artifact-run-9", taskId: "t1", version: 1, status: "proposed" });
    expect(requestOf(fixture, "export_interactive_lesson")[0]).toMatchObject({
      artifactId: "artifact-run-9",
      title: "顶点怎么找",
      openInBrowser: false,
    });
    expect(result(fixture)).toMatchObject({
      resultSaveStatus: "saved",
      lessonExportStatus: "saved",
      lessonSavedPath: "90_生成产物/顶点怎么找.html",
    });
    expect(fixture.context.store.getState().product.artifacts.map((entry) => entry.id)).toEqual(["artifact-run-9"]);
  });

  it("numbers the proposal after the task's stored versions", async () => {
    const fixture = setUp({
      product: productState({ artifacts: [artifact({ id: "artifact-run-1", version: 1 }), artifact({ id: "artifact-run-2", version: 2 })] }),
      commands: { load_product_state: () => productState() },
    });
    await saveRunResult(fixture.context, { plan: plan("open-analysis", { runId: "run-3" }), taskId: "t1", body: json(openAnalysis()) });
    expect(requestOf(fixture, "create_artifact_proposal")[0]!.artifact).toMatchObject({ id: "artifact-run-3", version: 3 });
  });

  it("in custom refuses before the back end and records one denial", async () => {
    const fixture = setUp({ mode: "custom" });
    showResult(fixture);
    await expect(saveRunResult(fixture.context)).resolves.toBe(false);
    expect(names(fixture)).toEqual(["record_tool_denial"]);
    expect(requestOf(fixture, "record_tool_denial")[0]).toMatchObject({
      runId: "run-9",
      toolCallId: `tool-${uuid(1)}`,
      toolName: "artifact.propose",
      reason: "approval_required",
    });
    expect(result(fixture).resultSaveStatus).toBe("failed");
    expect(notice(fixture)).toBe("reversible_workspace_write tool effect requires explicit approval");
  });

  it.each([
    ["the back end refuses the proposal", { create_artifact_proposal: () => Promise.reject("version is not next") }, "产物保存失败"],
    ["the reload answers nothing", { load_product_state: () => null }, "本地产物读取失败"],
  ])("fails when %s", async (_case, commands, text) => {
    const fixture = setUp({ commands });
    showResult(fixture, json(openAnalysis()), "open-analysis");
    await expect(saveRunResult(fixture.context)).resolves.toBe(false);
    expect(result(fixture).resultSaveStatus).toBe("failed");
    expect(notice(fixture)).toBe(text);
    expect(fixture.context.store.getState().product.artifacts).toEqual([]);
  });

  it.each(["", "Is a directory (os error 21)"])("stays saved when only the lesson export fails with %j", async (refusal) => {
    const fixture = setUp({
      commands: { export_interactive_lesson: () => Promise.reject(refusal), load_product_state: () => productState() },
    });
    showResult(fixture);
    await expect(saveRunResult(fixture.context)).resolves.toBe(true);
    expect(result(fixture)).toMatchObject({ resultSaveStatus: "saved", lessonExportStatus: "failed", lessonExportError: "互动讲解保存失败" });
  });

  it("saves nothing without a ready result or for a background skill", async () => {
    const fixture = setUp();
    showResult(fixture);
    patchSlice(fixture.context.store, "result", { resultReady: false });
    await expect(saveRunResult(fixture.context)).resolves.toBe(false);
    const background = { plan: plan("stage-review"), taskId: "t1", body: "{}" };
    await expect(saveRunResult(fixture.context, background)).resolves.toBe(false);
    expect(fixture.calls).toEqual([]);
    expect(result(fixture).resultSaveStatus).toBe("idle");
  });

  it("in the preview reports saved without storing or adding anything", async () => {
    const fixture = setUp({ shell: false });
    showResult(fixture);
    await expect(saveRunResult(fixture.context)).resolves.toBe(true);
    expect(fixture.calls).toEqual([]);
    expect(result(fixture)).toMatchObject({ resultSaveStatus: "saved", lessonExportStatus: "idle" });
    expect(fixture.context.store.getState().product.artifacts).toEqual([]);
  });
});

describe("the automatic save", () => {
  it("fires once for a ready result in workspace-full, never in ask", async () => {
    const fixture = setUp({ commands: { load_product_state: () => productState() } });
    const stop = watchAutomaticSave(fixture.context);
    showResult(fixture);
    await Promise.resolve();
    patchSlice(fixture.context.store, "request", { answerText: `${immediateBody} ` });
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(requestOf(fixture, "create_artifact_proposal")).toHaveLength(1);
    expect(result(fixture).resultSaveStatus).toBe("saved");
    stop();

    const asking = setUp({ mode: "ask" });
    const stopAsking = watchAutomaticSave(asking.context);
    showResult(asking);
    expect(asking.calls).toEqual([]);
    expect(result(asking).resultSaveStatus).toBe("idle");
    stopAsking();
  });
});

describe("accepting and reverting the shown version", () => {
  const shown = artifact({ id: "artifact-run-7", version: 2 });

  it("gives every action its own UUID across ids and keys, and reloads after each", async () => {
    const fixture = setUp({
      mode: "ask",
      product: productState({ artifacts: [artifact({ id: "artifact-run-6" }), shown] }),
      commands: {
        commit_artifact_acceptance: () => ({ mutationId: "m", state: "committed", idempotentReplay: false }),
        revert_artifact_acceptance: () => ({ mutationId: "m", state: "reverted", idempotentReplay: false }),
        load_product_state: () => productState({ artifacts: [artifact({ id: "artifact-run-6" }), shown] }),
      },
    });
    await mutateArtifactAcceptance(fixture.context, "accept");
    await mutateArtifactAcceptance(fixture.context, "revert");
    await mutateArtifactAcceptance(fixture.context, "accept");

    expect(names(fixture)).toEqual([
      "commit_artifact_acceptance",
      "load_product_state",
      "revert_artifact_acceptance",
      "load_product_state",
      "commit_artifact_acceptance",
      "load_product_state",
    ]);
    const sent = [...requestOf(fixture, "commit_artifact_acceptance"), ...requestOf(fixture, "revert_artifact_acceptance")];
    expect(sent.map((request) => request.idempotencyKey)).toEqual([
      `artifact-run-7:accept:v2:${uuid(1)}`,
      `artifact-run-7:accept:v2:${uuid(3)}`,
      `artifact-run-7:revert:v2:${uuid(2)}`,
    ]);
    expect(sent[2]).toMatchObject({
      runId: `run-${uuid(2)}`,
      toolCallId: `tool-${uuid(2)}`,
      mutationId: `revert-artifact-run-7-v2-${uuid(2)}`,
    });
    expect(result(fixture)).toMatchObject({ artifactMutationStatus: "idle", artifactMutationError: "" });
  });

  it("first stores the page's state in the save queue, and keeps what was dispatched during the write", async () => {
    let stored = productState();
    let release: () => void = () => undefined;
    const fixture = setUp({
      product: productState({ artifacts: [shown] }),
      commands: {
        commit_artifact_acceptance: () => {
          fixture.context.dispatch({ type: "taskCreated", task: { ...stored.tasks[0]!, id: "t2", title: "英语" } });
          stored = { ...stored, artifacts: stored.artifacts.map((entry) => ({ ...entry, status: "accepted" as const })) };
          return { mutationId: "m", state: "committed", idempotentReplay: false };
        },
        load_product_state: () => stored,
      },
    });
    const write = (snapshot: ProductState) =>
      new Promise<void>((resolve) => {
        release = () => {
          stored = snapshot;
          resolve();
        };
      });
    fixture.context.productSaves.saver = {
      save: () => undefined,
      idle: () => Promise.resolve(),
      write,
      hold: async (operation) => void (await operation()),
      dispose: () => undefined,
    };
    // A run's completion in the same turn: the autosave has not been handed this change yet.
    fixture.context.dispatch({ type: "taskStatusChanged", taskId: "t1", status: "awaiting_confirmation", occurredAt: "2026-03-02T08:00:00.000Z" });

    const accepting = mutateArtifactAcceptance(fixture.context, "accept");
    await Promise.resolve();
    expect(fixture.calls).toEqual([]);
    release();
    await accepting;

    const { product } = fixture.context.store.getState();
    expect(product.artifacts.map((entry) => entry.status)).toEqual(["accepted"]);
    expect(product.tasks.map((entry) => [entry.id, entry.status]).sort()).toEqual([
      ["t1", "awaiting_confirmation"],
      ["t2", expect.any(String)],
    ]);
    expect(fixture.context.dispatchWatchers.size).toBe(0);
  });

  it("an autosave asked while the acceptance is committed cannot store the version as it was before", async () => {
    // The back end's save: tasks and artifacts are upserted by id, never deleted.
    const upsert = <T extends { id: string }>(rows: T[], incoming: T[]) => [
      ...rows.filter((row) => !incoming.some((entry) => entry.id === row.id)),
      ...incoming,
    ];
    let stored = productState({ artifacts: [shown] });
    const persist = async (snapshot: ProductState) => {
      await Promise.resolve();
      stored = { ...snapshot, tasks: upsert(stored.tasks, snapshot.tasks), artifacts: upsert(stored.artifacts, snapshot.artifacts) };
    };
    const fixture = setUp({
      product: stored,
      commands: {
        commit_artifact_acceptance: () => {
          stored = { ...stored, artifacts: stored.artifacts.map((entry) => ({ ...entry, status: "accepted" as const })) };
          // A background run writes into the conversation meanwhile.
          fixture.context.dispatch({ type: "taskCreated", task: { ...stored.tasks[0]!, id: "t2", title: "英语" } });
          return { mutationId: "m", state: "committed", idempotentReplay: false };
        },
        load_product_state: () => stored,
      },
    });
    const { context } = fixture;
    patchSlice(context.store, "persistence", { loaded: true });
    const saver = createSnapshotSaver(persist, () => undefined);
    context.productSaves.saver = saver;
    // The autosave: every new product state is handed to the queue.
    let saved = context.store.getState().product;
    context.store.subscribe(() => {
      const { product } = context.store.getState();
      if (product !== saved) saver.save((saved = product));
    });

    await mutateArtifactAcceptance(context, "accept");
    await saver.idle();

    expect(result(fixture).artifactMutationStatus).toBe("idle");
    expect(context.store.getState().product.artifacts.map((entry) => entry.status)).toEqual(["accepted"]);
    expect(stored.artifacts.map((entry) => entry.status)).toEqual(["accepted"]);
    expect(stored.tasks.map((entry) => entry.id).sort()).toEqual(["t1", "t2"]);
  });

  it.each([
    ["the back end refuses", "workspace-full", { commit_artifact_acceptance: () => Promise.reject("not proposed") }, "写入操作失败"],
    ["the reload answers nothing", "workspace-full", { load_product_state: () => null }, "本地状态读取失败"],
    ["the mode is custom", "custom", {}, "reversible_workspace_write tool effect requires explicit approval"],
  ] as const)("fails when %s", async (_case, mode, commands, text) => {
    const fixture = setUp({ mode, product: productState({ artifacts: [shown] }), commands });
    await mutateArtifactAcceptance(fixture.context, "accept");
    expect(result(fixture)).toMatchObject({ artifactMutationStatus: "failed", artifactMutationError: text });
    expect(fixture.context.store.getState().product.artifacts).toEqual([shown]);
  });

  it("ignores a second action while one runs, and does nothing without a shown artifact", async () => {
    let finish: (value: unknown) => void = () => undefined;
    const fixture = setUp({
      product: productState({ artifacts: [shown] }),
      commands: {
        commit_artifact_acceptance: () => new Promise((resolve) => (finish = resolve)),
        load_product_state: () => productState({ artifacts: [shown] }),
      },
    });
    const first = mutateArtifactAcceptance(fixture.context, "accept");
    await mutateArtifactAcceptance(fixture.context, "accept");
    finish({ mutationId: "m", state: "committed", idempotentReplay: false });
    await first;
    expect(requestOf(fixture, "commit_artifact_acceptance")).toHaveLength(1);

    const empty = setUp();
    await mutateArtifactAcceptance(empty.context, "accept");
    expect(empty.calls).toEqual([]);
  });

  it("in the preview changes only the in-memory state", async () => {
    const fixture = setUp({ shell: false, product: productState({ artifacts: [shown] }) });
    await mutateArtifactAcceptance(fixture.context, "accept");
    const accepted = fixture.context.store.getState().product;
    expect([accepted.artifacts[0]!.status, accepted.tasks[0]!.status]).toEqual(["accepted", "completed"]);
    await mutateArtifactAcceptance(fixture.context, "revert");
    const reverted = fixture.context.store.getState().product;
    expect([reverted.artifacts[0]!.status, reverted.tasks[0]!.status]).toEqual(["proposed", "awaiting_confirmation"]);
    expect(fixture.calls).toEqual([]);
  });
});

describe("the shown lesson", () => {
  const withLesson = artifact({
    id: "artifact-run-5",
    content: { ...artifact().content!, body: immediateBody },
  });

  it("opens in the browser, and says so when it cannot", async () => {
    const opened = setUp({
      product: productState({ artifacts: [withLesson] }),
      commands: { export_interactive_lesson: () => ({ relativePath: "90_生成产物/l.html" }) },
    });
    await openLessonInBrowser(opened.context);
    expect(requestOf(opened, "export_interactive_lesson")[0]).toMatchObject({ artifactId: "artifact-run-5", openInBrowser: true });
    expect(result(opened)).toMatchObject({ lessonExportStatus: "saved", lessonSavedPath: "90_生成产物/l.html" });

    const refused = setUp({
      product: productState({ artifacts: [withLesson] }),
      commands: { export_interactive_lesson: () => Promise.reject("Permission denied (os error 13)") },
    });
    await openLessonInBrowser(refused.context);
    expect(result(refused)).toMatchObject({ lessonExportStatus: "failed", lessonExportError: "互动讲解无法在浏览器中打开" });
  });
});

describe("turning to another task", () => {
  it("clears the result, its save and mutation status, the version choice and the revision editor", () => {
    const fixture = setUp();
    showResult(fixture);
    patchSlice(fixture.context.store, "result", {
      resultSaveStatus: "saved",
      artifactMutationStatus: "failed",
      artifactMutationError: "写入操作失败",
      selectedArtifactId: "artifact-run-1",
      revisionEditorOpen: true,
      revisionInstruction: "再简单些",
      revisionError: "x",
    });
    resetComposerFor(fixture.context, "immediate-learning");
    expect(result(fixture)).toEqual(initialResultSlice());
  });
});
