// Which answers get an independent review before they are saved: in the
// ordinary product, anything touching safety, the two skills whose results
// shape a student's learning record, and topics a family acts upon.
import type { SkillPlan } from "@quorvellin/contracts";

const reviewedSkills: ReadonlySet<string> = new Set(["immediate-learning", "stage-review"]);

/** Topics whose answers a family acts upon; searched anywhere in the user's text, as written. */
export const independentReviewTopicPattern =
  /学习计划|复习计划|错题|失分|英语|单词|阅读理解|作文|家长|亲子|成绩|考试|选科|志愿|心理|情绪|睡眠|饮食|健康/u;

export function requiresIndependentReview(
  ordinaryMode: boolean,
  plan: Pick<SkillPlan, "skillId" | "userContent">,
  safetyRequiresReview: boolean,
): boolean {
  if (!ordinaryMode) return false;
  if (safetyRequiresReview) return true;
  if (reviewedSkills.has(plan.skillId)) return true;
  return independentReviewTopicPattern.test(plan.userContent);
}
