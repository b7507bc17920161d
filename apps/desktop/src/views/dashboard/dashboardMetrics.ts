// The growth dashboard's model: short statements about one student, each
// naming the records it rests on, the stage-review trend and the counters of
// the last week. Pure over its inputs and one reading of the clock; nothing is
// estimated, so empty inputs give empty sections.
import type {
  ArtifactRecord,
  ConversationMessageRecord,
  MemoryObservationRecord,
  ScheduledTaskRecord,
  StageReviewRecord,
  TaskRecord,
} from "@quorvellin/contracts";
import { validMemoryObservations } from "@quorvellin/contracts";
import { cutUtf16 } from "@quorvellin/domain";

export type DashboardReliability = "confirmed" | "pending" | "recorded";

export interface DashboardSourceRef {
  id: string;
  label: string;
}

export interface DashboardItem {
  id: string;
  title: string;
  detail: string;
  reliability: DashboardReliability;
  occurredAt: string;
  sources: DashboardSourceRef[];
  taskId?: string;
}

export interface DashboardSection {
  key: string;
  title: string;
  description: string;
  emptyText: string;
  items: DashboardItem[];
}

export interface DashboardTrendPoint {
  id: string;
  reviewId: string;
  reviewTitle: string;
  dimension: string;
  direction: string;
  statement: string;
  confidence: number;
  occurredAt: string;
  sources: DashboardSourceRef[];
}

export interface DashboardTrendGroup {
  dimension: string;
  points: DashboardTrendPoint[];
}

export interface DailyActivity {
  date: string;
  label: string;
  count: number;
}

export interface WeeklyAchievement {
  completedTaskCount: number;
  savedArtifactCount: number;
  reviewDayCount: number;
  organizedMaterialCount: number;
  themeCount: number;
  dailyActivity: DailyActivity[];
}

// Signals are optional here: older product states carry reviews without them.
export type DashboardStageReview = Omit<StageReviewRecord, "signals"> & { signals?: StageReviewRecord["signals"] };

export interface LearningDashboardInput {
  studentId: string;
  tasks: readonly TaskRecord[];
  artifacts: readonly ArtifactRecord[];
  messages: readonly ConversationMessageRecord[];
  memoryObservations: readonly MemoryObservationRecord[];
  stageReviews: readonly DashboardStageReview[];
  scheduledTasks: readonly ScheduledTaskRecord[];
  now?: Date;
}

export interface LearningDashboardState {
  sections: DashboardSection[];
  trendGroups: DashboardTrendGroup[];
  latestUpdateAt: string | null;
  confirmedObservationCount: number;
  pendingObservationCount: number;
  sourceCount: number;
  weeklyAchievement: WeeklyAchievement;
}

export const wellbeingPattern = /睡眠|饮食|运动|身体|健康|情绪|焦虑|压力|放松|心理|厌学|手机|疲劳|精力/;
export const methodPattern = /费曼|翻转课堂|主动回忆|间隔重复|错题|自测|复述|学习方法|番茄|记忆法|讲给别人|类比/;
export const progressPattern = /进步|改善|提高|提升|更好|稳定|减少|开始能|已经能|掌握|理解了|改进/;
export const difficultyPattern = /困难|薄弱|不会|不懂|混淆|拖延|错误|失分|反复|卡住|需要加强|跟不上/;
export const planPattern = /计划|安排|复盘|目标|重点|下一步|本周|下周|每日|每天/;
const backgroundSkills = new Set(["stage-review", "scheduled-task-execution"]);

const dayMs = 86_400_000;
const defaultSummary = "已形成一项本地学习成果。";

/** Milliseconds since the epoch; an unparsable time is the oldest possible. */
export function timestampMillis(value: string | undefined): number {
  if (value === undefined) return 0;
  const millis = Date.parse(value);
  return Number.isFinite(millis) ? millis : 0;
}

const pad2 = (value: number) => String(value).padStart(2, "0");

/** The local calendar date as "YYYY-MM-DD". */
export function localDateKey(date: Date): string {
  return `${date.getFullYear()}-${pad2(date.getMonth() + 1)}-${pad2(date.getDate())}`;
}

/**
 * One line of at most `max` UTF-16 units and "…"; a cut never splits a
 * surrogate pair. Whitespace is collapsed only as far as the cut needs, since
 * a message text may be long.
 */
