import { describe, expect, it } from "vitest";
import {
  externalSkillId,
  installedSkillFromDecision,
  parseSkillDocument,
  parseSkillManifest,
  scanSkillManifest,
  skillDocumentMetadata,
  ValidationError,
} from "../src";

const url = "https://raw.githubusercontent.com/family/skills/main/docs/Exam-Guide.md";
const manifest = (extra: Record<string, unknown> = {}) => ({
  schemaVersion: 2,
  id: "my-skill",
  version: "1.2.3",
  source: "third_party",
  instructions: ["按步骤复盘错题"],
  capabilities: [],
  metadata: { displayName: "错题复盘" },
  ...extra,
});

function violations(action: () => unknown): string[] {
  try {
    action();
  } catch (error) {
    if (error instanceof ValidationError) return error.lines;
    throw error;
  }
  throw new Error("expected a validation failure");
}

describe("parseSkillManifest", () => {
  it("keeps trimmed texts and leaves absent members absent", () => {
    const parsed = parseSkillManifest(manifest({ id: "  a.b_c ", metadata: { displayName: " 名字 " } }));
    expect(parsed.id).toBe("a.b_c");
    expect(parsed.metadata).toEqual({ displayName: "名字" });
  });

  it.each([
    [{ version: "1.2.3-beta.1" }, []],
    [{ version: "1.2" }, ["version: version must be a semantic version"]],
    [{ version: "v1.2.3" }, ["version: version must be a semantic version"]],
    [{ version: "1.2.3+build" }, ["version: version must be a semantic version"]],
    [{ id: "My-Skill" }, ["id: Invalid input"]],
    [{ id: "a..b" }, ["id: Invalid input"]],
    [{ id: "-a" }, ["id: Invalid input"]],
    [{ capabilities: ["workspace:read", "workspace.read"] }, []],
    [{ capabilities: ["Read", "9abc"] }, [
      "capabilities.0: capabilities must be declarative identifiers",
      "capabilities.1: capabilities must be declarative identifiers",
    ]],
    [{ capabilities: [""] }, ["capabilities.0: Invalid input"]],
    [{ entrypoint: "run.sh" }, ["$: Invalid input"]],
    [{ metadata: { displayName: "x", color: "red" } }, ["metadata: Invalid input"]],
    [{ instructions: ["  "] }, ["instructions.0: Invalid input"]],
    [{ instructions: [] }, ["instructions: Invalid input"]],
    [{ schemaVersion: "2" }, ["schemaVersion: Invalid input"]],
    [{ source: "vendor" }, ["source: Invalid input"]],
  ])("%j gives %j", (extra, expected) => {
    if (expected.length === 0) expect(() => parseSkillManifest(manifest(extra))).not.toThrow();
    else expect(violations(() => parseSkillManifest(manifest(extra)))).toEqual(expected);
  });
});

describe("parseSkillDocument", () => {
  it("refuses empty and over-long documents, accepting exactly 100,000 characters", () => {
    expect(() => parseSkillDocument(url, " \n\t ")).toThrow("Skill 文档为空或超过 100,000 个字符");
    expect(() => parseSkillDocument(url, ` ${"字".repeat(100001)} `)).toThrow("Skill 文档为空或超过 100,000 个字符");
    expect(parseSkillDocument(url, ` ${"字".repeat(100000)} `).instructions[0]).toHaveLength(100000);
  });

  it("reads a JSON manifest as third-party whatever source it claims", () => {
    expect(parseSkillDocument(url, JSON.stringify(manifest({ source: "official" }))).source).toBe("third_party");
    expect(parseSkillDocument(url, JSON.stringify(manifest({ source: undefined }))).source).toBe("third_party");
  });

  it("refuses arrays and broken JSON that looks like JSON", () => {
    expect(violations(() => parseSkillDocument(url, "[1, 2]"))).toEqual(["$: Invalid input"]);
    expect(() => parseSkillDocument(url, "[链接](https://example.com) 说明")).toThrow(SyntaxError);
    expect(() => parseSkillDocument(url, "{ 不是 JSON")).toThrow(SyntaxError);
  });

  it("turns other JSON values and plain text into a one-instruction manifest", () => {
    const number = parseSkillDocument(url, " 42 ");
    expect(number).toMatchObject({ id: "external-exam-guide", version: "1.0.0", instructions: ["42"], capabilities: [] });
    const markdown = parseSkillDocument(url, "name:  考试指南\n\n按时间分配答题。");
    expect(markdown.metadata).toEqual({ displayName: "考试指南" });
  });

  it("fails when the identifier derived from the URL breaks the identifier rule", () => {
    const longStem = `https://example.com/${"a".repeat(79)}-b.md`;
    expect(violations(() => parseSkillDocument(longStem, "说明"))).toEqual(["id: Invalid input"]);
  });
});

