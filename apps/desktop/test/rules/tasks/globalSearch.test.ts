import { describe, expect, it } from "vitest";
import type { ArtifactRecord } from "@quorvellin/contracts";
import { artifactSnippet, scoreText, searchSnippet, searchStudentContent, searchTerms } from "../../../src/rules/tasks/globalSearch";
import { artifact, baseState, message, observation, task } from "../../support/records";
import { documentOrganization, immediate, openAnalysis } from "../../support/resultFixtures";

const now = Date.parse("2026-06-01T00:00:00.000Z");

describe("search terms and scores", () => {
  it.each([
    ["英语阅读", ["英语阅读", "英语", "语阅", "阅读"]],
    ["Mat，函数 单调性", ["mat", "函数", "单调性"]],
    ["Math", ["math", "ma", "at", "th"]],
    ["【错题】（二次函数）", ["错题", "二次函数", "二次", "次函", "函数"]],
    ["a  a", ["a"]],
    ["𠀀𠀁𠀂𠀃", ["𠀀𠀁𠀂𠀃", "𠀀𠀁", "𠀁𠀂", "𠀂𠀃"]],
  ])("terms of %s", (query, terms) => {
    expect(searchTerms(query)).toEqual(terms);
  });

  it.each([
    ["这周的英语阅读练习", 148],
    ["阅读理解", 12],
    ["数学", 0],
  ])("英语阅读 in %s scores %i", (text, score) => {
    expect(scoreText("英语阅读", searchTerms("英语阅读"), text)).toBe(score);
  });

  it("a one-character query scores 100 + 2, ignoring case", () => {
    expect(scoreText("A", searchTerms("A"), "abc")).toBe(102);
  });

  it("snippets collapse white space and cut long text without splitting a pair", () => {
    expect(searchSnippet("  一\n\n二\t 三  ")).toBe("一 二 三");
    expect(searchSnippet("字".repeat(180))).toBe("字".repeat(180));
    expect(searchSnippet("字".repeat(181))).toBe(`${"字".repeat(180)}…`);
    expect(searchSnippet(`${"字".repeat(179)}😀尾`)).toBe(`${"字".repeat(179)}…`);
    const long = `${"词 \n".repeat(3000)}`;
    expect(searchSnippet(long)).toBe(`${"词 ".repeat(90)}…`);
  });
});

describe("searchStudentContent", () => {
  it("answers at most the limit, best first", () => {
    const state = baseState();
    for (let n = 0; n < 44; n += 1) state.messages.push(message(`第${n}次阅读练习`));
    state.messages.push(message("英语阅读的方法"));
    const results = searchStudentContent(state, "student-local", "英语阅读", [], 40, now);
    expect(results).toHaveLength(40);
    expect(results[0]).toMatchObject({ kind: "conversation", title: "你说过", score: 148, location: "持续对话" });
    expect(results.slice(1).every((result) => result.score === 12)).toBe(true);
  });

  it("takes every source of the student in order, with its title, location and task", () => {
    const state = baseState();
    const homework = task("函数作业");
    state.tasks.push(homework, task("函数复盘", { skillId: "stage-review" }), task("函数", { studentId: "student-other" }));
    state.messages.push(message("函数怎么学", { role: "assistant", taskId: homework.id }));
    const result = artifact("讲义", "函数的\n\n单调性", homework.id);
    state.artifacts.push(result);
    state.memoryObservations.push(
      observation("函数基础薄弱", { verificationStatus: "confirmed" }),
      observation("函数有争议", { verificationStatus: "disputed" }),
      observation("函数已过期", { expiresAt: "2026-04-01T00:00:00.000Z" }),
    );
    state.stageReviews.push({
      id: "review-1",
      workspaceId: "workspace-local",
      studentId: "student-local",
      title: "三月复盘",
      summary: "函数进步",
      artifactId: result.id,
    } as never);
    state.scheduledTasks.push({
      id: "scheduled-1",
      studentId: "student-local",
      instruction: "复习函数",
      schedule: { kind: "once", expression: "明天 8:00", timezone: "Asia/Shanghai" },
    } as never);
    const skills = [
      { id: "immediate-learning", displayName: "即时学习", description: "讲清一个函数问题" },
      { id: "scheduled-task", displayName: "安排", description: "函数" },
    ];
    const results = searchStudentContent(state, "student-local", "函数", skills, 40, now);
    expect(results.map((r) => [r.kind, r.title, r.snippet, r.location, r.taskId])).toEqual([
      ["conversation", "澄栎回答", "函数怎么学", "持续对话", homework.id],
      ["task", "函数作业", "", "任务记录", homework.id],
      ["artifact", "讲义", "函数的 单调性", "90_生成产物", homework.id],
      ["memory", "已确认观察", "函数基础薄弱", "系统记忆", undefined],
      ["review", "三月复盘", "函数进步", "05_计划与复盘", homework.id],
      ["scheduled", "复习函数", "明天 8:00", "已安排", undefined],
      ["skill", "即时学习", "讲清一个函数问题", "澄栎能力", undefined],
    ]);
    expect(results.at(-1)!.id).toBe("skill:immediate-learning");
  });

  it("answers nothing for a blank query", () => {
    const state = baseState();
    state.messages.push(message(" "));
    expect(searchStudentContent(state, "student-local", "  ", [], 40, now)).toEqual([]);
  });
});

