// One skill plan for the harness's tests and benchmark (and the desktop's
// harness tool tests): the run run-1 of student s in workspace w.
import { parse, skillPlanSchema } from "@quorvellin/contracts";
import type { SkillPlan } from "@quorvellin/contracts";
import { skillPlan } from "../../contracts/test/fixtures";

export function testPlan(overrides: Partial<SkillPlan> = {}): SkillPlan {
  return parse(skillPlanSchema, { ...skillPlan, scope: { workspaceId: "w", studentId: "s" }, ...overrides });
}
