// Steps of a submission between the planner's answer and the hand-off: the
// skill's plan with its evidence, route, experts, context line, safety block,
// tools, student context and installed skills, and the request it makes.
import type { ImageInput, ModelDataDisclosure, RunActivity, SkillPlan, SourceEvidence } from "@quorvellin/contracts";
import { attachStudentContext, buildModelRequest } from "@quorvellin/harness";
import { describeDataDisclosure } from "@quorvellin/models";
import {
  applyCapabilityRoute,
  expertInstructionBlock,
  expertProfileList,
  officialSkills,
  safetyEscalationGuidance,
  selectedSkillInstructions,
} from "@quorvellin/skills";
import type { SafetyAssessment, TaskContextKind, TaskPlan } from "@quorvellin/skills";
import type { EvidenceOverride, WorkContext } from "../../store/controllerState";
import { describeExpertRouting, routeExperts } from "../../rules/experts/expertOrchestration";
import type { ExpertRoutingDecision } from "../../rules/experts/expertOrchestration";
import { requiresIndependentReview } from "../../model/qualityPolicy";
import { initialRunActivities, withActivityDetail } from "../../rules/runs/runActivity";
import type { ControllerContext } from "../context";
import { isoNow } from "./exchange";
import { workspaceUsable } from "../workspace/workspaceStatus";

export const runCostCeilingCny = 0.2;

const contextLines: Record<TaskContextKind, string> = {
  "student-education": "本次属于学生教育任务，可以在有明确依据时形成待验证观察。",
  "general-non-student": "本次属于非学生通用任务：可以正常回答，但禁止据此生成学生记忆、阶段判断或学习仪表盘观察。",
};
const safetyNotice = "本次包含高影响健康或心理信号，回答必须升级提醒并接受独立复核。";
const workspaceTools = new Set(["workspace.search", "workspace.read"]);
const shellOnlyTools = new Set(["component.ensure-official", "vocabulary.add", "english.lexicon.lookup"]);

export interface PlanPreparationInput {
  text: string;
  runId: string;
  planned: TaskPlan;
  contextKind: TaskContextKind;
  evidence: EvidenceOverride;
  taskId: string;
  safety: SafetyAssessment;
}

export interface PreparedPlan {
  plan: SkillPlan;
  expertRoute: ExpertRoutingDecision;
  disclosure: ModelDataDisclosure;
  workContext: WorkContext;
  runActivities: RunActivity[];
}

/** The disclosure of a plan's first model request with the active model: what marks a prepared run ready. */
export function preparedRunDisclosure(context: Pick<ControllerContext, "services">, plan: SkillPlan): ModelDataDisclosure {
  return describeDataDisclosure(buildModelRequest(plan, context.services.activeModel, runCostCeilingCny));
}

/** Workspace tools need the shell and a usable workspace; component, vocabulary and lexicon tools the shell. */
export function filterAllowedTools<T extends string>(tools: readonly T[], shell: boolean, workspaceReady: boolean): T[] {
  return tools.filter((tool) => {
    if (workspaceTools.has(tool)) return shell && workspaceReady;
    if (shellOnlyTools.has(tool)) return shell;
    return true;
  });
}

function skillInput(input: PlanPreparationInput, sources: SourceEvidence[], existingTasks: unknown[]) {
  const { text, planned, evidence } = input;
  const fragments = evidence.textEvidence.map((item) => ({ sourceId: item.evidence.id, content: item.text }));
  switch (planned.skillId) {
    case "document-organization":
      return { organizationGoal: text, evidence: sources, evidenceFragments: fragments };
    case "open-analysis":
      return { question: text, evidence: sources, evidenceFragments: fragments };
    case "scheduled-task":
      return { request: text, existingTasks, evidence: sources };
    default:
      return {
        subject: planned.subject,
        knowledgePoint: planned.knowledgePoint,
        learnerQuestion: text,
        preferredMethod: "auto",
        evidence: sources,
        evidenceFragments: fragments,
      };
  }
}

