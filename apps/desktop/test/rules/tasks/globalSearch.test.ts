import { describe, expect, it } from "vitest";
import { scoreText, searchSnippet, searchStudentContent, searchTerms } from "../../../src/rules/tasks/globalSearch";
import { artifact, baseState, message, observation, task } from "../../support/records";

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
