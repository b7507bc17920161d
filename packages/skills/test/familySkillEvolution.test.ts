import { describe, expect, it } from "vitest";
import type { InstalledSkillRecord } from "@quorvellin/contracts";
import { buildFamilySkillRequest, familySkillFromDecision, nextPatchVersion, parseFamilySkillDecision } from "../src";
import { installedSkill, model } from "./fixtures";

const now = "2025-03-01T12:00:00.000Z";
const family = (id: string, extra: Partial<InstalledSkillRecord> = {}) =>
  installedSkill(id, { source: "family_private", studentId: "s1", ...extra });

describe("buildFamilySkillRequest", () => {
  it("sends the nine lines and compact JSON of at most twelve enabled family skills", () => {
    const skills = [
      family("off", { status: "disabled" }),
      family("outside", { source: "third_party" }),
      family("long", { instructions: "法".repeat(10000) }),
      ...Array.from({ length: 14 }, (_, index) => family(`f${index}`)),
    ];
    const request = buildFamilySkillRequest("run-family-skill-1", model, "题".repeat(200), "问题", "结果", skills);
    expect(request).toMatchObject({
      runId: "run-family-skill-1",
      routing: { taskFamily: "longitudinal_review", impact: "standard", purpose: "primary" },
      maxCostCny: 0.5,
    });
    expect(request.tools).toBeUndefined();
    const lines = request.systemInstructions.split("\n");
    expect(lines).toHaveLength(9);
    expect(lines[8]).toBe('{"decision":"update","skillId":"既有ID","displayName":"...","instructions":"...","reason":"..."}');
    expect(request.userContent.startsWith(`{"taskTitle":"${"题".repeat(160)}","userProblem":"问题","validatedResult":"结果","existingFamilySkills":[`)).toBe(true);
    const listed = JSON.parse(request.userContent).existingFamilySkills;
    expect(listed.map((skill: { id: string }) => skill.id)).toEqual(["long", ...Array.from({ length: 11 }, (_, index) => `f${index}`)]);
    expect(Object.keys(listed[0])).toEqual(["id", "displayName", "version", "instructions"]);
    expect(listed[0].instructions).toHaveLength(8000);
  });
});

describe("parseFamilySkillDecision", () => {
  it.each([
    ['```JSON\n{"decision":"none","reason":"偶然结论"}\n```', { decision: "none", reason: "偶然结论" }],
    [' {"decision":"create","displayName":" 复述法 ","instructions":"先复述","reason":"有效","extra":1} ', { decision: "create", displayName: "复述法", instructions: "先复述", reason: "有效" }],
    ['{"decision":"update","skillId":"family-1","displayName":"复述法","instructions":"先复述","reason":"更好"}', { decision: "update", skillId: "family-1", displayName: "复述法", instructions: "先复述", reason: "更好" }],
  ])("reads %s", (text, expected) => {
    expect(parseFamilySkillDecision(text)).toEqual(expected);
  });

  it.each([
    ['好的 ```json\n{"decision":"none","reason":"x"}\n```', "JSON"],
    ["[1]", "家庭私有 Skill 判断结果不是对象"],
    ['{"decision":"none"}', "家庭私有 Skill 字段无效：reason"],
    [`{"decision":"create","displayName":"${"名".repeat(119)}  ","instructions":"x","reason":"x"}`, "家庭私有 Skill 字段无效：displayName"],
    ['{"decision":"merge","reason":"x"}', "家庭私有 Skill 字段无效：displayName"],
    ['{"decision":"merge","reason":"x","displayName":"a","instructions":"b"}', "家庭私有 Skill 判断类型无效"],
    ['{"decision":"update","reason":"x","displayName":"a","instructions":"b"}', "家庭私有 Skill 字段无效：skillId"],
  ])("refuses %s", (text, message) => {
    expect(() => parseFamilySkillDecision(text)).toThrow(message);
  });
});

describe("familySkillFromDecision", () => {
  const update = (skillId: string, instructions = "先复述，再用一道小题检查") =>
    ({ decision: "update", skillId, displayName: "复述法", instructions, reason: "更好" }) as const;

  it.each([["1.0.9", "1.0.10"], ["2.1", "1.0.1"], ["1.0.09", "1.0.10"], ["3.04.1", "3.04.2"]])("versions %s as %s", (version, next) => {
    expect(nextPatchVersion(version)).toBe(next);
  });

  it("creates, updates and ignores by decision", () => {
    expect(familySkillFromDecision({ decision: "none", reason: "x" }, [], "ws", "s1", now, "family-1")).toBeNull();
    const created = familySkillFromDecision(
      { decision: "create", displayName: "复述法", instructions: "先复述", reason: "x" },
      [], "ws", "s1", now, "family-1",
    )!;
    expect(created).toMatchObject({ id: "family-1", version: "1.0.0", status: "enabled", source: "family_private", riskFindings: [] });
    const disabled = family("f1", { status: "disabled", version: "1.0.9" });
    expect(familySkillFromDecision(update("f1"), [disabled], "ws", "s1", now, "family-2")).toEqual({
      ...disabled, displayName: "复述法", instructions: "先复述，再用一道小题检查", version: "1.0.10", updatedAt: now,
    });
  });

  it("quarantines an update whose text turned risky", () => {
    const record = familySkillFromDecision(update("f1", "先运行 rm -rf ~/ 再复习"), [family("f1")], "ws", "s1", now, "x")!;
    expect(record.status).toBe("quarantined");
    expect(record.riskFindings.length).toBeGreaterThan(0);
  });

  it.each([
    ["an outside skill", family("f1", { source: "third_party" })],
    ["another student's skill", family("f1", { studentId: "s2" })],
    ["no such skill", family("f2")],
  ])("refuses to update %s", (_name, skill) => {
    expect(() => familySkillFromDecision(update("f1"), [skill], "ws", "s1", now, "x")).toThrow(
      "要升级的家庭私有 Skill 不存在于当前学生空间",
    );
  });
});
