// Search across everything kept for one student: terms, scores, snippets and
// the local sources in their fixed order. The product state's records never
// change in place, so each record's lower-cased searchable text is kept once
// per record object and reused by every later search.
import { cutUtf16 } from "@quorvellin/domain";
import type { ProductState } from "@quorvellin/domain";
import { isMemoryObservationValid } from "@quorvellin/contracts";

export type SearchResultKind = "conversation" | "task" | "artifact" | "memory" | "review" | "scheduled" | "skill" | "file";

export interface SearchResult {
  id: string;
  kind: SearchResultKind;
  title: string;
  snippet: string;
  location: string;
  taskId?: string;
  matchReason?: string;
  score: number;
}

export interface SearchableSkill {
  id: string;
  displayName: string;
  description: string;
}

export const searchKindLabels: Record<SearchResultKind, string> = {
  file: "本地资料",
  conversation: "历史对话",
  artifact: "成果",
  memory: "记忆观察",
  review: "阶段复盘",
  task: "任务",
  scheduled: "已安排",
  skill: "能力",
};

export const defaultSearchLimit = 40;
const snippetLength = 180;
const separators = /[\s,，。！？?;；:：/\\|()（）[\]【】]+/u;
const hiddenTaskSkills = new Set(["stage-review", "scheduled-task-execution"]);
const hiddenSearchSkills = new Set(["scheduled-task", "stage-review", "scheduled-task-execution"]);

// Only Latin letters change under the Chinese locale's case rules, which the
// plain mapping does alike, and it is the faster of the two.
function lower(text: string): string {
  return text.toLowerCase();
}

/** The pieces of the query, then the neighbouring pairs of every piece of four or more characters. */
export function searchTerms(query: string): string[] {
  const pieces = lower(query)
    .split(separators)
    .filter((piece) => piece.length > 0);
  const terms = new Set(pieces);
  for (const piece of pieces) {
    const characters = Array.from(piece);
    if (characters.length < 4) continue;
    for (let index = 0; index + 1 < characters.length; index += 1) terms.add(characters[index]! + characters[index + 1]!);
  }
  return [...terms];
}

function termWeight(term: string): number {
  return Array.from(term).length >= 2 ? 12 : 2;
}

/** Scores an already lower-cased text. Holding the whole query means holding every term, which are its parts. */
function scoreLowered(loweredQuery: string, terms: readonly string[], fullMatchScore: number, lowered: string): number {
  if (loweredQuery.length > 0 && lowered.includes(loweredQuery)) return fullMatchScore;
  let score = 0;
  for (const term of terms) if (lowered.includes(term)) score += termWeight(term);
  return score;
}

function fullScore(terms: readonly string[]): number {
  return terms.reduce((sum, term) => sum + termWeight(term), 100);
}

export function scoreText(query: string, terms: readonly string[], text: string): number {
  const loweredQuery = lower(query);
  const lowered = lower(text);
  if (loweredQuery.length > 0 && lowered.includes(loweredQuery)) {
    // Terms that are not parts of this query (a caller's own list) still count only when present.
    return terms.reduce((sum, term) => sum + (lowered.includes(term) ? termWeight(term) : 0), 100);
  }
  return scoreLowered("", terms, 0, lowered);
}

/** White-space runs as one space, trimmed, at most 180 characters and "…" when longer. */
export function searchSnippet(text: string): string {
  // A long body is collapsed from a prefix first: once that gives more than
  // the snippet, the rest of the text cannot change it.
  const prefix = text.length > 4096 ? text.slice(0, 4096).replace(/\s+/gu, " ").trimStart() : null;
  const collapsed =
    prefix !== null && prefix.length > snippetLength + 1 ? prefix : text.replace(/\s+/gu, " ").trim();
  return collapsed.length > snippetLength ? `${cutUtf16(collapsed, snippetLength)}…` : collapsed;
}

interface Candidate {
  record: object;
  kind: SearchResultKind;
  id: string;
  searchable: () => string;
  present: () => Omit<SearchResult, "id" | "kind" | "score">;
}

const loweredTexts = new WeakMap<object, string>();

function loweredSearchable(candidate: Candidate): string {
  let lowered = loweredTexts.get(candidate.record);
  if (lowered === undefined) {
    lowered = lower(candidate.searchable());
    loweredTexts.set(candidate.record, lowered);
  }
  return lowered;
}

