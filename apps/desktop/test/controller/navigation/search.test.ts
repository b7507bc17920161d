import { describe, expect, it } from "vitest";
import { runGlobalSearch, setGlobalSearchQuery } from "../../../src/controller/navigation/search";
import { openSearchResult } from "../../../src/controller/navigation/branches";
import { studentChanged } from "../../../src/controller/workspace/students";
import type { SearchResult } from "../../../src/rules/tasks/globalSearch";
import { patchSlice, setSlice } from "../../../src/store/store";
import { fakeController, markLoaded } from "../../support/controllerFake";
import { message, task } from "../../support/records";

const usable = { configured: true, available: true, rootPath: "/root", recommendedRoot: "/root", recommendationReason: "" };
const hit = (id: string, score: number) => ({
  id,
  kind: "file" as const,
  title: `${id}.pdf`,
  snippet: "函数",
  location: `02_学习/${id}.pdf`,
  score,
  matchReason: "正文",
  indexedAt: "2026-03-01T00:00:00.000Z",
});

function searchWith(searchWorkspace: () => Promise<unknown>, localMatches: number) {
  const fake = fakeController({ answers: { searchWorkspace } });
  markLoaded(fake.context);
  patchSlice(fake.context.store, "workspace", { location: usable });
  const product = structuredClone(fake.context.store.getState().product);
  for (let n = 0; n < localMatches; n += 1) product.messages.push(message(`玫瑰花园${n}`));
  setSlice(fake.context.store, "product", product);
  setGlobalSearchQuery(fake.context, " 玫瑰花园 ");
  return fake;
}

describe("global search", () => {
  it("merges file hits with local results by score, at most 50, and asks for 30 files", async () => {
    const fake = searchWith(async () => [hit("a", 500), ...Array.from({ length: 29 }, (_, n) => hit(`f${n}`, 1))], 45);
    await runGlobalSearch(fake.context);
    const search = fake.context.store.getState().globalSearch;
    expect(fake.log).toEqual([
      `searchWorkspace [{"workspaceId":"workspace-local","studentId":"student-local","query":"玫瑰花园","limit":30}]`,
    ]);
    expect(search.status).toBe("ready");
    expect(search.results).toHaveLength(50);
    expect(search.results[0]).toMatchObject({ kind: "file", id: "a", matchReason: "正文" });
    expect(search.results.slice(1, 41).every((result) => result.kind === "conversation")).toBe(true);
  });

  it.each([
    ["with local hits", 2, "ready", "", 2],
    ["without local hits", 0, "failed", "本地资料搜索失败", 0],
  ])("a failed file search %s", async (_case, localMatches, status, error, count) => {
    const fake = searchWith(() => Promise.reject("index locked"), localMatches);
    await runGlobalSearch(fake.context);
    expect(fake.context.store.getState().globalSearch).toMatchObject({ status, error, results: { length: count } });
  });

  it("does nothing for an empty query or while searching; outside a usable workspace it searches locally only", async () => {
    const fake = searchWith(async () => [], 1);
    setGlobalSearchQuery(fake.context, "  ");
    await runGlobalSearch(fake.context);
    patchSlice(fake.context.store, "globalSearch", { query: "玫瑰", status: "searching" });
    await runGlobalSearch(fake.context);
    expect(fake.log).toEqual([]);
    patchSlice(fake.context.store, "globalSearch", { status: "idle" });
    patchSlice(fake.context.store, "workspace", { location: { ...usable, available: false } });
    await runGlobalSearch(fake.context);
    expect(fake.log).toEqual([]);
    expect(fake.context.store.getState().globalSearch.results).toHaveLength(1);
  });

  it("discards the answer of a search overtaken by an edited query", async () => {
    const releases: ((hits: unknown) => void)[] = [];
    const fake = searchWith(() => new Promise((resolve) => releases.push(resolve)), 0);
    const first = runGlobalSearch(fake.context);
    setGlobalSearchQuery(fake.context, "花园");
    const second = runGlobalSearch(fake.context);
    releases[1]!([hit("fresh", 9)]);
    await second;
    releases[0]!([hit("late", 9)]);
    await first;
    expect(fake.context.store.getState().globalSearch.results.map((result) => result.id)).toEqual(["fresh"]);
  });

  it("shows none of the previous student's results after a switch, finished or still running", async () => {
    const switchToSecond = (fake: ReturnType<typeof searchWith>) => {
      const product = structuredClone(fake.context.store.getState().product);
      product.workspace.students.push({ id: "student-2", displayName: "妹妹", grade: "高一" });
      product.workspace.currentStudentId = "student-2";
      setSlice(fake.context.store, "product", product);
      studentChanged(fake.context);
    };

    const finished = searchWith(async () => [hit("old-file", 9)], 1);
    await runGlobalSearch(finished.context);
    expect(finished.context.store.getState().globalSearch.results).toHaveLength(2);
    switchToSecond(finished);
    expect(finished.context.store.getState().globalSearch).toMatchObject({ results: [], status: "idle" });

    const releases: ((hits: unknown) => void)[] = [];
    const running = searchWith(() => new Promise((resolve) => releases.push(resolve)), 1);
    const search = runGlobalSearch(running.context);
    switchToSecond(running);
    releases[0]!([hit("old-file", 9)]);
    await search;
    expect(running.context.store.getState().globalSearch).toMatchObject({ results: [], status: "idle" });
  });
});

describe("opening a search result", () => {
  const result = (kind: SearchResult["kind"], extra: Partial<SearchResult> = {}): SearchResult => ({
    id: "x",
    kind,
    title: "t",
    snippet: "",
    location: "",
    score: 1,
    ...extra,
  });

  it.each([
    [result("skill"), "skills"],
    [result("memory"), "dashboard"],
    [result("review"), "dashboard"],
    [result("scheduled"), "scheduled"],
    [result("file", { location: "资料/a.pdf" }), "workspace"],
    [result("conversation"), "task"],
  ])("%j shows %s and closes the search", async (chosen, view) => {
    const fake = fakeController();
    patchSlice(fake.context.store, "navigation", { primaryView: "history" });
    patchSlice(fake.context.store, "dialogs", { globalSearchOpen: true });
    await openSearchResult(fake.context, chosen);
    const state = fake.context.store.getState();
    expect([state.navigation.primaryView, state.dialogs.globalSearchOpen]).toEqual([view, false]);
  });

  it("a result with a task opens it; a file in a student folder opens that folder", async () => {
    const fake = fakeController();
    markLoaded(fake.context);
    patchSlice(fake.context.store, "workspace", { location: usable });
    const product = structuredClone(fake.context.store.getState().product);
    const open = task("函数", { skillId: "open-analysis" });
    product.tasks.push(open);
    setSlice(fake.context.store, "product", product);
    await openSearchResult(fake.context, result("conversation", { taskId: open.id }));
    expect(fake.context.store.getState().navigation).toMatchObject({
      selectedTaskId: open.id,
      freshTask: false,
      primaryView: "task",
      composerSkillId: "open-analysis",
    });
    await openSearchResult(fake.context, result("file", { location: "03_考试与错题\\期中.pdf" }));
    expect(fake.log[0]).toBe(`openWorkspaceDirectory ["孩子1","03_考试与错题"]`);
  });
});
