import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import type { ExportAnswerDocument } from "../../rules/results/answerDocument";
import { AnswerDocumentView } from "./AnswerDocumentView";

const document = (blocks: ExportAnswerDocument["blocks"]): ExportAnswerDocument => ({
  version: 1,
  eyebrow: "即时讲解",
  title: "二次函数的顶点",
  methodTag: "换一种讲法",
  blocks,
  sourceCount: 1,
  destination: "学习成果",
  outcomeLabel: "讲解已完成",
});
const draw = (blocks: ExportAnswerDocument["blocks"]) =>
  renderToStaticMarkup(createElement(AnswerDocumentView, { document: document(blocks), documentId: "artifact-1" }));

describe("AnswerDocumentView", () => {
  it("shows only the heading without blocks, with the version attribute", () => {
    const html = draw([]);
    expect(html).toContain('data-answer-document-version="1"');
    expect(html).toContain("<h2>二次函数的顶点</h2>");
    expect(html).toContain('<span class="method-tag">换一种讲法</span>');
    expect(html).not.toContain("<p>");
  });

  it("draws blocks in order, numbers twelve items 01–12, and leaves the colon out for an empty label", () => {
    const items = Array.from({ length: 12 }, (_, index) => ({ label: index === 0 ? "" : `第${index + 1}题`, text: `内容${index + 1}` }));
    const html = draw([
      { type: "paragraph", text: "<script>alert(1)</script>" },
      { type: "callout", tone: "warning", text: "先画图" },
      { type: "numbered-list", heading: "自测", items },
      { type: "numbered-list", heading: "空表", items: [] },
    ]);
    expect(html).toContain("&lt;script&gt;alert(1)&lt;/script&gt;");
    expect(html.indexOf("&lt;script")).toBeLessThan(html.indexOf("reasoning-note"));
    expect(html).toContain("<strong>01</strong><p>内容1</p>");
    expect(html).toContain("<strong>12</strong><p>第12题：内容12</p>");
    expect(html).toContain("<span>12项</span>");
    expect(html).toContain("<span>0项</span>");
  });
});
