import { describe, expect, it } from "vitest";
import { presentArtifact, presentSkillOutput, resultPresentationOf, resultSummaryLine } from "../../../src/rules/results/artifactPresentation";
import type { AnswerPresentation } from "../../../src/rules/results/artifactPresentation";
import { answerDocumentText, buildAnswerDocument, presentationMarkdown, renderAnswerMarkdown } from "../../../src/rules/results/answerDocument";
import { copyAnswerText } from "../../../src/rules/results/resultClipboard";
import { lessonFromArtifact, lessonExportRequest } from "../../../src/rules/results/interactiveLesson";
import { artifact, documentOrganization, immediate, json, lesson, openAnalysis, scheduled } from "../../support/resultFixtures";

const present = (skillId: string, output: unknown) => presentSkillOutput({ skillId, body: json(output), sourceCount: 2 });

describe("presentSkillOutput", () => {
  it("maps an immediate-learning answer, rewording the family's third person", () => {
    expect(present("immediate-learning", immediate())).toEqual({
      eyebrow: "讲解与自测",
      heading: "二次函数的顶点",
      methodTag: "类比",
      paragraphs: ["需要先配方，再读出顶点。"],
      insight: "可能不熟悉配方",
      sectionTitle: "理解自测",
      items: [{ text: "顶点是什么？" }, { text: "对称轴？" }],
      destination: "澄栎成果 / 讲解与自测",
      outcomeLabel: "已生成2道自测",
      sourceCount: 2,
    });
  });

  it.each([
    ["immediate-learning", immediate({ hypotheses: [] }), { insight: "配方步骤跳过了" }],
    ["immediate-learning", immediate({ hypotheses: [], observations: [] }), { insight: undefined }],
    [
      "document-organization",
      documentOrganization(),
      {
        heading: "资料整理结果",
        insight: "通知：学校发出",
        sectionTitle: "提取记录",
        items: [{ label: "家长会", text: "周五下午" }],
        outcomeLabel: "已提取1条记录",
      },
    ],
    [
      "document-organization",
      documentOrganization({ extractedRecords: [] }),
      { sectionTitle: "归档建议", items: [{ label: "引用归档", text: "资料/通知" }], outcomeLabel: "已提取0条记录" },
    ],
    [
      "open-analysis",
      openAnalysis(),
      {
        heading: "最近状态如何？",
        paragraphs: ["已经按时完成作业"],
        insight: "仍需补充：目前的作息",
        items: [{ text: "可以先记录睡眠" }, { label: "请先确认", text: "调整补习班" }],
        outcomeLabel: "已形成2条建议",
      },
    ],
    ["open-analysis", openAnalysis({ observations: ["用户在晚上更专注"], unknowns: [] }), { paragraphs: ["在晚上更专注"], insight: undefined }],
    [
      "scheduled-task",
      scheduled(),
      {
        heading: "已建立安排",
        paragraphs: ["已为你安排每周复习。"],
        insight: undefined,
        items: [{ label: "事项", text: "复习错题" }, { label: "时间", text: "每周三晚上八点" }],
        destination: "系统内部 / 已安排",
        outcomeLabel: "已建立安排",
      },
    ],
    ["scheduled-task", scheduled({ action: "update", targetTaskId: "x" }), { heading: "已更新安排" }],
    ["scheduled-task", scheduled({ action: "cancel", targetTaskId: "x" }), { outcomeLabel: "已取消安排" }],
    [
      "scheduled-task",
      scheduled({ action: "clarify", clarificationQuestion: "用户想要几点？" }),
      { heading: "需要再确认", insight: "想要几点？" },
    ],
  ])("%s %#", (skillId, output, expected) => {
    const presentation = present(skillId, output);
    expect(presentation).not.toBeNull();
    for (const [member, value] of Object.entries(expected)) {
      expect(presentation?.[member as keyof AnswerPresentation]).toEqual(value);
    }
  });

  it("answers none for another skill, an answer no contract accepts, or no JSON", () => {
    expect(present("stage-review", immediate())).toBeNull();
    expect(present("immediate-learning", { knowledgePoint: "x" })).toBeNull();
    expect(presentSkillOutput({ skillId: "open-analysis", body: "没有结构的回答", sourceCount: 0 })).toBeNull();
  });

  it("reads an answer wrapped in prose, as the model writes it", () => {
    const body = `好的，结果如下：\n\`\`\`json\n${json(openAnalysis())}\n\`\`\``;
    expect(presentSkillOutput({ skillId: "open-analysis", body, sourceCount: 1 })?.heading).toBe("最近状态如何？");
  });
});