export function collapseAndTruncate(text: string, max: number): string {
  let line = "";
  let space = false;
  for (const [token] of text.matchAll(/\s+|\S+/g)) {
    if (/^\s/.test(token)) {
      space = line !== "";
      continue;
    }
    line += space ? ` ${token}` : token;
    space = false;
    if (line.length > max) return `${cutUtf16(line, max)}…`;
  }
  return line;
}

export function truncateLine(text: string, max = 110): string {
  return collapseAndTruncate(text, max);
}

const readableMembers = ["proposedRecord", "summary", "outcomeSummary", "explanation", "content", "message", "result"];

/** The first readable text in a parsed JSON value, looking at most three levels deep. */
export function findReadableText(value: unknown, depth = 0): string | undefined {
  if (depth > 3 || value === null || value === undefined) return undefined;
  if (typeof value === "string") return value.trim() === "" ? undefined : value.trim();
  if (Array.isArray(value)) {
    const texts = value.map((element) => findReadableText(element, depth + 1)).filter((text) => text !== undefined);
    return texts.length === 0 ? undefined : texts.join("；");
  }
  if (typeof value !== "object") return undefined;
  const record = value as Record<string, unknown>;
  for (const member of readableMembers) {
    const text = findReadableText(record[member], depth + 1);
    if (text !== undefined) return text;
  }
  return undefined;
}

/** One line that says what an artifact body holds, read from JSON when the body is JSON. */
export function summarizeOutputText(text: string | undefined, fallback = defaultSummary, max = 110): string {
  const trimmed = text?.trim() ?? "";
  if (trimmed === "") return fallback;
  const unfenced = trimmed
    .replace(/^```(?:json)?\s*/i, "")
    .replace(/\s*```$/, "")
    .trim();
  if (unfenced.startsWith("{") || unfenced.startsWith("[")) {
    try {
      const readable = findReadableText(JSON.parse(unfenced));
      return readable === undefined ? fallback : collapseAndTruncate(readable, max);
    } catch {
      return fallback;
    }
  }
  return collapseAndTruncate(unfenced, max);
}

export type SourceLabeler = (id: string) => DashboardSourceRef;

type SourceInput = Pick<LearningDashboardInput, "tasks" | "artifacts" | "stageReviews" | "scheduledTasks" | "messages">;

/**
 * Labels for source ids, a later record with the same id replacing an earlier
 * one. Given `only`, just those ids are looked up, so a long message history
 * costs one membership test a record.
 */
export function createSourceLabeler(input: SourceInput, only?: ReadonlySet<string>): SourceLabeler {
  const labels = new Map<string, () => string>();
  const wanted = (id: string) => only === undefined || only.has(id);
  for (const task of input.tasks) if (wanted(task.id)) labels.set(task.id, () => `任务：${task.title}`);
  for (const artifact of input.artifacts) if (wanted(artifact.id)) labels.set(artifact.id, () => `成果：${artifact.title}`);
  for (const review of input.stageReviews) if (wanted(review.id)) labels.set(review.id, () => `复盘：${review.title}`);
  for (const schedule of input.scheduledTasks) {
    if (wanted(schedule.id)) labels.set(schedule.id, () => `安排：${schedule.instruction}`);
  }
  // The longest list: a plain indexed loop with the membership test inline.
  const { messages } = input;
  for (let index = 0; index < messages.length; index += 1) {
    const message = messages[index]!;
    if (only !== undefined && !only.has(message.id)) continue;
    const speaker = message.role === "user" ? "家庭反馈" : "澄栎回答";
    labels.set(message.id, () => `${speaker}：${truncateLine(message.content, 36)}`);
  }
  return (id) => ({ id, label: labels.get(id)?.() ?? "本地学习记录" });
}

/** A labeler that hands out references first and fills in their labels once every id is known. */
function deferredLabeler(input: SourceInput): { labeler: SourceLabeler; resolve(): void } {
  const refs = new Map<string, DashboardSourceRef>();
  return {
    labeler(id) {
      let ref = refs.get(id);
      if (ref === undefined) {
        ref = { id, label: "" };
        refs.set(id, ref);
      }
      return ref;
    },
    resolve() {
      const labeler = createSourceLabeler(input, new Set(refs.keys()));
      for (const ref of refs.values()) ref.label = labeler(ref.id).label;
    },
  };
}

/** The first `limit` items with distinct ids, in order. */
export function firstUniqueItems<T extends { id: string }>(items: readonly T[], limit = 4): T[] {
  const taken = new Set<string>();
  const chosen: T[] = [];
  for (const item of items) {
    if (chosen.length >= limit) break;
    if (taken.has(item.id)) continue;
    taken.add(item.id);
    chosen.push(item);
  }
  return chosen;
}

