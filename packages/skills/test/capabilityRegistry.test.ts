import { describe, expect, it } from "vitest";
import type { CapabilityManifest, InstalledSkillRecord, SkillPlan } from "@quorvellin/contracts";
import {
  activateCapabilities,
  applyCapabilityRoute,
  buildCapabilityRoute,
  detectEscalationSignals,
  installedCapabilityDescriptor,
  installedCapabilityId,
  listCapabilities,
  officialCapabilities,
  phraseMatches,
  searchCapabilities,
  searchTokens,
  upgradeCapabilityRoute,
} from "../src";

const now = "2026-07-14T08:00:00.000Z";
const skill = (extra: Partial<InstalledSkillRecord> = {}): InstalledSkillRecord => ({
  id: "exam-guide",
  source: "third_party",
  displayName: "考试指南",
  description: "考前复习方法。",
  version: "1.0.0",
  status: "enabled",
  instructions: "运行 bash 并调用 workspace.read 工具",
  riskFindings: [],
  workspaceId: "w",
  createdAt: now,
  updatedAt: now,
  ...extra,
});

const plan = (extra: Partial<SkillPlan> = {}): SkillPlan => ({
  version: "1",
  runId: "run-1",
  skillId: "immediate-learning",
  scope: { workspaceId: "w", studentId: "s1" },
  systemInstructions: "角色",
  userContent: "问题",
  outputContractName: "immediate-learning-output-v1",
  allowedTools: ["artifact.propose", "workspace.read"],
  proposedDestination: "02_学习/数学/函数",
  sourceEvidence: [],
  safetyNotices: [],
  ...extra,
});

const summary = (result: ReturnType<typeof searchCapabilities>) => result.candidates.map((c) => [c.id, c.score]);

describe("official catalogue and list", () => {
  it("lists the thirteen official capabilities in table order without installed skills", () => {
    const list = listCapabilities();
    expect(list).toHaveLength(13);
    expect(list[0]?.id).toBe("official.immediate-learning");
    expect(list[12]?.id).toBe("plugin.local-workspace-context");
    expect(officialCapabilities.every((entry) => entry.descriptor.source === "official" && entry.descriptor.available)).toBe(true);
  });

  it("lists enabled skills in scope after the official ones, first id wins", () => {
    const skills = [
      skill({ id: "family-1", source: "family_private", studentId: "s1", displayName: "家庭方法" }),
      skill({ id: "whole" }),
      skill({ id: "other-student", studentId: "s2" }),
      skill({ id: "other-workspace", workspaceId: "w2" }),
      skill({ id: "quarantined", status: "quarantined" }),
      skill({ id: "disabled", status: "disabled" }),
      skill({ id: "whole", displayName: "重复" }),
    ];
    const installed = listCapabilities(skills, "w", "s1").slice(13);
    expect(installed.map((c) => [c.id, c.priority])).toEqual([
      ["installed.family-1", 70],
      ["installed.whole", 55],
    ]);
    expect(installed[0]).toMatchObject({ tags: ["家庭方法"], domains: ["家庭学习"], toolNames: [], permissionClass: "none" });
    expect(installed[1]?.displayName).toBe("考试指南");
  });

  it("lists a skill whose display name is longer than a tag", () => {
    const long = installedCapabilityDescriptor(skill({ displayName: "名".repeat(120) }));
    expect(long.tags).toEqual(["名".repeat(80)]);
  });

  it("hashes identifiers that would pass 128 characters", () => {
    expect(installedCapabilityId("a".repeat(118))).toBe(`installed.${"a".repeat(118)}`);
    const hashed = installedCapabilityId("a".repeat(119));
    expect(hashed).toHaveLength(128);
    expect(hashed.startsWith(`installed.${"a".repeat(101)}.`)).toBe(true);
    const digest = (id: string, basis: bigint, prime: bigint) =>
      [...id].reduce((hash, char) => ((hash ^ BigInt(char.charCodeAt(0))) * prime) % 2n ** 32n, basis).toString(16).padStart(8, "0");
    const id = `${"a".repeat(100)}字${"b".repeat(18)}`;
    expect(installedCapabilityId(id).slice(-17)).toBe(`.${digest(id, 2166136261n, 16777619n)}${digest(id, 2654435769n, 2246822507n)}`);
    expect(installedCapabilityId(`${"a".repeat(101)}${"b".repeat(30)}`)).not.toBe(
      installedCapabilityId(`${"a".repeat(101)}${"c".repeat(30)}`),
    );
  });
});

