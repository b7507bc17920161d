// Search across everything kept for one student: terms, scores, snippets and
// the local sources in their fixed order. The product state's records never
// change in place, so each record's lower-cased searchable text is kept once
// per record object and reused by every later search.
import { cutUtf16 } from "@quorvellin/domain";
import type { ProductState } from "@quorvellin/domain";
import { isMemoryObservationValid } from "@quorvellin/contracts";
import type { ArtifactRecord } from "@quorvellin/contracts";
import { presentArtifact, presentationSummary, presentSkillOutput } from "../results/artifactPresentation";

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

function fullScore(terms: readonly string[]): number {
  return terms.reduce((sum, term) => sum + termWeight(term), 100);
}

// Each record's lower-cased text carries a hashed set of the code units and
// neighbouring pairs of units it holds, sized to the text. A term with a
// unit or pair outside the set cannot be in the text, so most long texts are
// ruled out for most terms without scanning them.
interface TextSummary {
  words: Uint32Array;
  /** 32 minus the number of bits of a hash. */
  shift: number;
}

function unitHash(unit: number): number {
  return Math.imul(unit, 0xc2b2ae35);
}

function pairHash(first: number, second: number): number {
  return Math.imul(first, 0x9e3779b1) ^ Math.imul(second + 0x7f4a7c15, 0x85ebca6b);
}

function setBit(summary: TextSummary, hash: number): void {
  const bit = hash >>> summary.shift;
  summary.words[bit >>> 5]! |= 1 << (bit & 31);
}

function hasBit(summary: TextSummary, hash: number): boolean {
  const bit = hash >>> summary.shift;
  return (summary.words[bit >>> 5]! & (1 << (bit & 31))) !== 0;
}

function summaryOf(text: string): TextSummary {
  // About 16 bits per unit, between 2^9 and 2^18 bits in all.
  const bits = Math.min(18, Math.max(9, Math.ceil(Math.log2(Math.max(1, text.length) * 16))));
  const summary = { words: new Uint32Array(2 ** (bits - 5)), shift: 32 - bits };
  let previous = -1;
  for (let index = 0; index < text.length; index += 1) {
    const unit = text.charCodeAt(index);
    setBit(summary, unitHash(unit));
    if (previous >= 0) setBit(summary, pairHash(previous, unit));
    previous = unit;
  }
  return summary;
}

interface PreparedTerm {
  text: string;
  weight: number;
  /** The hashes of the term's units and pairs of units. */
  hashes: number[];
}

function prepareTerm(text: string, weight: number): PreparedTerm {
  const hashes: number[] = [];
  for (let index = 0; index < text.length; index += 1) {
    const unit = text.charCodeAt(index);
    hashes.push(unitHash(unit));
    if (index > 0) hashes.push(pairHash(text.charCodeAt(index - 1), unit));
  }
  return { text, weight, hashes };
}

interface LoweredText {
  text: string;
  summary: TextSummary;
}

function contains(lowered: LoweredText, term: PreparedTerm): boolean {
  for (const hash of term.hashes) if (!hasBit(lowered.summary, hash)) return false;
  return lowered.text.includes(term.text);
}

/** Holding the whole query means holding every term, which are its parts. */
function scoreLowered(query: PreparedTerm, terms: readonly PreparedTerm[], fullMatchScore: number, lowered: LoweredText): number {
  if (query.text.length > 0 && contains(lowered, query)) return fullMatchScore;
  let score = 0;
  for (const term of terms) {
    // The whole query as one of its own terms was just ruled out.
    if (term.text !== query.text && contains(lowered, term)) score += term.weight;
  }
  return score;
}

