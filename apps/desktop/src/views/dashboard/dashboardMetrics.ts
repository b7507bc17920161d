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
export function firstUniqueItems<T extends { id: string }>(items: Iterable<T>, limit = 4): T[] {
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

/** A record with its sorting time, read once per build. */
interface Timed<T> {
  record: T;
  millis: number;
}

/** Newest first by the given time, stable; each time is parsed once. */
function newestFirst<T>(records: readonly T[], time: (record: T) => string | undefined): Timed<T>[] {
  const keyed = records.map((record, index) => ({ record, index, millis: timestampMillis(time(record)) }));
  keyed.sort((a, b) => b.millis - a.millis || a.index - b.index);
  return keyed;
}

const isSaved = (artifact: ArtifactRecord) => artifact.status === "accepted" || artifact.status === "written";

/** Local midnights of the fourteen shown days and of the day after, oldest first. */
function shownDays(nowMs: number): { days: Date[]; bounds: number[] } {
  const noon = new Date(nowMs);
  noon.setHours(12, 0, 0, 0);
  const days: Date[] = [];
  const bounds: number[] = [];
  for (let back = 13; back >= -1; back -= 1) {
    const day = new Date(noon);
    day.setDate(noon.getDate() - back);
    if (back >= 0) days.push(day);
    bounds.push(new Date(day.getFullYear(), day.getMonth(), day.getDate()).getTime());
  }
  return { days, bounds };
}

function weeklyAchievementOf(
  tasks: readonly Timed<TaskRecord>[],
  artifacts: readonly Timed<ArtifactRecord>[],
  reviews: readonly Timed<DashboardStageReview>[],
  now: Date,
): WeeklyAchievement {
  const nowMs = now.getTime();
  const weekStart = nowMs - 7 * dayMs;
  const windowStart = nowMs - 14 * dayMs;
  const { days, bounds } = shownDays(nowMs);
  const counts = new Array<number>(days.length).fill(0);
  // A time inside the window falls on one of the shown days or before the first.
  const countDay = (millis: number) => {
    if (millis < windowStart || millis > nowMs || millis < bounds[0]!) return;
    let day = days.length - 1;
    while (millis < bounds[day]!) day -= 1;
    counts[day] = (counts[day] ?? 0) + 1;
  };

  let completedTaskCount = 0;
  const themes = new Set<string>();
  for (const { record: task, millis: updatedMillis } of tasks) {
    if (task.status !== "completed") continue;
    const millis = task.completedAt === undefined ? updatedMillis : timestampMillis(task.completedAt);
    countDay(millis);
    if (millis < weekStart) continue;
    completedTaskCount += 1;
    const title = task.title.trim();
    if (title !== "") themes.add(title);
  }
  let savedArtifactCount = 0;
  let organizedMaterialCount = 0;
  for (const { record: artifact, millis } of artifacts) {
    if (!isSaved(artifact)) continue;
    countDay(millis);
    if (millis < weekStart) continue;
    savedArtifactCount += 1;
    if (artifact.content?.generatedBy.skillId === "document-organization") organizedMaterialCount += 1;
  }
  const reviewDays = new Set<string>();
  for (const { record: review, millis } of reviews) {
    countDay(millis);
    if (millis >= weekStart) reviewDays.add(review.periodEnd.slice(0, 10));
  }

  return {
    completedTaskCount,
    savedArtifactCount,
    reviewDayCount: reviewDays.size,
    organizedMaterialCount,
    themeCount: themes.size,
    dailyActivity: days.map((day, index) => ({
      date: localDateKey(day),
      label: `${day.getMonth() + 1}/${day.getDate()}`,
      count: counts[index] ?? 0,
    })),
  };
}

export function buildWeeklyAchievement(
  tasks: readonly TaskRecord[],
  artifacts: readonly ArtifactRecord[],
  reviews: readonly DashboardStageReview[],
  now: Date,
): WeeklyAchievement {
  const timed = <T>(records: readonly T[], time: (record: T) => string) =>
    records.map((record) => ({ record, millis: timestampMillis(time(record)) }));
  return weeklyAchievementOf(
    timed(tasks, (task) => task.updatedAt),
    timed(artifacts, (artifact) => artifact.createdAt),
    timed(reviews, (review) => review.periodEnd),
    now,
  );
}

function trendGroupsOf(reviews: readonly Timed<DashboardStageReview>[], labeler: SourceLabeler): DashboardTrendGroup[] {
  // Each dimension keeps the time of its newest point.
  const groups = new Map<string, { points: DashboardTrendPoint[]; millis: number }>();
  for (const { record: review, millis } of reviews.slice(0, 8).reverse()) {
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
      const group = groups.get(signal.dimension);
      if (group === undefined) groups.set(signal.dimension, { points: [point], millis });
      else {
        group.points.push(point);
        group.millis = millis;
      }
    });
  }
  return [...groups.entries()]
    .map(([dimension, group], index) => ({ group: { dimension, points: group.points }, index, millis: group.millis }))
    .sort((a, b) => b.millis - a.millis || a.index - b.index)
    .map((entry) => entry.group);
}