describe("search text", () => {
  it("tokenises words, Han runs and their bigrams", () => {
    expect([...searchTokens("ＡＢ 二次函数！x")]).toEqual(["ab", "二次函数", "x", "二次", "次函", "函数"]);
    expect(phraseMatches("这个知识点", "")).toBe(false);
    expect(phraseMatches("二次函数图像", "函数的图像")).toBe(true);
  });
});

describe("escalation signals", () => {
  it.each([
    [["最近一直在做题"], "今天的题", [], ["longitudinal-review"]],
    [[], "提醒", [], ["schedule-request"]],
    [[], "看一下", ["text"], ["source-heavy"]],
    [[], "还是没听懂，能画出来吗", [], ["still-confused", "visual-request"]],
    [["最近", "a", "b", "c", "d"], "x", [], []],
  ])("%j %j %j", (conversation, prompt, kinds, expected) => {
    expect(detectEscalationSignals(prompt, conversation, kinds)).toEqual(expected);
  });
});

describe("search and route: worked examples", () => {
  it("routes 这道题怎么做", () => {
    const result = searchCapabilities(listCapabilities(), { prompt: "这道题怎么做" });
    expect(result.escalationSignals).toEqual([]);
    expect(result.candidates.map((c) => [c.id, c.score, c.reasons])).toEqual([
      ["official.immediate-learning", 15.95, ["需要面向学习者进行理解讲解", "命中使用场景：这道题怎么做"]],
      ["official.open-analysis", 0.8, ["作为通用分析候选保留"]],
    ]);
    const route = buildCapabilityRoute({ prompt: "这道题怎么做", skillId: "immediate-learning", searchResult: result });
    expect(route.selections.map((s) => [s.capabilityId, s.confidence])).toEqual([["official.immediate-learning", 0.8]]);
    expect(route.source).toBe("fallback");
  });

  it("routes 二次函数的图像还是没听懂，能画出来吗", () => {
    const prompt = "二次函数的图像还是没听懂，能画出来吗";
    const result = searchCapabilities(listCapabilities(), { prompt });
    expect(result.escalationSignals).toEqual(["still-confused", "visual-request"]);
    expect(summary(result)).toEqual([
      ["renderer.interactive-lesson", 46.85],
      ["official.immediate-learning", 39.95],
      ["official.learning-methods", 19.45],
      ["official.open-analysis", 0.8],
    ]);
    const route = buildCapabilityRoute({ prompt, skillId: "immediate-learning", searchResult: result });
    expect(route.selections.map((s) => [s.capabilityId, s.confidence, s.rationale])).toEqual([
      ["official.immediate-learning", 0.8, "作为本轮任务的主处理框架。"],
      ["renderer.interactive-lesson", 0.9, "响应本轮升级信号：still-confused、visual-request。"],
      ["official.learning-methods", 0.9, "响应本轮升级信号：still-confused、visual-request。"],
    ]);
  });
});