export function scoreText(query: string, terms: readonly string[], text: string): number {
  const loweredQuery = lower(query);
  const lowered = lower(text);
  const base = loweredQuery.length > 0 && lowered.includes(loweredQuery) ? 100 : 0;
  return terms.reduce((sum, term) => sum + (lowered.includes(term) ? termWeight(term) : 0), base);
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

/**
 * The excerpt of an artifact's body. A skill's structured answer is excerpted
 * from the text the result view shows (a JSON body no contract accepts, from
 * its plain stand-in), never from its JSON with internal ids; any other body
 * as it is.
 */
export function artifactSnippet(artifact: ArtifactRecord): string {
  const content = artifact.content;
  if (content === undefined) return "";
  const presentation =
    content.format === "json"
      ? presentArtifact(artifact)
      : presentSkillOutput({ skillId: content.generatedBy.skillId, body: content.body, sourceCount: content.sourceIds.length });
  return searchSnippet(presentation === null ? content.body : presentationSummary(presentation));
}

/** One kind of record: which records count, their searchable text and how a hit is shown. */
interface Source<R extends object> {
  kind: SearchResultKind;
  records: readonly R[];
  counts(record: R): boolean;
  id(record: R): string;
  searchable(record: R): string;
  present(record: R): Omit<SearchResult, "id" | "kind" | "score">;
}

const loweredTexts = new WeakMap<object, LoweredText>();

function loweredSearchable<R extends object>(source: Source<R>, record: R): LoweredText {
  let lowered = loweredTexts.get(record);
  if (lowered === undefined) {
    const text = lower(source.searchable(record));
    lowered = { text, summary: summaryOf(text) };
    loweredTexts.set(record, lowered);
  }
  return lowered;
}

function withTask(taskId: string | undefined): { taskId?: string } {
  return taskId === undefined ? {} : { taskId };
}

/** A source among sources of other record types. */
function erase<R extends object>(source: Source<R>): Source<object> {
  return source as unknown as Source<object>;
}

function sources(state: ProductState, studentId: string, skills: readonly SearchableSkill[], now: number): Source<object>[] {
  const own = (record: { studentId: string }) => record.studentId === studentId;
  return [
    erase<ProductState["messages"][number]>({
      kind: "conversation",
      records: state.messages,
      counts: own,
      id: (message) => message.id,
      searchable: (message) => message.content,
      present: (message) => ({
        title: message.role === "user" ? "你说过" : "澄栎回答",
        snippet: searchSnippet(message.content),
        location: "持续对话",
        ...withTask(message.taskId),
      }),
    }),
    erase<ProductState["tasks"][number]>({
      kind: "task",
      records: state.tasks,
      counts: (task) => own(task) && !(task.skillId !== undefined && hiddenTaskSkills.has(task.skillId)),
      id: (task) => task.id,
      searchable: (task) => task.title,
      present: (task) => ({ title: task.title, snippet: "", location: "任务记录", taskId: task.id }),
    }),
    erase<ProductState["artifacts"][number]>({
      kind: "artifact",
      records: state.artifacts,
      counts: own,
      id: (artifact) => artifact.id,
      searchable: (artifact) => `${artifact.title}\n${artifact.content?.body ?? ""}`,
      present: (artifact) => ({
        title: artifact.title,
        snippet: artifactSnippet(artifact),
        location: "90_生成产物",
        taskId: artifact.taskId,
      }),
    }),
    erase<ProductState["memoryObservations"][number]>({
      kind: "memory",
      records: state.memoryObservations,
      counts: (observation) => isMemoryObservationValid(observation, studentId, now),
      id: (observation) => observation.id,
      searchable: (observation) => observation.statement,
      present: (observation) => ({
        title: observation.verificationStatus === "confirmed" ? "已确认观察" : "待验证观察",
        snippet: searchSnippet(observation.statement),
        location: "系统记忆",
      }),
    }),
    erase<ProductState["stageReviews"][number]>({
      kind: "review",
      records: state.stageReviews,
      counts: own,
      id: (review) => review.id,
      searchable: (review) => `${review.title}\n${review.summary}`,
      present: (review) => ({
        title: review.title,
        snippet: searchSnippet(review.summary),
        location: "05_计划与复盘",
        ...withTask(
          review.artifactId === undefined
            ? undefined
            : state.artifacts.find((artifact) => artifact.id === review.artifactId)?.taskId,
        ),
      }),
    }),
    erase<ProductState["scheduledTasks"][number]>({
      kind: "scheduled",
      records: state.scheduledTasks,
      counts: own,
      id: (scheduled) => scheduled.id,
      searchable: (scheduled) => `${scheduled.instruction}\n${scheduled.schedule.expression}`,
      present: (scheduled) => ({ title: scheduled.instruction, snippet: scheduled.schedule.expression, location: "已安排" }),
    }),
    erase<SearchableSkill>({
      kind: "skill",
      records: skills,
      counts: (skill) => !hiddenSearchSkills.has(skill.id),
      id: (skill) => `skill:${skill.id}`,
      searchable: (skill) => `${skill.displayName}\n${skill.description}`,
      present: (skill) => ({ title: skill.displayName, snippet: searchSnippet(skill.description), location: "澄栎能力" }),
    }),
  ];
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
  const words = searchTerms(query);
  const terms = words.map((term) => prepareTerm(term, termWeight(term)));
  const loweredQuery = prepareTerm(lower(query.trim()), 100);
  const full = fullScore(words);
  const scored: { source: Source<object>; record: object; score: number }[] = [];
  for (const source of sources(state, studentId, skills, now)) {
    for (const record of source.records) {
      if (!source.counts(record)) continue;
      const score = scoreLowered(loweredQuery, terms, full, loweredSearchable(source, record));
      if (score > 0) scored.push({ source, record, score });
    }
  }
  // Array sort is stable: equal scores keep the order of the sources.
  scored.sort((left, right) => right.score - left.score);
  return scored.slice(0, Math.max(0, limit)).map(({ source, record, score }) => ({
    id: source.id(record),
    kind: source.kind,
    score,
    ...source.present(record),
  }));
}