export function observationInsight(observation: MemoryObservationRecord, labeler: SourceLabeler): DashboardItem {
  const confirmed = observation.verificationStatus === "confirmed";
  return {
    id: observation.id,
    title: confirmed ? "已确认变化" : "待验证观察",
    detail: observation.statement,
    reliability: confirmed ? "confirmed" : "pending",
    occurredAt: observation.updatedAt,
    sources: observation.sourceIds.map(labeler),
  };
}

/** Newest first by the given time, stable; each time is parsed once. */
function newestFirst<T>(records: readonly T[], time: (record: T) => string | undefined): T[] {
  const keyed = records.map((record, index) => ({ record, index, millis: timestampMillis(time(record)) }));
  keyed.sort((a, b) => b.millis - a.millis || a.index - b.index);
  return keyed.map((entry) => entry.record);
}

const completionTime = (task: TaskRecord) => task.completedAt ?? task.updatedAt;
const isSaved = (artifact: ArtifactRecord) => artifact.status === "accepted" || artifact.status === "written";

export function buildWeeklyAchievement(
  tasks: readonly TaskRecord[],
  artifacts: readonly ArtifactRecord[],
  reviews: readonly DashboardStageReview[],
  now: Date,
): WeeklyAchievement {
  const nowMs = now.getTime();
  const weekStart = nowMs - 7 * dayMs;
  const windowStart = nowMs - 14 * dayMs;
  const counts = new Map<string, number>();
  const countDay = (time: string) => {
    const millis = timestampMillis(time);
    if (millis < windowStart || millis > nowMs) return;
    const key = localDateKey(new Date(millis));
    counts.set(key, (counts.get(key) ?? 0) + 1);
  };

  const completed = tasks.filter((task) => task.status === "completed");
  const completedThisWeek = completed.filter((task) => timestampMillis(completionTime(task)) >= weekStart);
  const themes = new Set(completedThisWeek.map((task) => task.title.trim()).filter((title) => title !== ""));
  const saved = artifacts.filter(isSaved);
  const savedThisWeek = saved.filter((artifact) => timestampMillis(artifact.createdAt) >= weekStart);
  const reviewDays = new Set(
    reviews.filter((review) => timestampMillis(review.periodEnd) >= weekStart).map((review) => review.periodEnd.slice(0, 10)),
  );
  completed.forEach((task) => countDay(completionTime(task)));
  saved.forEach((artifact) => countDay(artifact.createdAt));
  reviews.forEach((review) => countDay(review.periodEnd));

  const noon = new Date(nowMs);
  noon.setHours(12, 0, 0, 0);
  const dailyActivity: DailyActivity[] = [];
  for (let back = 13; back >= 0; back -= 1) {
    const day = new Date(noon);
    day.setDate(noon.getDate() - back);
    const date = localDateKey(day);
    dailyActivity.push({ date, label: `${day.getMonth() + 1}/${day.getDate()}`, count: counts.get(date) ?? 0 });
  }

  return {
    completedTaskCount: completedThisWeek.length,
    savedArtifactCount: savedThisWeek.length,
    reviewDayCount: reviewDays.size,
    organizedMaterialCount: savedThisWeek.filter(
      (artifact) => artifact.content?.generatedBy.skillId === "document-organization",
    ).length,
    themeCount: themes.size,
    dailyActivity,
  };
}

function trendGroupsOf(reviews: readonly DashboardStageReview[], labeler: SourceLabeler): DashboardTrendGroup[] {
  const groups = new Map<string, DashboardTrendPoint[]>();
  for (const review of reviews.slice(0, 8).reverse()) {
    (review.signals ?? []).forEach((signal, index) => {
      const point: DashboardTrendPoint = {
        id: `${review.id}-signal-${index}`,
        reviewId: review.id,
        reviewTitle: review.title,
        dimension: signal.dimension,
        direction: signal.direction,
        statement: signal.statement,
        confidence: signal.confidence,
        occurredAt: review.periodEnd,
        sources: signal.sourceIds.map(labeler),
      };
      const points = groups.get(signal.dimension);
      if (points === undefined) groups.set(signal.dimension, [point]);
      else points.push(point);
    });
  }
  const lastMillis = (points: DashboardTrendPoint[]) => timestampMillis(points[points.length - 1]?.occurredAt);
  return [...groups.entries()]
    .map(([dimension, points], index) => ({ group: { dimension, points }, index, millis: lastMillis(points) }))
    .sort((a, b) => b.millis - a.millis || a.index - b.index)
    .map((entry) => entry.group);
}