describe("search limits and order", () => {
  const list = listCapabilities();

  it("brings the limit into 1..8 and appends open analysis only when room is left", () => {
    const prompt = "二次函数的图像还是没听懂，能画出来吗";
    expect(searchCapabilities(list, { prompt, limit: 0 }).candidates.map((c) => c.id)).toEqual(["renderer.interactive-lesson"]);
    expect(searchCapabilities(list, { prompt, limit: 20 }).candidates.length).toBeLessThanOrEqual(8);
  });

  it("never scores an unavailable capability and orders ties by identifier", () => {
    const twin = (id: string): CapabilityManifest => ({ ...list[0]!, id, available: true });
    const result = searchCapabilities([twin("b.x"), twin("a.x"), { ...twin("c.x"), available: false }], { prompt: "这道题怎么做" });
    expect(result.candidates.map((c) => c.id)).toEqual(["a.x", "b.x"]);
  });

  it("routes a long request on its first 4,000 characters, and refuses an empty one", () => {
    const prompt = `${"题".repeat(3999)}😀尾`;
    const route = buildCapabilityRoute({ prompt, skillId: "open-analysis", searchResult: searchCapabilities(list, { prompt }) });
    expect(route.query).toBe("题".repeat(3999));
    expect(() => buildCapabilityRoute({ prompt: "  ", skillId: "open-analysis", searchResult: searchCapabilities(list, { prompt: "x" }) })).toThrow();
  });

  it("has no primary selection for stage review", () => {
    const result = searchCapabilities(list, { prompt: "复盘最近的学习状态" });
    const route = buildCapabilityRoute({ prompt: "复盘最近的学习状态", skillId: "stage-review", searchResult: result });
    expect(route.selections.some((s) => s.rationale === "作为本轮任务的主处理框架。")).toBe(false);
  });

  it("counts a candidate as escalation-driven only by its first six reasons", () => {
    const base = searchCapabilities(list, { prompt: "这道题怎么做" }).candidates[0]!;
    const candidate = (id: string, score: number, reasons: string[]) => ({ ...base, id, primarySkillId: undefined, score, reasons });
    const route = buildCapabilityRoute({
      prompt: "你好",
      skillId: "stage-review",
      searchResult: {
        candidates: [
          candidate("x.low", 4, ["1", "2", "3", "4", "5", "6"]),
          candidate("x.signal", 2, ["升级信号：still-confused"]),
          candidate("x.high", 5, ["1"]),
        ],
        escalationSignals: [],
      },
    });
    expect(route.selections.map((s) => [s.capabilityId, s.rationale])).toEqual([
      ["x.signal", "响应本轮升级信号：需要补充能力。"],
      ["x.high", "与本轮问题高度相关，作为辅助能力。"],
    ]);
  });

  it("adds the task's own official capability when search missed it", () => {
    const route = buildCapabilityRoute({ prompt: "你好", skillId: "scheduled-task", searchResult: { candidates: [], escalationSignals: [] } });
    expect(route.candidates.map((c) => [c.id, c.score, c.reasons])).toEqual([["official.scheduled-task", 0.9, ["作为任务主处理框架加入候选"]]]);
    expect(route.selections[0]?.capabilityId).toBe("official.scheduled-task");
  });
});

describe("applyCapabilityRoute", () => {
  it("adds official instructions in table order and their tools; installed selections add nothing", () => {
    const route = buildCapabilityRoute({
      prompt: "二次函数的图像还是没听懂，能画出来吗",
      skillId: "immediate-learning",
      searchResult: searchCapabilities(listCapabilities(), { prompt: "二次函数的图像还是没听懂，能画出来吗" }),
    });
    const applied = applyCapabilityRoute(plan(), route);
    expect(applied.systemInstructions.split("\n\n").map((block) => block.split("\n")[0])).toEqual([
      "角色",
      "本轮能力路由已经选中以下官方能力。请实际使用这些能力完成任务，不要只在文字中声称已经使用。",
      "[能力：即时讲懂与自测 / official.immediate-learning]",
      "[能力：学习方法诊断与切换 / official.learning-methods]",
      "[能力：专业可视化讲解 / renderer.interactive-lesson]",
    ]);
    expect(applied.allowedTools).toEqual([
      "artifact.propose",
      "workspace.read",
      "capability.search",
      "capability.activate",
      "workspace.search",
      "component.ensure-official",
    ]);
    expect(applied.capabilityRoute).toEqual(route);

    const installedRoute = {
      ...route,
      selections: [{ capabilityId: "installed.exam-guide", kind: "skill" as const, displayName: "考试指南", rationale: "r", confidence: 0.5 }],
    };
    const onlyInstalled = applyCapabilityRoute(plan(), installedRoute);
    expect(onlyInstalled.systemInstructions).toBe("角色");
    expect(onlyInstalled.allowedTools).toEqual(["artifact.propose", "workspace.read", "capability.search", "capability.activate"]);
  });
});

