// Who leads a family's request among the thirteen experts, and which (at most
// two) others give short read-only advice first, read from the wording alone.
import type { ExpertProfile } from "@quorvellin/skills";

export type ExpertRoutingSource = "manual" | "automatic" | "none";
export type ExpertRoutingConfidence = "high" | "medium" | "low";

export interface ExpertRoutingDecision {
  source: ExpertRoutingSource;
  leadExpertId: string | null;
  advisorExpertIds: string[];
  confidence: ExpertRoutingConfidence;
  reason: string;
}

/** What routing reads of a profile. */
export type RoutableExpert = Pick<ExpertProfile, "id" | "displayName">;

export interface ExpertRoutingSignal {
  expertId: string;
  patterns: readonly { pattern: RegExp; weight: number }[];
}

const signal = (expertId: string, ...weighted: [number, string][]): ExpertRoutingSignal =>
  Object.freeze({
    expertId,
    patterns: Object.freeze(weighted.map(([weight, source]) => Object.freeze({ pattern: new RegExp(source, "u"), weight }))),
  });

/** The wording signals per expert; the order breaks ties between equal scores. */
export const expertRoutingSignals: readonly ExpertRoutingSignal[] = Object.freeze([
  signal(
    "math-explanation",
    [5, "数学|函数|几何|代数|数列|概率|导数|三角函数|解析几何|立体几何"],
    [3, "这道题|解题|证明题|计算题|不会做|没听懂|讲题|怎么解"],
  ),
  signal(
    "english-learning",
    [6, "英语|英文|单词|词汇|语法|长难句|阅读理解|完形填空|听力|口语|作文|发音|跟读"],
    [4, "背词|记不住.*词|翻译|句型|音标"],
  ),
  signal("mistake-review", [7, "错题|做错|错因|错误原因|一错再错|订正|改错"], [4, "薄弱题|失分题|不会的题"]),
  signal(
    "exam-sprint",
    [8, "考前|临近考试|马上考试|期中|期末|月考|模考|冲刺|备考"],
    [5, "考试.*(?:复习|安排|还有)|复习.*考试|提分"],
  ),
  signal(
    "study-planning",
    [6, "学习计划|复习计划|时间表|每日安排|每天.*安排|怎么安排|制定计划|学习日程"],
    [5, "目标.*时间|时间.*目标|先学什么|任务安排|安排复习|安排计划"],
  ),
  signal(
    "learning-method",
    [6, "学习方法|怎么学|学不会|效率低|努力.*没效果|方法不对|理解不了|记忆方法"],
    [4, "费曼|复述|学习效率|知识点.*掌握"],
  ),
  signal(
    "materials-organization",
    [7, "整理资料|资料整理|整理试卷|整理笔记|提取重点|分类归档|总结.*资料|资料.*总结"],
    [4, "这份文档|这些文件|这批资料|导入.*资料|归档|试卷.*笔记.*整理"],
  ),
  signal(
    "focus-rhythm",
    [7, "拖延|走神|不专注|注意力|坐不住|学不进去|总想玩|容易分心"],
    [4, "保持专注|提升专注|番茄钟|学习一会.*累|开始不了|玩手机"],
  ),
  signal(
    "family-communication",
    [7, "亲子沟通|家校沟通|和老师.*沟通|跟老师.*说|和孩子.*沟通|跟孩子.*说"],
    [6, "吵架|冲突|怎么开口|怎么表达|沟通话术|老师反馈|不愿意沟通|拒绝沟通"],
  ),
  signal("wellbeing-routine", [6, "作息|睡眠|熬夜|睡不着|精力|疲劳|学习状态|生活习惯"], [4, "压力.*身体|没精神|早上起不来"]),
  signal(
    "admission-planning",
    [15, "高考志愿|志愿填报|选科|选专业|选学校|升学|录取|位次|院校|专业选择"],
    [5, "冲稳保|招生计划|投档线"],
  ),
  signal("family-nutrition", [7, "饮食|早餐|午餐|晚餐|食谱|营养|挑食|吃什么|食材|过敏"], [4, "学习餐|加餐|减肥|体重|热量"]),
  signal(
    "emotion-clarity",
    [7, "焦虑|情绪|委屈|难过|害怕|压力大|崩溃|烦躁|孤独|心里.*乱"],
    [20, "不想活|自杀|自伤|伤害自己|伤害别人|活着没意思"],
    [12, "被欺负|欺凌|霸凌|虐待|失联"],
  ),
]);

