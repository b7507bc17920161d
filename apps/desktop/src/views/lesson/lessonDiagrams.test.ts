import { describe, expect, it } from "vitest";
import { cleanFlowLabel, flowDiagramText, knowledgeMapTree } from "./lessonDiagrams";

describe("flow diagram text", () => {
  it("writes shapes by kind, ids by position and edge labels only when something is left", () => {
    const text = flowDiagramText({
      direction: "TD",
      nodes: [
        { id: "begin", label: "读题", kind: "start" },
        { id: "ask", label: "Δ<0 ?", kind: "decision" },
        { id: "work", label: "配方\r\n求解", kind: "process" },
        { id: "end", label: "得出 (x-1)^2", kind: "result" },
      ],
      edges: [
        { from: "begin", to: "ask", label: "" },
        { from: "ask", to: "work", label: " 否 | 继续 " },
        { from: "ask", to: "end", label: "<()>" },
        { from: "work", to: "end", label: "a;b`c" },
      ],
    });
    expect(text).toBe(
      [
        "flowchart TD",
        'n0(["读题"])',
        'n1{"Δ 0 ?"}',
        'n2["配方 求解"]',
        'n3[["得出  x-1 ^2"]]',
        "n0 --> n1",
        "n1 -->|否   继续| n2",
        "n1 --> n3",
        "n2 -->|a b c| n3",
      ].join("\n"),
    );
  });

  it.each([
    ['<img src=x onerror="alert(1)">', "img src=x onerror= alert 1"],
    ["{a}[b]", "a  b"],
    ["\n\n", ""],
  ])("cleans %j", (label, cleaned) => {
    expect(cleanFlowLabel(label)).toBe(cleaned);
  });
});

describe("knowledge map tree", () => {
  it("escapes every label and gives leaves an empty child list", () => {
    expect(
      knowledgeMapTree({ label: "函数 & 图像", children: [{ label: `<b onclick='x'>"顶点"</b>` }] }),
    ).toEqual({
      content: "函数 &amp; 图像",
      children: [{ content: "&lt;b onclick=&#39;x&#39;&gt;&quot;顶点&quot;&lt;/b&gt;", children: [] }],
    });
  });
});