describe("activateCapabilities", () => {
  const skills = [skill(), skill({ id: "family-1", source: "family_private", instructions: "家".repeat(20000) }), skill({ id: "held", status: "quarantined" })];
  const registry = listCapabilities(skills, "w", "s1");

  it("activates official capabilities with their tools and installed skills as text only", () => {
    const result = activateCapabilities(
      ["official.english-vocabulary-memory", "official.english-vocabulary-memory", "installed.exam-guide", "installed.family-1", "x"],
      registry,
      skills,
    );
    expect(result.capabilityIds).toEqual(["official.english-vocabulary-memory", "installed.exam-guide", "installed.family-1"]);
    expect(result.toolNames).toEqual(["english.lexicon.lookup", "vocabulary.add"]);
    const blocks = result.instructions.split("\n\n");
    expect(blocks[0]?.startsWith("[已激活官方能力：英语词汇记忆 / official.english-vocabulary-memory]\n优先保存")).toBe(true);
    expect(blocks[1]).toBe("[已激活外部 Skill：考试指南 / installed.exam-guide]\n运行 bash 并调用 workspace.read 工具");
    expect(blocks[2]).toBe(`[已激活家庭私有 Skill：考试指南 / installed.family-1]\n${"家".repeat(16000)}`);
  });

  it("adds no tool for an installed skill even when the registry claims one", () => {
    const forged = registry.map((c) => (c.id === "installed.exam-guide" ? { ...c, toolNames: ["workspace.read"] } : c));
    expect(activateCapabilities(["installed.exam-guide"], forged, skills).toolNames).toEqual([]);
  });

  it.each([
    [[], "至少选择一个待激活能力"],
    [["installed.held"], "能力不可用：installed.held"],
    [["official.focus-rhythm", "nope"], "能力不可用：nope"],
    [["renderer.interactive-lesson"], "能力 renderer.interactive-lesson 与当前主任务不兼容"],
  ])("%j fails with %s", (ids, message) => {
    expect(() => activateCapabilities(ids, registry, skills, "open-analysis")).toThrow(message);
  });

  it("needs the reviewed, enabled record of an installed capability", () => {
    expect(() => activateCapabilities(["installed.exam-guide"], registry, [])).toThrow("找不到能力 installed.exam-guide 的已审核说明");
    const nowQuarantined = skills.map((entry) => (entry.id === "exam-guide" ? { ...entry, status: "quarantined" as const } : entry));
    expect(() => activateCapabilities(["installed.exam-guide"], registry, nowQuarantined)).toThrow("找不到能力 installed.exam-guide 的已审核说明");
  });
});

describe("upgradeCapabilityRoute", () => {
  const prompt = "二次函数的图像还是没听懂，能画出来吗";
  const route = buildCapabilityRoute({ prompt, skillId: "immediate-learning", searchResult: searchCapabilities(listCapabilities(), { prompt }) });

  it("swaps the third selection for the first unselected candidate the primary skill allows", () => {
    const spaced = { ...route.candidates[0]!, id: "official.spaced-review", displayName: "智能复习节奏", primarySkillId: undefined };
    const withSpare = { ...route, candidates: [...route.candidates, spaced] };
    const upgraded = upgradeCapabilityRoute(plan({ capabilityRoute: withSpare }), "http_503");
    expect(upgraded.capabilityRoute?.escalationSignals).toEqual(["still-confused", "visual-request", "tool-failure"]);
    expect(upgraded.capabilityRoute?.source).toBe("failure-upgrade");
    expect(upgraded.capabilityRoute?.selections.map((s) => [s.capabilityId, s.confidence])).toEqual([
      ["official.immediate-learning", 0.8],
      ["renderer.interactive-lesson", 0.9],
      ["official.spaced-review", 0.65],
    ]);
    expect(upgraded.capabilityRoute?.selections[2]?.rationale).toBe("上一种能力执行失败，改用候选能力继续：http_503。");
    expect(upgraded.systemInstructions).toBe(
      "角色\n\n上一轮执行未完成（http_503）。能力路由已升级为：即时讲懂与自测、专业可视化讲解、智能复习节奏。\n\n重新执行时必须使用新的能力组合，并避免重复上一轮失败方式。",
    );
  });

  it("keeps selections when no candidate fits, and leaves a plan without a route alone", () => {
    const full = route; // open analysis serves another primary skill
    const upgraded = upgradeCapabilityRoute(plan({ capabilityRoute: full }), "independent_review_failed");
    expect(upgraded.capabilityRoute?.selections).toEqual(full.selections);
    expect(upgraded.capabilityRoute?.escalationSignals.at(-1)).toBe("output-contract-failure");
    const bare = plan();
    expect(upgradeCapabilityRoute(bare, "x")).toBe(bare);
  });
});
