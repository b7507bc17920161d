import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import type { AnswerPresentation } from "../../rules/results/artifactPresentation";
import { ImpactPanel } from "./ImpactPanel";
import type { ImpactPanelProps } from "./ImpactPanel";

const none = () => undefined;
const base: ImpactPanelProps = {
  pendingTextAttachments: [],
  pendingImageAttachments: [],
  importStatus: "idle",
  importFeedback: "",
  resultValidated: false,
  runOutputText: "",
  activeSkill: { displayName: "即时讲解" },
  livePresentation: null,
  shownArtifact: undefined,
  shownPresentation: undefined,
  persistenceStatus: "saved",
  persistenceError: "",
  onClose: none,
  onClearAttachments: none,
};
const presentation = (fields: Partial<AnswerPresentation>): AnswerPresentation => ({
  eyebrow: "讲解与自测",
  heading: "二次函数的顶点",
  methodTag: "类比",
  paragraphs: ["需要先配方，再读出顶点。"],
  sectionTitle: "理解自测",
  items: [],
  destination: "澄栎成果 / 讲解与自测",
  outcomeLabel: "已生成2道自测",
  sourceCount: 1,
  ...fields,
});
const saveSection = (props: Partial<ImpactPanelProps>) => {
  const html = renderToStaticMarkup(createElement(ImpactPanel, { ...base, ...props }));
  const start = html.indexOf('<section class="inspector-section save-preview">');
  return html.slice(start, html.indexOf('<p class="helper-text persistence-status">', start));
};
const validated = { resultValidated: true, runOutputText: "{}" };
const shown = { shownPresentation: presentation({}) };

describe("the impact panel's save section", () => {
  it.each([
    [
      "a validated output with its summary",
      { ...validated, livePresentation: presentation({}) },
      '<div class="result-preview"><strong>即时讲解</strong><p>二次函数的顶点 · 需要先配方，再读出顶点。</p></div>',
    ],
    [
      "a validated output without a presentation",
      validated,
      '<div class="result-preview"><strong>即时讲解</strong><p>结果已经过 Skill 合同验证，可保存为本地产物。</p></div>',
    ],
    [
      "a summary longer than 180 units, cut on a whole character",
      { ...validated, livePresentation: presentation({ heading: `${"题".repeat(179)}😀尾`, paragraphs: [] }) },
      `<p>${"题".repeat(179)}…</p>`,
    ],
  ])("shows %s", (_case, props, expected) => {
    expect(saveSection(props)).toContain(expected);
  });

  it.each([
    ["an output not validated", { runOutputText: "{}", livePresentation: presentation({}) }],
    ["a validated but empty output", { resultValidated: true, livePresentation: presentation({}) }],
  ])("shows no preview for %s", (_case, props) => {
    const html = saveSection(props);
    expect(html).not.toContain("result-preview");
    expect(html).toContain('<p class="helper-text">当前学生尚无待保存产物。</p>');
  });

  it.each(["accepted", "written"])("says a %s artifact is saved, where, and that it can be undone", (status) => {
    const html = saveSection({ ...shown, shownArtifact: { status } });
    expect(html).toMatch(
      /<div class="change-line"><svg[^>]*>.*?<\/svg>当前产物已保存<\/div><div class="destination"><svg[^>]*>.*?<\/svg><span>澄栎成果 \/ 讲解与自测<\/span><\/div><p>本次写入保留审计记录，可以撤销。<\/p>/u,
    );
    expect(html).not.toContain("当前学生尚无待保存产物。");
    expect(html).not.toContain("已生成2道自测");
  });

  it.each(["proposed", "reverted"])("shows a %s artifact's outcome, section and destination before it is saved", (status) => {
    const html = saveSection({ ...validated, ...shown, shownArtifact: { status } });
    expect(html).toMatch(
      /<\/div><div class="change-line"><svg[^>]*>.*?<\/svg>已生成2道自测<\/div><div class="change-line"><svg[^>]*>.*?<\/svg>理解自测<\/div><div class="destination"><svg[^>]*>.*?<\/svg><span>澄栎成果 \/ 讲解与自测<\/span><\/div><p>原始资料不会被修改，保存后可以撤销。<\/p>/u,
    );
    expect(html).not.toContain("当前产物已保存");
    expect(html).not.toContain("当前学生尚无待保存产物。");
  });

  it("needs both the artifact and its presentation", () => {
    expect(saveSection({ shownArtifact: { status: "accepted" } })).toContain("当前学生尚无待保存产物。");
    expect(saveSection(shown)).toContain("当前学生尚无待保存产物。");
  });
});