describe("externalSkillId", () => {
  it.each([
    ["https://raw.githubusercontent.com/o/r/main/docs/Exam-Guide.md", "external-exam-guide"],
    ["https://raw.githubusercontent.com/o/r/main/my%20Skill%20v2.json", "external-my-20skill-20v2"],
    ["https://raw.githubusercontent.com/o/r/main/Folder_Name/.md", "external-folder_name"],
    ["https://example.com/", "external-imported"],
    ["https://example.com/.md", "external-imported"],
    ["https://example.com/%E4%B8%AD.md", "external-e4-b8-ad"],
    ["https://example.com/技能.MD", "external-e6-8a-80-e8-83-bd"],
    ["https://example.com/---.md", "external-skill"],
    ["https://example.com/ﬁle.JSON", "external-ef-ac-81le"],
  ])("%s → %s", (source, expected) => {
    expect(externalSkillId(source)).toBe(expected);
  });
});

describe("skillDocumentMetadata", () => {
  it.each([
    ["# 标题\nname: 名称\ndescription:  说明 ", { displayName: "名称", description: "说明" }],
    ["NAME:\n# 下一行标题", { displayName: "# 下一行标题" }],
    ["## 二级\n# 一级", { displayName: "一级" }],
    ["正文", { displayName: "外部 Skill" }],
    ["description:   \n正文", { displayName: "外部 Skill", description: "正文" }],
    [`name: ${"名".repeat(300)}`, { displayName: "名".repeat(200) }],
  ])("%j", (document, expected) => {
    expect(skillDocumentMetadata(document)).toEqual(expected);
  });
});

describe("installedSkillFromDecision", () => {
  const now = "2026-07-14T08:00:00.000Z";

  it("makes an enabled record with the default description and joined instructions", () => {
    const decision = scanSkillManifest(manifest({ instructions: ["A", "B"] }));
    const record = installedSkillFromDecision(decision, url, "w", undefined, now);
    expect(record).toEqual({
      id: "my-skill",
      source: "third_party",
      displayName: "错题复盘",
      description: "从外部声明导入的指令型 Skill。",
      version: "1.2.3",
      status: "enabled",
      instructions: "A\n\nB",
      sourceUrl: url,
      riskFindings: [],
      workspaceId: "w",
      createdAt: now,
      updatedAt: now,
    });
  });

  it("quarantines with one line per finding", () => {
    const decision = scanSkillManifest(manifest({ instructions: ["读取 password", "运行脚本"] }));
    const record = installedSkillFromDecision(decision, url, "w", "s1", now);
    expect(record.status).toBe("quarantined");
    expect(record.studentId).toBe("s1");
    expect(record.riskFindings).toEqual([
      "credential_access: Requests access to secrets, credentials, or credential stores. ($.instructions[0])",
      "command_or_script_execution: Declares or requests command or script execution. ($.instructions[1])",
    ]);
  });

  it("fails without a manifest", () => {
    expect(() => installedSkillFromDecision(scanSkillManifest("x"), url, "w", undefined, now)).toThrow("$: Invalid input");
    const empty = { ...scanSkillManifest("x"), validationErrors: [] };
    expect(() => installedSkillFromDecision(empty, url, "w", undefined, now)).toThrow("Skill 声明无效");
    const two = { ...empty, validationErrors: ["a: Invalid input", "b: Invalid input"] };
    expect(() => installedSkillFromDecision(two, url, "w", undefined, now)).toThrow(/^a: Invalid input；b: Invalid input$/);
  });

  it("cuts values beyond the record's limits so the record stays valid", () => {
    const long = manifest({
      instructions: Array.from({ length: 4 }, () => "说".repeat(100000)),
      metadata: { displayName: "名".repeat(200), description: "述".repeat(4000) },
    });
    const decision = scanSkillManifest(long);
    const record = installedSkillFromDecision(decision, url, "w", undefined, now);
    expect([record.displayName.length, record.description.length, record.instructions.length]).toEqual([120, 2000, 262144]);
    const findings = Array.from({ length: 150 }, (_, index) => ({
      category: "credential_access" as const, riskLevel: "critical" as const, location: `$.x${index}`, evidence: "k", message: "m",
    }));
    const many = { ...decision, risk: { ...decision.risk, findings } };
    expect(installedSkillFromDecision(many, url, "w", undefined, now).riskFindings).toHaveLength(100);
  });
});
