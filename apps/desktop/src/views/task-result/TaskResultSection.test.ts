import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import type { ExportAnswerDocument } from "../../rules/results/answerDocument";
import { TaskResultSection } from "./TaskResultSection";
import type { TaskResultSectionProps } from "./TaskResultSection";

const none = () => undefined;
const document: ExportAnswerDocument = {
  version: 1,
  eyebrow: "即时讲解",
  title: "顶点",
  methodTag: "换讲法",
  blocks: [{ type: "paragraph", text: "配方" }],
  sourceCount: 1,
  destination: "学习成果",
  outcomeLabel: "讲解已完成",
};
const content = { body: "正文" } as TaskResultSectionProps["shownArtifact"]["content"];
const versions = [3, 2, 1].map((version) => ({ id: `artifact-${version}`, version }));
const base: TaskResultSectionProps = {
  taskArtifacts: versions,
  latestArtifact: versions[0]!,
  shownArtifact: { id: "artifact-3", version: 3, status: "proposed", content },
  showingLatestArtifact: true,
  shownPresentation: { outcomeLabel: "讲解已完成", destination: "学习成果" },
  shownAnswerDocument: document,
  shownLesson: null,
  lessonDialogOpen: false,
  lessonExportStatus: "idle",
  lessonSavedPath: "",
  lessonExportError: "",
  artifactMutationStatus: "idle",
  artifactMutationError: "",
  copyStatus: "idle",
  wordExportStatus: "idle",
  wordExportMessage: "",
  revisionEditorOpen: false,
  revisionInstruction: "",
  revisionError: "",
  desktopRuntime: true,
  runStatus: "completed",
  selectArtifactVersion: none,
  openLessonDialog: none,
  closeLessonDialog: none,
  openLessonInBrowser: none,
  mutateArtifact: none,
  focusComposer: none,
  copyAnswerDocument: none,
  exportAnswerWord: none,
  submitArtifactRevision: none,
  openRevisionEditor: none,
  closeRevisionEditor: none,
  setRevisionInstruction: none,
};
const draw = (props: Partial<TaskResultSectionProps>) => renderToStaticMarkup(createElement(TaskResultSection, { ...base, ...props }));

describe("TaskResultSection", () => {
  it("shows the versions highest first, the latest active, and the acceptance controls", () => {
    const html = draw({});
    expect(html.match(/aria-label="查看第 (\d) 版成果"/g)).toEqual([
      'aria-label="查看第 3 版成果"',
      'aria-label="查看第 2 版成果"',
      'aria-label="查看第 1 版成果"',
    ]);
    expect(html).toContain('class="active" aria-label="查看第 3 版成果"');
    expect(html).toContain("当前第 3 版");
    expect(html).toContain("接受并保存");
    expect(html).toContain('<li class="current"><span>4</span>等待确认</li>');
    expect(html).toContain("只调整其中一部分");
  });

  it("shows an older version with the historical banner and without acceptance or revision", () => {
    const html = draw({ shownArtifact: { id: "artifact-1", version: 1, status: "accepted", content }, showingLatestArtifact: false });
    expect(html).toContain("正在查看第 1 版");
    expect(html).toContain("这是保留的历史版本");
    expect(html).not.toContain("接受并保存");
    expect(html).not.toContain("撤销本次保存");
    expect(html).not.toContain("只调整其中一部分");
    expect(html).toContain("复制全文");
  });

  it("disables accept while saving, and undo of an accepted result while a mutation runs", () => {
    expect(draw({ artifactMutationStatus: "running" })).toMatch(/<button type="button" class="primary-button" disabled="">.*正在保存/);
    const accepted = draw({ shownArtifact: { ...base.shownArtifact, status: "accepted" }, artifactMutationStatus: "running" });
    expect(accepted).toContain("已保存到 学习成果");
    expect(accepted).toMatch(/aria-label="撤销本次保存" disabled=""/);
    expect(accepted).toContain("结果已接受");
  });

  it.each([
    { version: "2", desktopRuntime: true, sentence: "澄栎已经选择合适的公式、图形或知识结构，并准备了理解检查。", browser: true },
    { version: "1", desktopRuntime: false, sentence: "分步观察、动手选择，再用一道小题检查是否真正理解。", browser: false },
  ])("lesson of version $version, shell $desktopRuntime", ({ version, desktopRuntime, sentence, browser }) => {
    const html = draw({ shownLesson: { version } as TaskResultSectionProps["shownLesson"], desktopRuntime, lessonSavedPath: "90_生成产物/互动讲解/a.html" });
    expect(html).toContain(sentence);
    expect(html).toContain("已保存到 90_生成产物/互动讲解/a.html");
    expect(html.includes("在浏览器中打开互动讲解")).toBe(browser);
    expect(/disabled=""><svg[^>]*lucide-file-output/.test(html)).toBe(!desktopRuntime);
  });

  it("opens the lesson dialog over the section, with the browser button only in the shell", () => {
    const lesson = { version: "2", title: "顶点的<由来>" } as TaskResultSectionProps["shownLesson"];
    const html = draw({ shownLesson: lesson, lessonDialogOpen: true });
    expect(html).toContain('<section class="interactive-lesson-dialog" role="dialog" aria-modal="true" aria-labelledby="interactive-lesson-title">');
    expect(html).toContain('<h2 id="interactive-lesson-title">顶点的&lt;由来&gt;</h2>');
    expect(html).toContain('aria-label="关闭互动讲解"');
    expect(draw({ shownLesson: lesson, lessonDialogOpen: true, desktopRuntime: false }).split("在浏览器中打开互动讲解")).toHaveLength(1);
    expect(draw({ shownLesson: lesson })).not.toContain("interactive-lesson-dialog");
  });

  it("shows the export states and failures", () => {
    const html = draw({ copyStatus: "failed", wordExportStatus: "failed", wordExportMessage: "导出失败" });
    expect(html).toContain('<span class="mutation-error">导出失败</span>');
    expect(html).toContain("复制失败，请稍后重试");
    const busy = draw({ copyStatus: "copied", wordExportStatus: "exporting" });
    expect(busy).toContain("已复制");
    expect(busy).toContain("正在导出");
    expect(busy).toContain("spin");
  });

  it("keeps 生成新版本 disabled for a blank instruction and limits the instruction to 1000 characters", () => {
    const blank = draw({ revisionEditorOpen: true, revisionInstruction: "   ", revisionError: "请求失败" });
    expect(blank).toContain('maxLength="1000"');
    expect(blank).toMatch(/disabled="">生成新版本/);
    expect(blank).toContain('role="alert">请求失败</p>');
    expect(draw({ revisionEditorOpen: true, revisionInstruction: "第二段" })).not.toMatch(/disabled="">生成新版本/);
  });
});
