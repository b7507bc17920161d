// Speed goals of the skill rules, printed as times and ratios:
// the risk scan of a backtracking-prone instruction against ordinary prose
// (goal: ratio ≤ 3), and candidate extraction from an answer of unclosed
// fragments against one plain loop over the same characters (goal: ≤ 10).
import { it } from "vitest";
import { assessSkillRisk, extractJsonCandidates } from "../src";
import { report, time } from "./timing";

const manifest = (instruction: string) => ({
  schemaVersion: 2,
  id: "bench-skill",
  version: "1.0.0",
  source: "third_party",
  instructions: [instruction],
  capabilities: [],
  metadata: { displayName: "基准" },
});

it("risk scan of 100,000 characters of rm -r… against prose", () => {
  const hostile = manifest(`rm -${"r".repeat(100000 - 4)}`);
  const sentence = "今天我们复习二次函数的顶点和对称轴，先配方，再看开口方向，最后检查计算过程。";
  const prose = manifest(sentence.repeat(Math.ceil(100000 / sentence.length)).slice(0, 100000));
  const subject = time(() => assessSkillRisk(hostile), 15);
  const baseline = time(() => assessSkillRisk(prose), 15);
  report("assessSkillRisk", subject, baseline, 3);
});

it("candidate extraction of 40,000 unclosed fragments against one plain loop", () => {
  const answer = `${'{"a":'.repeat(40000)}{"knowledgePoint":"顶点"}`;
  const subject = time(() => extractJsonCandidates(answer), 15);
  const baseline = time(() => {
    let depth = 0;
    for (let index = 0; index < answer.length; index += 1) {
      const code = answer.charCodeAt(index);
      if (code === 0x7b) depth += 1;
      else if (code === 0x7d) depth -= 1;
    }
    return depth;
  }, 15);
  report("extractJsonCandidates", subject, baseline, 10);
});