interface StudentLists {
  tasks: Timed<TaskRecord>[];
  artifacts: Timed<ArtifactRecord>[];
  observations: MemoryObservationRecord[];
  reviews: Timed<DashboardStageReview>[];
  schedules: ScheduledTaskRecord[];
}

function studentLists(input: LearningDashboardInput, now: Date): StudentLists {
  const { studentId } = input;
  const own = <T extends { studentId: string }>(records: readonly T[]) => records.filter((record) => record.studentId === studentId);
  const plain = <T>(timed: Timed<T>[]) => timed.map((entry) => entry.record);
  return {
    tasks: newestFirst(
      input.tasks.filter(
        (task) => task.studentId === studentId && (task.skillId === undefined || !backgroundSkills.has(task.skillId)),
      ),
      (task) => task.updatedAt,
    ),
    artifacts: newestFirst(own(input.artifacts), (artifact) => artifact.createdAt),
    observations: plain(
      newestFirst(validMemoryObservations(input.memoryObservations, studentId, now), (item) => item.updatedAt),
    ),
    reviews: newestFirst(own(input.stageReviews), (review) => review.periodEnd),
    schedules: plain(
      newestFirst(
        input.scheduledTasks.filter((schedule) => schedule.studentId === studentId && schedule.status === "active"),
        (schedule) => schedule.updatedAt,
      ),
    ),
  };
}

// Candidates come in order and only the first four with distinct ids are
// read and made into items: most of a long history is never looked at.
interface Candidate {
  id: string;
  make: () => DashboardItem;
}

function made(candidates: Iterable<Candidate>): DashboardItem[] {
  return firstUniqueItems(candidates).map((candidate) => candidate.make());
}

function artifactTheme(artifact: ArtifactRecord, labeler: SourceLabeler): Candidate {
  return {
    id: artifact.id,
    make: () => ({
      id: artifact.id,
      title: artifact.title,
      detail: summarizeOutputText(artifact.content?.body),
      reliability: "recorded",
      occurredAt: artifact.createdAt,
      sources: (artifact.content?.sourceIds ?? []).map(labeler),
      taskId: artifact.taskId,
    }),
  };
}

function taskTheme(task: TaskRecord, labeler: SourceLabeler): Candidate {
  return {
    id: task.id,
    make: () => ({
      id: task.id,
      title: task.title,
      detail: task.status === "completed" ? "已完成本次学习处理。" : "本次学习仍在继续。",
      reliability: "recorded",
      occurredAt: task.updatedAt,
      sources: [labeler(task.id)],
      taskId: task.id,
    }),
  };
}

/** Artifacts and tasks of the last 30 days, newest first, an artifact before a task of the same time. */
function* recentThemes(lists: StudentLists, since: number, labeler: SourceLabeler): Generator<Candidate> {
  const { artifacts, tasks } = lists;
  let a = 0;
  let t = 0;
  for (;;) {
    const artifact = artifacts[a];
    const task = tasks[t];
    const artifactRecent = artifact !== undefined && artifact.millis >= since;
    const taskRecent = task !== undefined && task.millis >= since;
    // Both lists are newest first: past the window, nothing further is.
    if (!artifactRecent && !taskRecent) return;
    if (artifactRecent && (!taskRecent || artifact.millis >= task.millis)) {
      a += 1;
      yield artifactTheme(artifact.record, labeler);
    } else {
      t += 1;
      yield taskTheme(task!.record, labeler);
    }
  }
}

function* methodArtifacts(artifacts: readonly Timed<ArtifactRecord>[], labeler: SourceLabeler): Generator<Candidate> {
  for (const { record: artifact } of artifacts) {
    const matches =
      artifact.content?.generatedBy.skillId === "immediate-learning" ||
      methodPattern.test(`${artifact.title}\n${artifact.content?.body ?? ""}`);
    if (!matches) continue;
    yield {
      id: `method-${artifact.id}`,
      make: () => ({
        id: `method-${artifact.id}`,
        title: methodPattern.test(artifact.title) ? artifact.title : "讲解与自测方法",
        detail: summarizeOutputText(artifact.content?.body, "已在真实任务中使用讲解和自测。"),
        reliability: "recorded",
        occurredAt: artifact.createdAt,
        sources: [labeler(artifact.id), ...(artifact.content?.sourceIds ?? []).map(labeler)],
        taskId: artifact.taskId,
      }),
    };
  }
}

