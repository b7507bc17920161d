import { describe, expect, it } from "vitest";
import {
  expertInstructionBlock,
  expertProfileList,
  filterExperts,
  parseSavedExpertIds,
  starterScenarios,
} from "../src";

const ids = (list: readonly { id: string }[]) => list.map((profile) => profile.id);
const byId = (id: string) => expertProfileList.find((profile) => profile.id === id)!;

describe("expert profiles", () => {
  it("holds thirteen complete profiles with members in order", () => {
    expect(expertProfileList).toHaveLength(13);
    expect(Object.keys(byId("math-explanation"))).toEqual([
      "id", "displayName", "description", "category", "tags", "icon", "accent", "primarySkillId",
      "capabilityIds", "starterPrompt", "methodSteps", "operatingInstructions", "recommended",
    ]);
    expect(ids(expertProfileList.filter((profile) => profile.recommended))).toEqual([
      "math-explanation", "english-learning", "mistake-review", "study-planning", "admission-planning",
    ]);
    expect(byId("exam-sprint")).not.toHaveProperty("recommended");
    expect(byId("emotion-clarity").operatingInstructions.split("\n")).toHaveLength(4);
  });

  it("writes the five-part block for a chosen and a routed expert", () => {
    const block = expertInstructionBlock(byId("math-explanation"));
    const parts = block.split("\n\n");
    expect(parts).toHaveLength(5);
    expect(parts[0]).toBe("[本轮已由家庭主动选择：数学讲题专家]");
    expect(parts[1]).toBe("该专家解决的问题：数学题不会做、听不懂，就换一种更简单的说法讲清楚，再用小题检查是否真的学会。");
    expect(parts[2]).toBe("工作顺序：1. 先看孩子卡在哪里；2. 一次只提示一步；3. 换一道小题确认学会");
    expect(parts[3]).toBe(byId("math-explanation").operatingInstructions);
    expect(parts[4]).toMatch(/^与家庭交流时使用‘我’与‘您’/);
    expect(expertInstructionBlock(byId("emotion-clarity"), "automatic")).toMatch(/^\[本轮由澄栎根据问题自动安排：情绪梳理助手\]\n\n/);
  });
});

describe("filterExperts", () => {
  it.each([
    ["数学题听不懂", ["math-explanation"]],
    ["英语", ["english-learning"]],
    ["高考志愿怎么填", ["admission-planning"]],
    ["拖延", ["focus-rhythm"]],
    ["早餐", ["family-nutrition"]],
    ["孩子最近压力很大", []],
    ["  ", ids(expertProfileList)],
    ["，。！?", ids(expertProfileList)],
  ])("finds %s", (query, expected) => {
    expect(ids(filterExperts(query))).toEqual(expected);
  });

  it("applies category and saved filters before the query", () => {
    expect(ids(filterExperts(undefined, "升学规划"))).toEqual(["admission-planning"]);
    expect(ids(filterExperts("", "全部", new Set(), true))).toEqual([]);
    expect(ids(filterExperts("", "全部", new Set(["emotion-clarity", "math-explanation"]), true))).toEqual([
      "math-explanation", "emotion-clarity",
    ]);
    expect(ids(filterExperts("英语", "身心成长"))).toEqual([]);
  });
});

describe("saved experts and scenarios", () => {
  it.each([
    ['["emotion-clarity","nobody","emotion-clarity",3,"math-explanation"]', ["emotion-clarity", "math-explanation"]],
    ['{"ids":[]}', []],
    ["not json", []],
    ["", []],
    [null, []],
  ])("reads %s", (text, expected) => {
    expect(parseSavedExpertIds(text)).toEqual(expected);
  });

  it("gives each expert its scenarios", () => {
    expect(starterScenarios("english-learning")).toHaveLength(5);
    expect(starterScenarios("exam-sprint")).toEqual([]);
    expect(starterScenarios("toString")).toEqual([]);
    expect(starterScenarios("emotion-clarity")[1]).toEqual({
      label: "亲子沟通僵住了",
      prompt: "我们最近一谈学习就容易争吵，请先帮我分清事实、感受和真正想解决的问题。",
    });
  });
});
