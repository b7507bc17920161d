import { describe, expect, it } from "vitest";
import type { SkillPlan } from "@quorvellin/contracts";
import {
  citedEvidenceIds,
  classifyTaskContext,
  extractJsonCandidates,
  officialSkills,
  parseSkillOutput,
  readSkillOutput,
  skillMemoryCandidates,
  SkillOutputContractError,
} from "../src";
import { documentOutput, immediateOutput, openAnalysisOutput, randomTexts } from "./fixtures";

// The balanced-object rule read literally: a fresh walk from every "{".
function literalBalancedObjects(text: string): string[] {
  const found: string[] = [];
  let index = 0;
  while (index < text.length) {
    if (text[index] !== "{") {
      index += 1;
      continue;
    }
    let depth = 0;
    let inString = false;
    let end = -1;
    for (let cursor = index; cursor < text.length; cursor += 1) {
      const char = text[cursor];
      if (inString) {
        if (char === "\\") cursor += 1;
        else if (char === '"') inString = false;
      } else if (char === '"') inString = true;
      else if (char === "{") depth += 1;
      else if (char === "}") {
        depth -= 1;
        if (depth === 0) {
          end = cursor;
          break;
        }
      }
    }
    if (end >= 0) {
      found.push(text.slice(index, end + 1));
      index = end + 1;
    } else index += 1;
  }
  return found;
}

describe("extractJsonCandidates", () => {
  it("takes the whole answer, fenced blocks, then balanced objects, once each", () => {
    const answer = '\uFEFF 说明 ```JSON\n{"a":1}\n``` 以及 {"b":{"c":"}"}} 和 ``` ``` {"a":1} ';
    expect(extractJsonCandidates(answer)).toEqual([
      answer.slice(1).trim(),
      '{"a":1}',
      '{"b":{"c":"}"}}',
    ]);
    expect(extractJsonCandidates(" \n ")).toEqual([]);
  });

  it("finds objects nested inside an unclosed one and ignores braces in strings", () => {
    expect(extractJsonCandidates('{"x": {"y": 1} {"q": "\\"}"}')).toEqual(['{"x": {"y": 1} {"q": "\\"}"}', '{"y": 1}', '{"q": "\\"}"}']);
  });

  it("agrees with the literal rule on small answers", () => {
    const alphabet = ["{", "}", '"', "\\", "a", ":", " "];
    for (const sample of randomTexts(alphabet, 4000, 14, 11)) {
      const text = sample.trim();
      const expected = [...new Set([...(text ? [text] : []), ...literalBalancedObjects(text)])];
      expect(extractJsonCandidates(text)).toEqual(expected);
    }
  });
});

const answer = (value: unknown) => JSON.stringify(value);

describe("readSkillOutput", () => {
  it.each([
    ["prose around a fenced block", `好的：\n\`\`\`json\n${answer(immediateOutput())}\n\`\`\`\n希望有帮助`],
    ["a wrapper member holding the object", answer({ output: immediateOutput() })],
    ["a wrapper member holding JSON text", answer({ result: answer(immediateOutput()) })],
    ["a refused object before a valid one", `${answer({ knowledgePoint: "x" })}\n${answer(immediateOutput())}`],
    ["near-JSON the repair reads", `{knowledgePoint: '二次函数的顶点', ${answer(immediateOutput()).slice(1, -1)},}`],
  ])("reads %s", (_name, text) => {
    expect(readSkillOutput("immediate-learning", text)).toMatchObject({ knowledgePoint: "二次函数的顶点" });
  });

  it("does not unwrap twice", () => {
    expect(() => readSkillOutput("immediate-learning", answer({ data: { output: immediateOutput() } }))).toThrow(
      SkillOutputContractError,
    );
  });

  it("fails with the contract error and its detail", () => {
    const empty = (() => {
      try {
        readSkillOutput("immediate-learning", "   ");
      } catch (error) {
        return error;
      }
    })() as SkillOutputContractError;
    expect(empty).toBeInstanceOf(SkillOutputContractError);
    expect([empty.name, empty.code, empty.message, empty.detail]).toEqual([
      "SkillOutputContractError",
      "skill_output_invalid",
      "这次回答缺少必要内容（immediate-learning）",
      "未找到可解析的 JSON 对象",
    ]);
    try {
      readSkillOutput("stage-review", answer({ decision: "later" }));
    } catch (error) {
      expect((error as SkillOutputContractError).detail).toContain("decision: Invalid input");
      expect((error as SkillOutputContractError).message).toBe("这次回答缺少必要内容（stage-review）");
    }
  });

  it("drops undeclared members of open contracts and reads unknown skills as open analysis", () => {
    const output = readSkillOutput("immediate-learning", answer({ ...immediateOutput(), extra: 1 }));
    expect(output).not.toHaveProperty("extra");
    expect(readSkillOutput("no-such-skill", answer(openAnalysisOutput()))).toMatchObject({ question: "最近状态如何？" });
  });
});