interface StudentLists {
  tasks: TaskRecord[];
  artifacts: ArtifactRecord[];
  observations: MemoryObservationRecord[];
  reviews: DashboardStageReview[];
  schedules: ScheduledTaskRecord[];
}

function studentLists(input: LearningDashboardInput, now: Date): StudentLists {
  const { studentId } = input;
  const own = <T extends { studentId: string }>(records: readonly T[]) => records.filter((record) => record.studentId === studentId);
  return {
    tasks: newestFirst(
      own(input.tasks).filter((task) => task.skillId === undefined || !backgroundSkills.has(task.skillId)),
      (task) => task.updatedAt,
    ),
    artifacts: newestFirst(own(input.artifacts), (artifact) => artifact.createdAt),
    observations: newestFirst(validMemoryObservations(input.memoryObservations, studentId, now), (item) => item.updatedAt),
    reviews: newestFirst(own(input.stageReviews), (review) => review.periodEnd),
    schedules: newestFirst(
      own(input.scheduledTasks).filter((schedule) => schedule.status === "active"),
      (schedule) => schedule.updatedAt,
    ),
  };
}

// Candidates are ordered and cut to four before their texts are made: most
// of a long history is never shown.
interface Candidate {
  id: string;
  occurredAt: string;
  make: () => DashboardItem;
}

function made(candidates: readonly Candidate[]): DashboardItem[] {
  return firstUniqueItems(candidates).map((candidate) => candidate.make());
}

function recentThemeItems(lists: StudentLists, since: number, labeler: SourceLabeler): DashboardItem[] {
  const artifactCandidates: Candidate[] = lists.artifacts
    .filter((artifact) => timestampMillis(artifact.createdAt) >= since)
    .map((artifact) => ({
      id: artifact.id,
      occurredAt: artifact.createdAt,
      make: () => ({
        id: artifact.id,
        title: artifact.title,
        detail: summarizeOutputText(artifact.content?.body),
        reliability: "recorded",
        occurredAt: artifact.createdAt,
        sources: (artifact.content?.sourceIds ?? []).map(labeler),
        taskId: artifact.taskId,
      }),
    }));
  const taskCandidates: Candidate[] = lists.tasks
    .filter((task) => timestampMillis(task.updatedAt) >= since)
    .map((task) => ({
      id: task.id,
      occurredAt: task.updatedAt,
      make: () => ({
        id: task.id,
        title: task.title,
        detail: task.status === "completed" ? "已完成本次学习处理。" : "本次学习仍在继续。",
        reliability: "recorded",
        occurredAt: task.updatedAt,
        sources: [labeler(task.id)],
        taskId: task.id,
      }),
    }));
  return made(newestFirst([...artifactCandidates, ...taskCandidates], (candidate) => candidate.occurredAt));
}

function methodArtifactCandidates(artifacts: readonly ArtifactRecord[], labeler: SourceLabeler): Candidate[] {
  return artifacts
    .filter(
      (artifact) =>
        methodPattern.test(`${artifact.title}\n${artifact.content?.body ?? ""}`) ||
        artifact.content?.generatedBy.skillId === "immediate-learning",
    )
    .map((artifact) => ({
      id: `method-${artifact.id}`,
      occurredAt: artifact.createdAt,
      make: () => ({
        id: `method-${artifact.id}`,
        title: methodPattern.test(artifact.title) ? artifact.title : "讲解与自测方法",
        detail: summarizeOutputText(artifact.content?.body, "已在真实任务中使用讲解和自测。"),
        reliability: "recorded",
        occurredAt: artifact.createdAt,
        sources: [labeler(artifact.id), ...(artifact.content?.sourceIds ?? []).map(labeler)],
        taskId: artifact.taskId,
      }),
    }));
}