describe("resultPresentationOf", () => {
  const shown = { skillId: "open-analysis", sourceEvidence: [1, 2, 3] };
  it("presents a ready result with the plan's evidence count, and nothing otherwise", () => {
    expect(resultPresentationOf(true, shown, json(openAnalysis()))).toMatchObject({ heading: "最近状态如何？", sourceCount: 3 });
    expect(resultPresentationOf(false, shown, json(openAnalysis()))).toBeNull();
    expect(resultPresentationOf(true, null, json(openAnalysis()))).toBeNull();
    expect(resultPresentationOf(true, shown, "")).toBeNull();
  });
});

describe("presentArtifact", () => {
  it("presents the stored answer with the content's source count", () => {
    expect(presentArtifact(artifact())).toMatchObject({ heading: "二次函数的顶点", sourceCount: 1 });
  });

  it.each([
    ["an unreadable body", artifact({ version: 3, content: { ...artifact().content!, body: "{}", sourceIds: ["a", "b"] } }), 2],
    ["no content", artifact({ version: 3, content: undefined }), 0],
  ])("falls back for %s", (_case, record, sourceCount) => {
    expect(presentArtifact(record)).toEqual({
      eyebrow: "已生成产物",
      heading: "即时讲懂与自测 · 2026/3/1",
      methodTag: "待分类",
      paragraphs: ["产物内容已保存在本地工作区，可继续调整或确认写入。"],
      sectionTitle: "产物信息",
      items: [{ text: "版本 3" }],
      destination: "澄栎成果 / 其他成果",
      outcomeLabel: "产物已生成",
      sourceCount,
    });
  });
});

const presentation = (extra: Partial<AnswerPresentation> = {}): AnswerPresentation => ({
  eyebrow: "开放问题分析",
  heading: "最近状态如何？",
  methodTag: "证据分层",
  paragraphs: ["作业按时完成。"],
  insight: "仍需补充：作息",
  sectionTitle: "可逆行动建议",
  items: [{ label: "可撤销", text: "先记录睡眠" }, { label: "请先确认", text: "1. 可撤销：调整补习班" }],
  destination: "澄栎成果 / 开放分析",
  outcomeLabel: "已形成2条建议",
  sourceCount: 3,
  ...extra,
});

