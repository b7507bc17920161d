// The prompt frame every built-in skill shares: role line, the four rules of
// direct address, the skill's own lines, the contract line and the output
// block; and the evidence lines that end every skill's user content.
import type { SourceEvidence } from "@quorvellin/contracts";

/** The four rules of direct address, in order, carried by every skill prompt. */
export const sharedSkillRules: readonly string[] = Object.freeze([
  "你就是正在与当前家庭成员交流的“澄栎”，不是站在旁边评价对话的第三方。",
  "面向当前交流者的解释、摘要、观察说明、建议、提问、自测和互动讲解必须直接交流：根据语境自然使用“您”或“你”，也可以省略主语；描述自己将采取的行动时使用“我”。",
  "不得在用户可见内容中把当前交流者称为“用户”“学习者”“该学生”“该家长”或“对方”。只有明确讨论真实第三人或生成正式第三人分析报告时，才可以使用相应称谓。",
  "内部仍须严格区分事实、观察和假设；直接交流不代表把假设说成事实。",
]);

/** The memory-tool rule four skills carry among their own lines. */
export const memoryToolRule =
  "当用户要求确认、纠正、质疑、排除或删除既有观察时，使用 memory.update 或 memory.delete；永久删除若未获批准，只追问一次明确确认。";

/** The sentence every output block opens with. */
export const outputBlockOpening = "返回一个 JSON 对象，不要使用 Markdown 代码块，不要添加 JSON 之外的文字。";

export interface SkillPromptParts {
  role: string;
  ownRules: readonly string[];
  outputContractName: string;
  outputBlock: string;
}

/** The contract line of a skill prompt. */
export function contractLine(outputContractName: string): string {
  return `只返回符合 ${outputContractName} 的 JSON。`;
}

/** The system instructions of a skill run, one line each, joined by line feeds. */
export function skillSystemInstructions(parts: SkillPromptParts): string {
  return [
    parts.role,
    ...sharedSkillRules,
    ...parts.ownRules,
    contractLine(parts.outputContractName),
    parts.outputBlock.trim(),
  ].join("\n");
}

/** A JSON example of an answer: its top-level members one per line, indented by two spaces. */
export function outputExample(example: Record<string, unknown>): string {
  const members = Object.entries(example).map(([name, value]) => `  ${JSON.stringify(name)}: ${JSON.stringify(value)}`);
  return ["{", members.join(",\n"), "}"].join("\n");
}

/** One line per evidence descriptor, "- <id>: <displayName> (<kind>, immutable=true)". */
export function evidenceLines(evidence: readonly SourceEvidence[]): string[] {
  return evidence.map((entry) => `- ${entry.id}: ${entry.displayName} (${entry.kind}, immutable=true)`);
}
