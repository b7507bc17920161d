// Every learning result is shown in one shape, whichever skill wrote it: a
// presentation made from the skill's validated output or a stored artifact.
// Presenting never fails outward: what cannot be read yields none, and an
// artifact then gets a plain fallback.
import type { ArtifactRecord } from "@quorvellin/contracts";
import { cutUtf16 } from "@quorvellin/domain";
import { readSkillOutput } from "@quorvellin/skills";
import type {
  DocumentOrganizationOutput,
  ImmediateLearningOutput,
  OpenAnalysisOutput,
  ScheduledTaskOutput,
} from "@quorvellin/skills";
import { toUserFacingText } from "./userFacingText";

export interface AnswerPresentationItem {
  label?: string;
  text: string;
}

export interface AnswerPresentation {
  eyebrow: string;
  heading: string;
  methodTag: string;
  paragraphs: string[];
  insight?: string;
  sectionTitle: string;
  items: AnswerPresentationItem[];
  destination: string;
  outcomeLabel: string;
  sourceCount: number;
}

type Body = Omit<AnswerPresentation, "sourceCount">;

const withInsight = (insight: string | undefined) => (insight === undefined ? {} : { insight });

function immediateLearning(output: ImmediateLearningOutput): Body {
  const remark = output.hypotheses[0] ?? output.observations[0];
  return {
    eyebrow: "讲解与自测",
    heading: output.knowledgePoint,
    methodTag: output.explanation.method,
    paragraphs: [toUserFacingText(output.explanation.content)],
    ...withInsight(remark === undefined ? undefined : toUserFacingText(remark)),
    sectionTitle: "理解自测",
    items: output.selfCheck.map((entry) => ({ text: entry.prompt })),
    destination: "澄栎成果 / 讲解与自测",
    outcomeLabel: `已生成${output.selfCheck.length}道自测`,
  };
}

function documentOrganization(output: DocumentOrganizationOutput): Body {
  const first = output.classifications[0];
  const extracted = output.extractedRecords.length > 0;
  return {
    eyebrow: "资料理解与整理",
    heading: "资料整理结果",
    methodTag: "理解提取",
    paragraphs: [toUserFacingText(output.summary)],
    ...withInsight(first === undefined ? undefined : `${first.category}：${first.rationale}`),
    sectionTitle: extracted ? "提取记录" : "归档建议",
    items: extracted
      ? output.extractedRecords.map((entry) => ({ label: entry.title, text: entry.content }))
      : output.proposedFiling.map((entry) => ({ label: "引用归档", text: entry.destination })),
    destination: "澄栎成果 / 资料整理",
    outcomeLabel: `已提取${output.extractedRecords.length}条记录`,
  };
}

const scheduleActionLabels: Readonly<Record<string, string>> = { create: "已建立安排", update: "已更新安排", cancel: "已取消安排" };

/** The outcome of a scheduled-task answer as the family reads it. */
export function scheduleActionLabel(action: string): string {
  return Object.hasOwn(scheduleActionLabels, action) ? (scheduleActionLabels[action] as string) : "需要再确认";
}

function scheduledTask(output: ScheduledTaskOutput): Body {
  const label = scheduleActionLabel(output.action);
  return {
    eyebrow: "自然语言安排",
    heading: label,
    methodTag: "澄栎自动管理",
    paragraphs: [toUserFacingText(output.summary)],
    ...withInsight(output.clarificationQuestion === null ? undefined : toUserFacingText(output.clarificationQuestion)),
    sectionTitle: "安排内容",
    items: [
      { label: "事项", text: output.instruction },
      { label: "时间", text: output.schedule.expression },
    ],
    destination: "系统内部 / 已安排",
    outcomeLabel: label,
  };
}

function openAnalysis(output: OpenAnalysisOutput): Body {
  const paragraphs = output.observations.length > 0 ? output.observations : output.facts.map((fact) => fact.statement);
  const unknown = output.unknowns[0];
  return {
    eyebrow: "开放问题分析",
    heading: output.question,
    methodTag: "证据分层",
    paragraphs: paragraphs.map(toUserFacingText),
    ...withInsight(unknown === undefined ? undefined : `仍需补充：${toUserFacingText(unknown)}`),
    sectionTitle: "下一步建议",
    items: output.recommendations.map((entry) => ({
      text: toUserFacingText(entry.action),
      ...(entry.reversible ? {} : { label: "请先确认" }),
    })),
    destination: "澄栎成果 / 开放分析",
    outcomeLabel: `已形成${output.recommendations.length}条建议`,
  };
}

const presenters: Readonly<Record<string, (output: never) => Body>> = {
  "immediate-learning": immediateLearning,
  "document-organization": documentOrganization,
  "scheduled-task": scheduledTask,
  "open-analysis": openAnalysis,
};

export interface SkillOutputToPresent {
  skillId: string;
  body: string;
  sourceCount: number;
}

/** The presentation of a skill's answer; none for another skill or an answer no contract accepts. */
export function presentSkillOutput({ skillId, body, sourceCount }: SkillOutputToPresent): AnswerPresentation | null {
  if (!Object.hasOwn(presenters, skillId)) return null;
  try {
    const output = readSkillOutput(skillId, body);
    return { ...(presenters[skillId] as (output: unknown) => Body)(output), sourceCount };
  } catch {
    return null;
  }
}

function fallbackPresentation(artifact: ArtifactRecord): AnswerPresentation {
  return {
    eyebrow: "已生成产物",
    heading: artifact.title,
    methodTag: "待分类",
    paragraphs: ["产物内容已保存在本地工作区，可继续调整或确认写入。"],
    sectionTitle: "产物信息",
    items: [{ text: `版本 ${artifact.version}` }],
    destination: "澄栎成果 / 其他成果",
    outcomeLabel: "产物已生成",
    sourceCount: artifact.content?.sourceIds.length ?? 0,
  };
}

/** The presentation of a stored artifact; the fallback when its content cannot be presented. */
export function presentArtifact(artifact: ArtifactRecord): AnswerPresentation {
  const content = artifact.content;
  const presented =
    content === undefined
      ? null
      : presentSkillOutput({ skillId: content.generatedBy.skillId, body: content.body, sourceCount: content.sourceIds.length });
  return presented ?? fallbackPresentation(artifact);
}

/** The shown result's presentation: only while a ready result of a plan has text. */
export function resultPresentationOf(
  resultReady: boolean,
  completedPlan: { skillId: string; sourceEvidence: readonly unknown[] } | null | undefined,
  answerText: string | null | undefined,
): AnswerPresentation | null {
  if (!resultReady || !completedPlan || !answerText) return null;
  return presentSkillOutput({ skillId: completedPlan.skillId, body: answerText, sourceCount: completedPlan.sourceEvidence.length });
}

const summaryLimit = 180;

/** Heading and first paragraph on one line: the gist of a result as the family reads it. */
export function presentationSummary(presentation: AnswerPresentation): string {
  return [presentation.heading, presentation.paragraphs[0] ?? ""].filter((part) => part !== "").join(" · ");
}

/** Heading and first paragraph on one line, cut to 180 characters; "" without a presentation. */
export function resultSummaryLine(presentation: AnswerPresentation | null | undefined): string {
  if (!presentation) return "";
  const line = presentationSummary(presentation);
  return line.length > summaryLimit ? `${cutUtf16(line, summaryLimit)}…` : line;
}