function* planCandidates(lists: StudentLists, labeler: SourceLabeler): Generator<Candidate> {
  for (const schedule of lists.schedules) {
    yield {
      id: schedule.id,
      make: () => ({
        id: schedule.id,
        title: schedule.instruction,
        detail: `当前安排：${schedule.schedule.expression}`,
        reliability: "recorded",
        occurredAt: schedule.updatedAt,
        sources: [labeler(schedule.id)],
      }),
    };
  }
  for (const { record: task } of lists.tasks) {
    if (!planPattern.test(task.title)) continue;
    yield {
      id: `plan-${task.id}`,
      make: () => ({
        id: `plan-${task.id}`,
        title: task.title,
        detail: task.status === "completed" ? "这项计划或复盘已经完成。" : "这项计划仍需继续关注。",
        reliability: "recorded",
        occurredAt: task.updatedAt,
        sources: [labeler(task.id)],
        taskId: task.id,
      }),
    };
  }
  const latestReview = lists.reviews[0]?.record;
  if (latestReview !== undefined) {
    yield {
      id: latestReview.id,
      make: () => ({
        id: latestReview.id,
        title: latestReview.title,
        detail: truncateLine(latestReview.summary),
        reliability: "recorded",
        occurredAt: latestReview.periodEnd,
        sources: latestReview.sourceIds.map(labeler),
      }),
    };
  }
}

/**
 * The observations of the three observation sections, in list order. Each
 * section shows four at most, so the keywords are read only until every
 * section has four distinct ones.
 */
function routeObservations(observations: readonly MemoryObservationRecord[]) {
  const wellbeing: MemoryObservationRecord[] = [];
  const methods: MemoryObservationRecord[] = [];
  const changes: MemoryObservationRecord[] = [];
  const seen = [new Set<string>(), new Set<string>(), new Set<string>()] as const;
  const add = (list: MemoryObservationRecord[], ids: Set<string>, observation: MemoryObservationRecord) => {
    list.push(observation);
    ids.add(observation.id);
  };
  for (const observation of observations) {
    if (seen.every((ids) => ids.size >= 4)) break;
    const { statement } = observation;
    const isWellbeing = wellbeingPattern.test(statement);
    const isMethod = methodPattern.test(statement);
    if (isWellbeing) add(wellbeing, seen[0], observation);
    if (isMethod) add(methods, seen[1], observation);
    if (
      !isWellbeing &&
      !isMethod &&
      (difficultyPattern.test(statement) || progressPattern.test(statement) || observation.verificationStatus === "confirmed")
    ) {
      add(changes, seen[2], observation);
    }
  }
  return { wellbeing, methods, changes };
}

export function buildLearningDashboardState(input: LearningDashboardInput): LearningDashboardState {
  const now = input.now ?? new Date();
  const lists = studentLists(input, now);
  const { labeler, resolve } = deferredLabeler(input);
  const since = now.getTime() - 30 * dayMs;

  const { wellbeing, methods, changes } = routeObservations(lists.observations);
  const insights = (observations: MemoryObservationRecord[]): Candidate[] =>
    observations.map((observation) => ({ id: observation.id, make: () => observationInsight(observation, labeler) }));
  function* methodCandidates(): Generator<Candidate> {
    yield* insights(methods);
    yield* methodArtifacts(lists.artifacts, labeler);
  }

  const sections: DashboardSection[] = [
    {
      key: "recent-themes",
      title: "最近学习主题",
      description: "近30天真实对话、任务和成果中反复出现的内容",
      emptyText: "完成第一次对话后，这里会出现最近学习主题",
      items: made(recentThemes(lists, since, labeler)),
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
      items: made(methodCandidates()),
    },
    {
      key: "plans",
      title: "计划与当前重点",
      description: "正在执行的安排和最近一次阶段复盘",
      emptyText: "还没有正在执行的计划或重点",
      items: made(planCandidates(lists, labeler)),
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
  let confirmedObservationCount = 0;
  let pendingObservationCount = 0;
  for (const observation of lists.observations) {
    if (observation.verificationStatus === "confirmed") confirmedObservationCount += 1;
    else if (observation.verificationStatus === "pending") pendingObservationCount += 1;
  }

  return {
    sections,
    trendGroups,
    latestUpdateAt: latest?.at ?? null,
    confirmedObservationCount,
    pendingObservationCount,
    sourceCount: sourceIds.size,
    weeklyAchievement: weeklyAchievementOf(lists.tasks, lists.artifacts, lists.reviews, now),
  };
}