describe("answer document", () => {
  it("builds tidied blocks and drops the internal label", () => {
    expect(buildAnswerDocument(presentation())).toEqual({
      version: 1,
      eyebrow: "开放问题分析",
      title: "最近状态如何？",
      methodTag: "证据分层",
      blocks: [
        { type: "paragraph", text: "作业按时完成。" },
        { type: "callout", tone: "insight", text: "仍需补充：作息" },
        {
          type: "numbered-list",
          heading: "下一步建议",
          items: [{ text: "先记录睡眠" }, { label: "请先确认", text: "1. 调整补习班" }],
        },
      ],
      sourceCount: 3,
      destination: "澄栎成果 / 开放分析",
      outcomeLabel: "已形成2条建议",
    });
    expect(Object.keys(buildAnswerDocument(presentation()))).toEqual([
      "version", "eyebrow", "title", "methodTag", "blocks", "sourceCount", "destination", "outcomeLabel",
    ]);
  });

  it("gives no blocks for a presentation without paragraphs, insight and items", () => {
    expect(buildAnswerDocument(presentation({ paragraphs: [], insight: undefined, items: [] })).blocks).toEqual([]);
  });

  it("renders the Markdown layout", () => {
    expect(presentationMarkdown(presentation())).toBe(
      [
        "# 最近状态如何？",
        "",
        "作业按时完成。",
        "",
        "> 仍需补充：作息",
        "",
        "## 下一步建议",
        "",
        "1. 先记录睡眠",
        "2. 请先确认：1. 调整补习班",
        "",
        "保存位置：澄栎成果 / 开放分析",
      ].join("\n"),
    );
    expect(renderAnswerMarkdown(buildAnswerDocument(presentation({ paragraphs: [], insight: undefined, items: [] })))).toBe(
      "# 最近状态如何？\n\n保存位置：澄栎成果 / 开放分析",
    );
  });

  it("gives the plain text with an empty line between parts", () => {
    expect(answerDocumentText(buildAnswerDocument(presentation()))).toBe(
      "最近状态如何？\n\n作业按时完成。\n\n仍需补充：作息\n\n下一步建议\n\n1. 先记录睡眠\n\n2. 请先确认：1. 调整补习班",
    );
  });
});

describe("copyAnswerText", () => {
  it("writes and answers the trimmed text", async () => {
    const written: string[] = [];
    const text = await copyAnswerText(buildAnswerDocument(presentation()), async (value) => void written.push(value));
    expect(written).toEqual([text]);
    expect(text.startsWith("最近状态如何？")).toBe(true);
  });

  it("refuses an empty text and passes the clipboard's failure", async () => {
    const empty = buildAnswerDocument(presentation({ heading: "  ", paragraphs: [], insight: undefined, items: [] }));
    await expect(copyAnswerText(empty, async () => {})).rejects.toThrow("当前结果还没有可复制的内容");
    await expect(
      copyAnswerText(buildAnswerDocument(presentation()), () => Promise.reject(new Error("剪贴板不可用"))),
    ).rejects.toThrow("剪贴板不可用");
  });
});

describe("resultSummaryLine", () => {
  it.each([
    [presentation(), "最近状态如何？ · 作业按时完成。"],
    [presentation({ paragraphs: [] }), "最近状态如何？"],
    [presentation({ heading: "题".repeat(170), paragraphs: ["讲".repeat(50)] }), `${"题".repeat(170)} · ${"讲".repeat(7)}…`],
    [null, ""],
  ])("%#", (value, line) => {
    expect(resultSummaryLine(value)).toBe(line);
  });
});

describe("lessonFromArtifact", () => {
  const withBody = (body: string, skillId = "immediate-learning") =>
    artifact({ content: { ...artifact().content!, body, generatedBy: { ...artifact().content!.generatedBy, skillId: skillId as "immediate-learning" } } });

  it("answers the lesson of a strict immediate-learning body", () => {
    expect(lessonFromArtifact(withBody(json(immediate({ interactiveLesson: lesson }))))).toMatchObject({ version: "1", title: "顶点怎么找" });
  });

  it.each([
    ["no lesson", withBody(json(immediate()))],
    ["another skill", withBody(json(immediate({ interactiveLesson: lesson })), "document-organization")],
    ["a body wrapped in prose", withBody(`结果：${json(immediate({ interactiveLesson: lesson }))}`)],
    ["a body outside the contract", withBody(json({ interactiveLesson: lesson }))],
    ["no artifact", undefined],
  ])("answers none for %s", (_case, record) => {
    expect(lessonFromArtifact(record)).toBeNull();
  });

  it("exports under the artifact's scope with the lesson's title", () => {
    const found = lessonFromArtifact(withBody(json(immediate({ interactiveLesson: lesson }))))!;
    expect(lessonExportRequest(artifact(), found, true)).toEqual({
      workspaceId: "w",
      studentId: "s1",
      artifactId: "artifact-run-0",
      title: "顶点怎么找",
      lesson: found,
      openInBrowser: true,
    });
  });
});