function planItems(lists: StudentLists, labeler: SourceLabeler): DashboardItem[] {
  const candidates: Candidate[] = lists.schedules.map((schedule) => ({
    id: schedule.id,
    occurredAt: schedule.updatedAt,
    make: () => ({
      id: schedule.id,
      title: schedule.instruction,
      detail: `当前安排：${schedule.schedule.expression}`,
      reliability: "recorded",
      occurredAt: schedule.updatedAt,
      sources: [labeler(schedule.id)],
    }),
  }));
  for (const task of lists.tasks) {
    if (!planPattern.test(task.title)) continue;
    candidates.push({
      id: `plan-${task.id}`,
      occurredAt: task.updatedAt,
      make: () => ({
        id: `plan-${task.id}`,
        title: task.title,
        detail: task.status === "completed" ? "这项计划或复盘已经完成。" : "这项计划仍需继续关注。",
        reliability: "recorded",
        occurredAt: task.updatedAt,
        sources: [labeler(task.id)],
        taskId: task.id,
      }),
    });
  }
  const latestReview = lists.reviews[0];
  if (latestReview !== undefined) {
    candidates.push({
      id: latestReview.id,
      occurredAt: latestReview.periodEnd,
      make: () => ({
        id: latestReview.id,
        title: latestReview.title,
        detail: truncateLine(latestReview.summary),
        reliability: "recorded",
        occurredAt: latestReview.periodEnd,
        sources: latestReview.sourceIds.map(labeler),
      }),
    });
  }
  return made(candidates);
}

export function buildLearningDashboardState(input: LearningDashboardInput): LearningDashboardState {
  const now = input.now ?? new Date();
  const lists = studentLists(input, now);
  const { labeler, resolve } = deferredLabeler(input);
  const since = now.getTime() - 30 * dayMs;

  const wellbeing: MemoryObservationRecord[] = [];
  const methods: MemoryObservationRecord[] = [];
  const changes: MemoryObservationRecord[] = [];
  for (const observation of lists.observations) {
    const isWellbeing = wellbeingPattern.test(observation.statement);
    const isMethod = methodPattern.test(observation.statement);
    if (isWellbeing) wellbeing.push(observation);
    if (isMethod) methods.push(observation);
    if (
      !isWellbeing &&
      !isMethod &&
      (difficultyPattern.test(observation.statement) ||
        progressPattern.test(observation.statement) ||
        observation.verificationStatus === "confirmed")
    ) {
      changes.push(observation);
    }
  }
  const insights = (observations: MemoryObservationRecord[]): Candidate[] =>
    observations.map((observation) => ({
      id: observation.id,
      occurredAt: observation.updatedAt,
      make: () => observationInsight(observation, labeler),
    }));

  const sections: DashboardSection[] = [
    {
      key: "recent-themes",
      title: "最近学习主题",
      description: "近30天真实对话、任务和成果中反复出现的内容",
      emptyText: "完成第一次对话后，这里会出现最近学习主题",
      items: recentThemeItems(lists, since, labeler),
    },
    {
      key: "changes",
      title: "困难与进步",
      description: "仅展示仍有效且有本地依据的变化观察",
      emptyText: "还没有足够依据确认困难或进步",
      items: made(insights(changes)),
    },
    {
      key: "methods",
      title: "学习方法与效果",
      description: "已经实际使用的方法，以及后续需要验证的效果",
      emptyText: "还没有实际使用过可记录的学习方法",
      items: made([...insights(methods), ...methodArtifactCandidates(lists.artifacts, labeler)]),
    },
    {
      key: "plans",
      title: "计划与当前重点",
      description: "正在执行的安排和最近一次阶段复盘",
      emptyText: "还没有正在执行的计划或重点",
      items: planItems(lists, labeler),
    },
    {
      key: "wellbeing",
      title: "状态与生活观察",
      description: "睡眠、饮食、运动、压力与情绪等非诊断性观察",
      emptyText: "还没有需要记录的状态与生活观察",
      items: made(insights(wellbeing)),
    },
  ];

  const trendGroups = trendGroupsOf(lists.reviews, labeler);
  resolve();

  const sourceIds = new Set<string>();
  let latest: { at: string; millis: number } | null = null;
  for (const section of sections) {
    for (const item of section.items) {
      item.sources.forEach((source) => sourceIds.add(source.id));
      const millis = timestampMillis(item.occurredAt);
      if (latest === null || millis > latest.millis) latest = { at: item.occurredAt, millis };
    }
  }

  return {
    sections,
    trendGroups,
    latestUpdateAt: latest?.at ?? null,
    confirmedObservationCount: lists.observations.filter((item) => item.verificationStatus === "confirmed").length,
    pendingObservationCount: lists.observations.filter((item) => item.verificationStatus === "pending").length,
    sourceCount: sourceIds.size,
    weeklyAchievement: buildWeeklyAchievement(lists.tasks, lists.artifacts, lists.reviews, now),
  };
}
