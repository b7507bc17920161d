// What submitting a request calls of neighbouring concerns, in its order:
// the due-task answer, skill commands, the image intent, run activities,
// the task goal, expert routing and the review rule. The controller is
// handed one set; until those modules are composed in, the stand-ins below
// keep the pipeline whole with the plainest behaviour.
import type { ModelConnection, RunActivity, SkillPlan, TaskGoal } from "@quorvellin/contracts";
import type { ExpertProfile, PlannerAttachment, TaskPlan } from "@quorvellin/skills";
import type { ExpertRoute } from "../store/controllerState";
import type { ControllerContext } from "./context";

export interface RunActivitiesStart {
  runId: string;
  sourceCount: number;
  skillName: string;
  ordinaryMode: boolean;
  modelName: string;
}

export interface ExpertRouteRequest {
  prompt: string;
  contextHints: string[];
  experts: readonly ExpertProfile[];
  manualExpertId?: string;
  automaticAllowed: boolean;
}

export interface SubmissionServices {
  /** Reads the text as the answer to an offered due scheduled task; true when that ended the submission. */
  answerScheduledTaskOffer(context: ControllerContext, text: string): Promise<boolean>;
  /** True when the text was a skill command (handled or refused with a reply). */
  handleSkillChatCommand(context: ControllerContext, text: string): Promise<boolean>;
  detectImageIntent(text: string): string;
  initialRunActivities(start: RunActivitiesStart): RunActivity[];
  finishRunActivities(list: RunActivity[], outcome: "completed" | "failed" | "cancelled"): RunActivity[];
  goalFromPlan(plan: TaskPlan, attachments: readonly PlannerAttachment[]): TaskGoal;
  routeExperts(request: ExpertRouteRequest): ExpertRoute;
  describeExpertRoute(route: ExpertRoute, experts: readonly ExpertProfile[]): string;
  requiresIndependentReview(input: { ordinaryMode: boolean; plan: SkillPlan; safetyRequiresReview: boolean }): boolean;
  needsTaskGoalConfirmation(taskRequiresConfirmation: boolean, authorizedLongTermWeixinCommand: boolean): boolean;
  /** Removes the current student's composer draft. */
  removeComposerDraft(context: ControllerContext): void;
  /** A new current student: its WeChat binding is loaded and an open phone upload closed. */
  studentChanged(context: ControllerContext): void;
  /** The model every run uses. */
  activeModel: ModelConnection;
}

const noExpert = (reason: string): ExpertRoute => ({ source: "none", advisorExpertIds: [], confidence: "low", reason });

export function interimServices(activeModel: ModelConnection): SubmissionServices {
  return {
    answerScheduledTaskOffer: () => Promise.resolve(false),
    handleSkillChatCommand: () => Promise.resolve(false),
    detectImageIntent: () => "none",
    initialRunActivities: () => [],
    finishRunActivities: (list) => list,
    goalFromPlan: (plan, attachments) => ({
      summary: plan.taskSummary,
      deliverables: plan.deliverables.slice(0, 4),
      completionCriteria: plan.completionCriteria.slice(0, 4),
      sourceSummary:
        attachments.length > 0
          ? `将优先参考您选择的 ${attachments.length} 份资料，并结合当前对话。`
          : "将结合当前对话，并按需查找当前学生学习空间中的相关资料。",
      requiresConfirmation: plan.complexity === "multi_step",
    }),
    routeExperts: ({ experts, manualExpertId }) =>
      manualExpertId !== undefined && experts.some((expert) => expert.id === manualExpertId)
        ? { source: "manual", leadExpertId: manualExpertId, advisorExpertIds: [], confidence: "high", reason: "manual" }
        : noExpert("none"),
    describeExpertRoute: (route, experts) => {
      const lead = experts.find((expert) => expert.id === route.leadExpertId);
      if (route.leadExpertId === undefined) return "由澄栎直接处理";
      return `按您的选择由${lead?.displayName ?? "相关专家"}负责`;
    },
    requiresIndependentReview: ({ safetyRequiresReview }) => safetyRequiresReview,
    needsTaskGoalConfirmation: (required, authorized) => required && !authorized,
    removeComposerDraft: () => undefined,
    studentChanged: () => undefined,
    activeModel,
  };
}