/** The experts that may advise each lead; no one else ever advises it. */
export const expertAdvisorCompanions: Readonly<Record<string, readonly string[]>> = Object.freeze({
  "english-learning": ["study-planning", "exam-sprint", "learning-method", "mistake-review"],
  "math-explanation": ["mistake-review", "learning-method", "exam-sprint", "study-planning"],
  "mistake-review": ["math-explanation", "english-learning", "learning-method", "exam-sprint"],
  "exam-sprint": ["study-planning", "mistake-review", "focus-rhythm", "english-learning", "math-explanation"],
  "study-planning": ["focus-rhythm", "exam-sprint", "learning-method"],
  "learning-method": ["focus-rhythm", "math-explanation", "english-learning", "mistake-review"],
  "materials-organization": ["mistake-review", "study-planning"],
  "focus-rhythm": ["study-planning", "wellbeing-routine", "emotion-clarity"],
  "family-communication": ["emotion-clarity", "wellbeing-routine"],
  "wellbeing-routine": ["focus-rhythm", "family-nutrition", "emotion-clarity"],
  "admission-planning": ["study-planning", "family-communication"],
  "family-nutrition": ["wellbeing-routine"],
  "emotion-clarity": ["family-communication", "wellbeing-routine"],
});

const manualReason = "已按您的选择由指定专家负责，澄栎只在问题确实跨领域时补充顾问。";
const notEducationReason = "本次不属于学生教育任务，由澄栎直接处理，不自动调用教育专家。";
const ordinaryReason = "这是普通任务，由澄栎直接处理，不额外调用专家。";
const automaticReason = "澄栎已根据问题内容安排最合适的专家，并避免无必要的多人调用。";

const leadThreshold = 4;
const advisorThreshold = 5;
const highConfidenceScore = 8;
const advisorLimit = 2;

interface RankedExpert {
  expertId: string;
  score: number;
}

function routingText(prompt: string, contextHints: readonly string[]): string {
  return [prompt, ...contextHints]
    .map((part) => part.trim())
    .filter((part) => part !== "")
    .join("\n")
    .trim()
    .toLocaleLowerCase("zh-CN")
    .replace(/\s+/gu, " ");
}

/** Offered experts with a score, best first; the sort is stable, so ties keep table order. */
function rankExperts(text: string, offered: ReadonlySet<string>): RankedExpert[] {
  return expertRoutingSignals
    .map(({ expertId, patterns }) => ({
      expertId,
      score: patterns.reduce((sum, { pattern, weight }) => (pattern.test(text) ? sum + weight : sum), 0),
    }))
    .filter((entry) => entry.score > 0 && offered.has(entry.expertId))
    .sort((left, right) => right.score - left.score);
}

function advisorsFor(leadExpertId: string, ranking: readonly RankedExpert[]): string[] {
  const companions = expertAdvisorCompanions[leadExpertId] ?? [];
  return ranking
    .filter((entry) => entry.expertId !== leadExpertId && entry.score >= advisorThreshold && companions.includes(entry.expertId))
    .slice(0, advisorLimit)
    .map((entry) => entry.expertId);
}

const noExpert = (confidence: ExpertRoutingConfidence, reason: string): ExpertRoutingDecision => ({
  source: "none",
  leadExpertId: null,
  advisorExpertIds: [],
  confidence,
  reason,
});

export function routeExperts(
  prompt: string,
  contextHints: readonly string[] | undefined,
  experts: readonly RoutableExpert[],
  manualExpertId?: string | null,
  automaticAllowed?: boolean,
): ExpertRoutingDecision {
  const offered = new Set(experts.map((expert) => expert.id));
  const ranking = rankExperts(routingText(prompt, contextHints ?? []), offered);
  if (manualExpertId !== undefined && manualExpertId !== null && offered.has(manualExpertId)) {
    return {
      source: "manual",
      leadExpertId: manualExpertId,
      advisorExpertIds: advisorsFor(manualExpertId, ranking),
      confidence: "high",
      reason: manualReason,
    };
  }
  if (automaticAllowed === false) return noExpert("high", notEducationReason);
  const best = ranking[0];
  if (best === undefined || best.score < leadThreshold) return noExpert("low", ordinaryReason);
  return {
    source: "automatic",
    leadExpertId: best.expertId,
    advisorExpertIds: advisorsFor(best.expertId, ranking),
    confidence: best.score >= highConfidenceScore ? "high" : best.score > leadThreshold ? "medium" : "low",
    reason: automaticReason,
  };
}

/** One line for the progress display. */
export function describeExpertRouting(decision: ExpertRoutingDecision, experts: readonly RoutableExpert[]): string {
  if (decision.leadExpertId === null) return "由澄栎直接处理";
  const nameOf = (id: string) => experts.find((expert) => expert.id === id)?.displayName;
  const lead = nameOf(decision.leadExpertId) ?? "相关专家";
  const advisors = decision.advisorExpertIds.flatMap((id) => nameOf(id) ?? []).join("、");
  const opening = decision.source === "manual" ? `按您的选择由${lead}负责` : `已安排${lead}负责`;
  return advisors === "" ? opening : `${opening}，并请${advisors}补充建议`;
}