const plan = (evidenceIds: string[], skillId: SkillPlan["skillId"] = "immediate-learning"): SkillPlan => ({
  version: "1",
  runId: "run-1",
  skillId,
  scope: { workspaceId: "w", studentId: "s1" },
  systemInstructions: "角色",
  userContent: "问题",
  outputContractName: "x",
  allowedTools: [],
  proposedDestination: "90_生成产物/开放分析",
  sourceEvidence: evidenceIds.map((id) => ({ id, displayName: id, kind: "note" as const, immutable: true as const, contentRef: id })),
  safetyNotices: [],
});

describe("evidence check", () => {
  it("accepts an output citing the plan's evidence, context records included", () => {
    expect(parseSkillOutput(plan(["note-run-1", "ctx-1"], "open-analysis"), answer(openAnalysisOutput()))).toBeTruthy();
  });

  it("lists each foreign id once", () => {
    const output = { ...openAnalysisOutput(), facts: [{ statement: "a", sourceIds: ["x", "y", "x"] }] };
    expect(() => parseSkillOutput(plan(["note-run-1"], "open-analysis"), answer(output))).toThrow(
      "Skill open-analysis 引用了本次任务之外的证据：x, y",
    );
  });

  it.each([
    ["document-organization", documentOutput(), ["doc-1", "doc-1", "doc-2", "doc-3"]],
    ["open-analysis", openAnalysisOutput(), ["note-run-1", "ctx-1"]],
    ["scheduled-task-execution", { decision: "skip", reason: "过时" }, []],
    ["scheduled-task-execution", { decision: "execute", summary: "s", sourceIds: ["e"], nextDueAt: null }, ["e"]],
    ["stage-review", { decision: "ask_update", title: null, summary: null, sourceIds: ["e1"], followUpQuestion: "近况？" }, ["e1"]],
  ])("%s cites in the contract's order", (skillId, output, expected) => {
    expect(citedEvidenceIds(skillId, output)).toEqual(expected);
  });
});

describe("memory candidates", () => {
  it("takes the first two hypotheses of learning outputs, none for a general task", () => {
    expect(skillMemoryCandidates("immediate-learning", immediateOutput())).toEqual([
      { statement: "不熟悉配方", sourceIds: ["note-run-1"] },
      { statement: "混淆对称轴", sourceIds: ["note-run-1"] },
    ]);
    expect(skillMemoryCandidates("open-analysis", openAnalysisOutput(), classifyTaskContext("数学作业")).map((c) => c.statement)).toEqual([
      "睡眠不足",
      "压力偏大",
    ]);
    expect(skillMemoryCandidates("immediate-learning", immediateOutput(), classifyTaskContext("订酒店"))).toEqual([]);
    expect(skillMemoryCandidates("document-organization", documentOutput())).toEqual([]);
  });
});

describe("officialSkills", () => {
  it("holds the six skills in order with their contracts", () => {
    expect(officialSkills.map((skill) => [skill.manifest.id, skill.manifest.version, skill.manifest.outputContractName])).toEqual([
      ["immediate-learning", "1.1.0", "immediate-learning-output-v1"],
      ["document-organization", "1.0.0", "document-organization-output-v1"],
      ["open-analysis", "1.0.0", "open-analysis-output-v1"],
      ["scheduled-task", "1.0.0", "scheduled-task-output-v1"],
      ["stage-review", "1.1.0", "stage-review-output-v2"],
      ["scheduled-task-execution", "1.0.0", "scheduled-task-execution-output-v1"],
    ]);
    expect(officialSkills[0]?.parseOutput(immediateOutput())).toMatchObject({ knowledgePoint: "二次函数的顶点" });
  });
});