function* candidates(state: ProductState, studentId: string, skills: readonly SearchableSkill[], now: number): Generator<Candidate> {
  for (const message of state.messages) {
    if (message.studentId !== studentId) continue;
    yield {
      record: message,
      kind: "conversation",
      id: message.id,
      searchable: () => message.content,
      present: () => ({
        title: message.role === "user" ? "你说过" : "澄栎回答",
        snippet: searchSnippet(message.content),
        location: "持续对话",
        ...(message.taskId === undefined ? {} : { taskId: message.taskId }),
      }),
    };
  }
  for (const task of state.tasks) {
    if (task.studentId !== studentId || (task.skillId !== undefined && hiddenTaskSkills.has(task.skillId))) continue;
    yield {
      record: task,
      kind: "task",
      id: task.id,
      searchable: () => task.title,
      present: () => ({ title: task.title, snippet: "", location: "任务记录", taskId: task.id }),
    };
  }
  for (const artifact of state.artifacts) {
    if (artifact.studentId !== studentId) continue;
    const body = artifact.content?.body ?? "";
    yield {
      record: artifact,
      kind: "artifact",
      id: artifact.id,
      searchable: () => `${artifact.title}\n${body}`,
      present: () => ({
        title: artifact.title,
        snippet: body === "" ? "" : searchSnippet(body),
        location: "90_生成产物",
        taskId: artifact.taskId,
      }),
    };
  }
  for (const observation of state.memoryObservations) {
    if (!isMemoryObservationValid(observation, studentId, now)) continue;
    yield {
      record: observation,
      kind: "memory",
      id: observation.id,
      searchable: () => observation.statement,
      present: () => ({
        title: observation.verificationStatus === "confirmed" ? "已确认观察" : "待验证观察",
        snippet: searchSnippet(observation.statement),
        location: "系统记忆",
      }),
    };
  }
  for (const review of state.stageReviews) {
    if (review.studentId !== studentId) continue;
    yield {
      record: review,
      kind: "review",
      id: review.id,
      searchable: () => `${review.title}\n${review.summary}`,
      present: () => {
        const taskId =
          review.artifactId === undefined
            ? undefined
            : state.artifacts.find((artifact) => artifact.id === review.artifactId)?.taskId;
        return {
          title: review.title,
          snippet: searchSnippet(review.summary),
          location: "05_计划与复盘",
          ...(taskId === undefined ? {} : { taskId }),
        };
      },
    };
  }
  for (const scheduled of state.scheduledTasks) {
    if (scheduled.studentId !== studentId) continue;
    yield {
      record: scheduled,
      kind: "scheduled",
      id: scheduled.id,
      searchable: () => `${scheduled.instruction}\n${scheduled.schedule.expression}`,
      present: () => ({ title: scheduled.instruction, snippet: scheduled.schedule.expression, location: "已安排" }),
    };
  }
  for (const skill of skills) {
    if (hiddenSearchSkills.has(skill.id)) continue;
    yield {
      record: skill,
      kind: "skill",
      id: `skill:${skill.id}`,
      searchable: () => `${skill.displayName}\n${skill.description}`,
      present: () => ({ title: skill.displayName, snippet: searchSnippet(skill.description), location: "澄栎能力" }),
    };
  }
}

/** The student's records that match the query, best first (equal scores in source order), at most `limit`. */
export function searchStudentContent(
  state: ProductState,
  studentId: string,
  query: string,
  skills: readonly SearchableSkill[],
  limit: number = defaultSearchLimit,
  now: number = Date.now(),
): SearchResult[] {
  if (query.trim() === "") return [];
  const terms = searchTerms(query);
  const loweredQuery = lower(query);
  const full = fullScore(terms);
  const scored: { candidate: Candidate; score: number }[] = [];
  for (const candidate of candidates(state, studentId, skills, now)) {
    const score = scoreLowered(loweredQuery, terms, full, loweredSearchable(candidate));
    if (score > 0) scored.push({ candidate, score });
  }
  // Array sort is stable: equal scores keep the order of the sources.
  scored.sort((left, right) => right.score - left.score);
  return scored.slice(0, Math.max(0, limit)).map(({ candidate, score }) => ({
    id: candidate.id,
    kind: candidate.kind,
    score,
    ...candidate.present(),
  }));
}
