// A method the family found helpful becomes, or improves, a family-private
// skill of the student: the model request, the reading of its decision and
// the record made from it. The skill's text comes from model answers, so it
// is risk-scanned like any outside instruction before it can be enabled.
import { modelRequestSchema } from "@quorvellin/contracts";
import type { InstalledSkillRecord, ModelConnection, ModelRequest } from "@quorvellin/contracts";
import { familyPrivateSkillRecord, instructionRiskLines } from "./skillCommands";
import { validate } from "./validation";

export type FamilySkillDecision =
  | { decision: "none"; reason: string }
  | { decision: "create"; displayName: string; instructions: string; reason: string }
  | { decision: "update"; skillId: string; displayName: string; instructions: string; reason: string };

const systemLines = [
  "你负责维护当前家庭本地的私有 Skill。",
  "用户刚明确反馈本次结果“有帮助”。请判断其中是否存在可跨任务复用的方法。",
  "判断权属于你：偶然结论、具体答案、隐私事实或只适用于本题的步骤应返回 none。",
  "存在可复用方法时，优先更新语义相近的既有 Skill；没有相近项才 create。",
  "instructions 必须是可复用的方法和适用边界，不得写入学生姓名、题目原文、分数、健康或心理事实。",
  "只返回 JSON，不要 Markdown。结构只能是：",
  '{"decision":"none","reason":"..."}',
  '{"decision":"create","displayName":"...","instructions":"...","reason":"..."}',
  '{"decision":"update","skillId":"既有ID","displayName":"...","instructions":"...","reason":"..."}',
];

/** The background request asking whether a helpful answer holds a reusable method. */
export function buildFamilySkillRequest(
  runId: string,
  model: ModelConnection,
  taskTitle: string,
  userProblem: string,
  validatedResult: string,
  existingSkills: readonly InstalledSkillRecord[],
): ModelRequest {
  const existingFamilySkills = existingSkills
    .filter((skill) => skill.source === "family_private" && skill.status === "enabled")
    .slice(0, 12)
    .map((skill) => ({
      id: skill.id,
      displayName: skill.displayName,
      version: skill.version,
      instructions: skill.instructions.slice(0, 8000),
    }));
  return validate(modelRequestSchema, {
    runId,
    model,
    routing: { taskFamily: "longitudinal_review", impact: "standard", purpose: "primary" },
    systemInstructions: systemLines.join("\n"),
    userContent: JSON.stringify({
      taskTitle: taskTitle.slice(0, 160),
      userProblem: userProblem.slice(0, 8000),
      validatedResult: validatedResult.slice(0, 24000),
      existingFamilySkills,
    }),
    maxCostCny: 0.5,
  });
}

function field(value: Record<string, unknown>, name: string, limit: number): string {
  const member = value[name];
  if (typeof member !== "string" || member.length > limit || member.trim() === "") {
    throw new Error(`家庭私有 Skill 字段无效：${name}`);
  }
  return member.trim();
}

/** The model's decision, read strictly from its answer with at most one surrounding fence. */
export function parseFamilySkillDecision(text: string): FamilySkillDecision {
  const body = text
    .trim()
    .replace(/^```(?:json)?\s*/iu, "")
    .replace(/\s*```$/u, "");
  const value: unknown = JSON.parse(body);
  if (typeof value !== "object" || value === null || Array.isArray(value)) {
    throw new Error("家庭私有 Skill 判断结果不是对象");
  }
  const members = value as Record<string, unknown>;
  const decision = field(members, "decision", 16);
  const reason = field(members, "reason", 1000);
  if (decision === "none") return { decision, reason };
  const displayName = field(members, "displayName", 120);
  const instructions = field(members, "instructions", 32000);
  if (decision === "create") return { decision, displayName, instructions, reason };
  if (decision === "update") {
    return { decision, skillId: field(members, "skillId", 128), displayName, instructions, reason };
  }
  throw new Error("家庭私有 Skill 判断类型无效");
}

/** The next patch version of "x.y.z"; "1.0.1" for any other version text. */
export function nextPatchVersion(version: string): string {
  const match = /^(\d+)\.(\d+)\.(\d+)$/u.exec(version);
  if (!match) return "1.0.1";
  return `${match[1]}.${match[2]}.${Number(match[3]) + 1}`;
}

/** The record a decision creates or updates; nothing for "none". A risky update is quarantined. */
export function familySkillFromDecision(
  decision: FamilySkillDecision,
  existingSkills: readonly InstalledSkillRecord[],
  workspaceId: string,
  studentId: string,
  now: string,
  createId: string,
): InstalledSkillRecord | null {
  if (decision.decision === "none") return null;
  if (decision.decision === "create") {
    return familyPrivateSkillRecord(createId, decision.displayName, decision.instructions, workspaceId, studentId, now);
  }
  const existing = existingSkills.find(
    (skill) =>
      skill.id === decision.skillId &&
      skill.source === "family_private" &&
      skill.workspaceId === workspaceId &&
      skill.studentId === studentId,
  );
  if (!existing) throw new Error("要升级的家庭私有 Skill 不存在于当前学生空间");
  const findings = instructionRiskLines(decision.instructions);
  return {
    ...existing,
    displayName: decision.displayName,
    instructions: decision.instructions,
    version: nextPatchVersion(existing.version),
    ...(findings.length > 0 ? { status: "quarantined" as const, riskFindings: findings } : {}),
    updatedAt: now,
  };
}
