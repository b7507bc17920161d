import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import type { VocabularyItemRecord } from "@quorvellin/contracts";
import type { KnowledgePackStatus } from "../../infrastructure/nativeCommandTypes";
import { KnowledgePackPanel } from "./KnowledgePackPanel";
import { VocabularyMemoryView, WordList } from "./VocabularyMemoryView";
import { VocabularyReviewPanel } from "./VocabularyReviewPanel";
import { deriveVocabulary, initialVocabularyState } from "./vocabularyModel";
import type { VocabularyViewState } from "./vocabularyModel";
import { testContext, vocabularyItem } from "./vocabularyTestContext";

const noop = () => undefined;

function reviewPanel(state: VocabularyViewState): string {
  const derived = deriveVocabulary(state.items);
  return renderToStaticMarkup(
    createElement(VocabularyReviewPanel, {
      state,
      derived,
      cloze: undefined,
      desktopRuntime: false,
      services: testContext().services,
      update: noop,
      onTogglePronunciation: noop,
      onCheckSpelling: noop,
      onRate: noop,
    }),
  );
}

function packPanel(patch: Partial<VocabularyViewState>, desktopRuntime = true): string {
  return renderToStaticMarkup(
    createElement(KnowledgePackPanel, {
      state: { ...initialVocabularyState(true), ...patch },
      desktopRuntime,
      update: noop,
      onInstall: noop,
      onRemove: noop,
      onSearch: noop,
      onAddEntry: noop,
      onTogglePronunciation: noop,
    }),
  );
}

const status = (state: KnowledgePackStatus["state"]): KnowledgePackStatus => ({
  packId: "english-core-v1",
  displayName: "英语核心词汇",
  state,
  installedBytes: 2049,
  entryCount: 12,
});

describe("vocabulary memory view", () => {
  it("outside the shell starts empty, with the pack hint only", () => {
    const html = renderToStaticMarkup(
      createElement(VocabularyMemoryView, {
        workspaceId: "w",
        studentId: "s1",
        studentName: "小林",
        desktopRuntime: false,
        services: testContext().services,
      }),
    );
    expect(html).toContain("再根据 小林 的真实掌握情况安排复习。");
    expect(html).toContain("安装桌面版后可下载和离线检索知识包。");
    expect(html).toContain("先加入第一个真实生词");
    expect(html).toContain("<strong>—</strong>");
    expect(html).not.toContain("vocabulary-pack-install-row");
  });

  it("prompts by the meaning when spelling and offers only the low ratings after a wrong spelling", () => {
    const item = vocabularyItem("resilient");
    const state = { ...initialVocabularyState(false), items: [item], practiceMode: "spelling" as const };
    const hidden = reviewPanel(state);
    expect(hidden).toContain("根据含义拼出单词");
    expect(hidden).toContain("resilient 的含义");
    expect(hidden).toContain('title="加入包含该单词的原句后可使用"');

    const wrong = reviewPanel({ ...state, answerVisible: true, spellingCorrect: false });
    expect(wrong).toContain("正确拼写：resilient。本次只能选择“忘记了”或“有点模糊”。");
    const disabled = [...wrong.matchAll(/<button type="button" class="(\w+)"( disabled="")?/g)]
      .filter((match) => ["forgotten", "uncertain", "recalled", "mastered"].includes(match[1]!))
      .map((match) => [match[1], match[2] !== undefined]);
    expect(disabled).toEqual([
      ["forgotten", false],
      ["uncertain", false],
      ["recalled", true],
      ["mastered", true],
    ]);
  });

  it("reads the review as complete when active words are not due", () => {
    const later = vocabularyItem("later", { createdAt: new Date(Date.now() + 86_400_000).toISOString() });
    const html = reviewPanel({ ...initialVocabularyState(false), items: [later] });
    expect(html).toContain("今天的复习已完成");
    expect(html).toContain("本轮复习完成");
  });
});

describe("derived counts", () => {
  it("counts the due and the practised among the active words, in due order", () => {
    const now = new Date("2026-07-01T00:00:00.000Z");
    const at = (term: string, dueAt: string, phase: string, status = "active") => {
      const item = vocabularyItem(term);
      return { ...item, status, schedule: { ...item.schedule, dueAt, phase } } as VocabularyItemRecord;
    };
    const derived = deriveVocabulary(
      [
        at("later", "2026-07-02T00:00:00.000Z", "review"),
        at("stored", "2026-06-01T00:00:00.000Z", "review", "archived"),
        at("now", "2026-07-01T00:00Z", "new"),
        at("first", "2026-06-20T00:00:00.000Z", "learning"),
      ],
      now,
    );
    expect({
      active: derived.activeItems.map((item) => item.term),
      due: derived.dueItems.map((item) => item.term),
      current: derived.currentItem?.term,
      practised: derived.firstRoundCount,
    }).toEqual({ active: ["first", "now", "later"], due: ["first", "now"], current: "first", practised: 2 });
  });
});

describe("word list", () => {
  it("shows the first 40 of 45 words and masks the current one while it is being spelled", () => {
    const items = Array.from({ length: 45 }, (_, n) =>
      vocabularyItem(`word${n}`, { createdAt: new Date(Date.UTC(2026, 0, 1, 0, n)).toISOString() }),
    );
    const state = { ...initialVocabularyState(false), items, practiceMode: "spelling" as const };
    const html = renderToStaticMarkup(createElement(WordList, { state, derived: deriveVocabulary(items) }));
    expect(html).toContain("45 个词");
    expect(html.match(/<article>/g)).toHaveLength(40);
    expect(html).toContain("<strong>••••••</strong>");
    expect(html).not.toContain("<strong>word0</strong>");
    expect(html).toContain("<strong>word1</strong>");

    const revealed = renderToStaticMarkup(
      createElement(WordList, { state: { ...state, answerVisible: true }, derived: deriveVocabulary(items) }),
    );
    expect(revealed).toContain("<strong>word0</strong>");
  });
});

describe("pack panel", () => {
  it.each([
    ["the loading line before any status", {}, "正在读取知识包目录"],
    ["an install row that waits for the network", { packStatus: status("missing") }, "联网后可下载"],
    ["a broken copy", { packStatus: status("broken") }, "本地文件需要重新安装"],
  ])("shows %s", (_name, patch, text) => {
    expect(packPanel(patch)).toContain(text);
  });

  it("shows the installed facts and the search row for a ready pack", () => {
    const html = packPanel({ packStatus: status("ready"), packError: "" });
    expect(html).toContain("3 KB");
    expect(html).toContain("12 个词条");
    expect(html).toContain('placeholder="输入英文单词、中文含义或词族"');
    expect(html).toContain('title="移除知识包"');
  });

  it("keeps the loading line below the error when nothing could be read", () => {
    const html = packPanel({ packError: "英语知识包目录暂时不可用" });
    expect(html.indexOf("vocabulary-pack-error")).toBeLessThan(html.indexOf("vocabulary-pack-loading"));
  });
});