describe("artifact snippets", () => {
  // A saved answer as a run stores it: the skill's JSON, citing the run's own note.
  type SkillId = NonNullable<ArtifactRecord["content"]>["generatedBy"]["skillId"];
  const saved = (skillId: SkillId, output: unknown, format: "json" | "markdown" = "json"): ArtifactRecord => {
    const record = artifact("讲解与自测 · 2026/3/1", JSON.stringify(output), "task-1");
    return { ...record, content: { ...record.content!, format, generatedBy: { ...record.content!.generatedBy, skillId } } };
  };
  const runNote = { sourceIds: ["note-run-0d4c9f5e-7b1a-4c1e-9a55-2f3b8c6d1e70"] };

  it.each<[string, ArtifactRecord, string]>([
    ["immediate learning", saved("immediate-learning", immediate(runNote)), "二次函数的顶点 · 需要先配方，再读出顶点。"],
    ["open analysis", saved("open-analysis", openAnalysis(runNote)), "最近状态如何？ · 已经按时完成作业"],
    ["document organisation", saved("document-organization", documentOrganization(runNote)), "资料整理结果 · 一份学校通知。"],
    ["a skill's answer stored as Markdown", saved("immediate-learning", immediate(runNote), "markdown"), "二次函数的顶点 · 需要先配方，再读出顶点。"],
    ["a JSON body no contract accepts", saved("immediate-learning", { ...runNote, note: "旧格式" }), "讲解与自测 · 2026/3/1 · 产物内容已保存在本地工作区，可继续调整或确认写入。"],
    ["plain text", artifact("讲义", "函数的\n\n单调性", "task-1"), "函数的 单调性"],
    ["plain text that looks like JSON", artifact("笔记", '{"草稿": 1}', "task-1"), '{"草稿": 1}'],
    ["no content", { ...artifact("空", "", "task-1"), content: undefined }, ""],
  ])("%s", (_case, record, snippet) => {
    expect(artifactSnippet(record)).toBe(snippet);
  });

  it("finds a saved answer by the words of its body and shows it readable", () => {
    const state = baseState();
    const record = saved("immediate-learning", immediate({ ...runNote, knowledgePoint: "本周数学错题复习" }));
    state.artifacts.push(record);
    for (const query of ["错题", "对称轴"]) {
      const [hit] = searchStudentContent(state, "student-local", query, [], 40, now);
      expect(hit).toMatchObject({ id: record.id, kind: "artifact", snippet: "本周数学错题复习 · 需要先配方，再读出顶点。" });
      expect(hit!.snippet).not.toMatch(/\{"|note-run-/u);
    }
  });
});