export function preparePlan(context: ControllerContext, input: PlanPreparationInput): PreparedPlan {
  const { services } = context;
  const state = context.store.getState();
  const { product } = state;
  const workspaceId = product.workspace.id;
  const studentId = product.workspace.currentStudentId;
  const { text, runId, planned, contextKind, evidence, taskId, safety } = input;
  const studentEducation = contextKind === "student-education";

  // 17: the attachments, or the typed text itself as the one source.
  const attached: SourceEvidence[] = [...evidence.textEvidence, ...evidence.imageEvidence].map((item) => item.evidence);
  const noteId = `note-${runId}`;
  const sources: SourceEvidence[] =
    attached.length > 0
      ? attached
      : [{ id: noteId, displayName: "本次任务文字", kind: "note", immutable: true, contentRef: noteId }];
  const imageInputs = evidence.imageEvidence.map((item) => ({
    sourceId: item.evidence.id,
    // Checked by the request's validation below.
    mediaType: item.mediaType as ImageInput["mediaType"],
    dataBase64: item.dataBase64,
  }));

  // 18, 19: activities and experts.
  const skill = officialSkills.find((entry) => entry.manifest.id === planned.skillId);
  const selections = planned.capabilityRoute.selections;
  const activities = initialRunActivities({
    runId,
    sourceCount: sources.length,
    skillName: skill?.manifest.displayName ?? "通用分析",
    ordinaryMode: true,
    modelName: services.activeModel.displayName,
    occurredAt: isoNow(context),
  });
  let methodDetail = `已选择：${selections.map((selection) => selection.displayName).join("、")}。`;
  const activeExpertId = state.composer.activeExpertId;
  const expertRoute = routeExperts(
    text,
    [planned.subject, planned.knowledgePoint, planned.taskSummary, ...attached.map((source) => source.displayName)],
    expertProfileList,
    activeExpertId,
    studentEducation,
  );
  const lead = expertProfileList.find((expert) => expert.id === expertRoute.leadExpertId);
  if (expertRoute.leadExpertId !== null) {
    methodDetail = `${methodDetail} ${describeExpertRouting(expertRoute, expertProfileList)}。`;
  }

  // 20 to 23: the skill's plan, its route, the lead expert, the context line and safety block.
  const existingTasks = product.scheduledTasks
    .filter((task) => task.studentId === studentId)
    .map(({ id, instruction, schedule, status, dueAt }) => ({ id, instruction, schedule, status, dueAt }));
  const createPlan = skill?.createPlan ?? officialSkills[0]!.createPlan;
  let plan = applyCapabilityRoute(
    createPlan(runId, { workspaceId, studentId }, skillInput(input, sources, existingTasks)),
    planned.capabilityRoute,
  );
  let instructions = plan.systemInstructions;
  if (lead !== undefined) {
    instructions = `${instructions}\n\n${expertInstructionBlock(lead, expertRoute.source === "manual" ? "manual" : "automatic")}`;
  }
  const safetyBlock = safety.requiresReview
    ? [`本次识别到高影响健康或心理信号：${safety.categories.join("、")}。`, ...safetyEscalationGuidance].join("\n")
    : "";
  plan = {
    ...plan,
    taskContextKind: contextKind,
    systemInstructions: [instructions, contextLines[contextKind], safetyBlock].filter((part) => part !== "").join("\n\n"),
    safetyNotices: safety.requiresReview ? [...plan.safetyNotices, safetyNotice] : plan.safetyNotices,
    // 24: the tools this place can serve.
    allowedTools: filterAllowedTools(plan.allowedTools, context.backEnd.shell, workspaceUsable(state.workspace.location)),
  };

  // 25, 26: the student's context and installed skills, for student education only.
  const withImages: SkillPlan = imageInputs.length > 0 ? { ...plan, imageInputs } : plan;
  if (studentEducation) {
    plan = attachStudentContext(withImages, {
      workspaceId,
      studentId,
      taskId,
      messages: product.messages,
      memoryObservations: product.memoryObservations,
      stageReviews: product.stageReviews,
      scheduledTasks: product.scheduledTasks,
    });
    const installed = selectedSkillInstructions(
      product.installedSkills,
      workspaceId,
      studentId,
      selections.map((selection) => selection.capabilityId),
    );
    if (installed !== "") plan = { ...plan, systemInstructions: `${plan.systemInstructions}\n\n${installed}` };
  } else {
    plan = withImages;
  }

  // 27: the request validates the plan.
  const disclosure = preparedRunDisclosure(context, plan);
  return {
    plan,
    expertRoute,
    disclosure,
    runActivities: withActivityDetail(activities, "method", methodDetail),
    workContext: {
      runId,
      taskSummary: planned.taskSummary,
      subject: planned.subject,
      knowledgePoint: planned.knowledgePoint,
      evidenceLabels: plan.sourceEvidence.map((source) => source.displayName),
      capabilityLabels: selections.map((selection) => selection.displayName),
      ...(lead === undefined ? {} : { leadExpertName: lead.displayName }),
      expertSelectionSource: expertRoute.source,
      skillId: planned.skillId,
      independentReview: requiresIndependentReview(true, plan, safety.requiresReview),
      startedAt: new Date(context.now()).toISOString(),
    },
  };
}
