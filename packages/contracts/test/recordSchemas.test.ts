import { describe, expect, it } from "vitest";
import type * as z from "zod";
import {
  artifactRecordSchema,
  installedSkillRecordSchema,
  parse,
  quickVocabularyItem,
  quickVocabularyItemInPlace,
  recordIdSchema,
  safeParse,
  studentRecordSchema,
  taskRecordSchema,
  timestampSchema,
  vocabularyItemRecordSchema,
  vocabularyReviewLogRecordSchema,
  vocabularyScheduleRecordSchema,
  workspaceRecordSchema,
} from "../src";
import * as fixture from "./fixtures";

function issues(schema: z.ZodType, value: unknown) {
  const result = safeParse(schema, value);
  return result.success ? [] : result.issues;
}

const astral = "𝒜"; // one character, two UTF-16 code units

describe("identifiers", () => {
  it.each([
    ["  task-1  ", true],
    ["x".repeat(128), true],
    ["x".repeat(129), false],
    ["task 1 任务", true],
    ["   ", false],
    ["", false],
  ])("%j passes: %s", (value, passes) => {
    expect(safeParse(recordIdSchema, value).success).toBe(passes);
  });

  it("keeps the trimmed identifier", () => {
    expect(parse(recordIdSchema, "  task-1  ")).toBe("task-1");
  });

  it("trims every Unicode blank, including U+00A0, U+3000 and U+FEFF", () => {
    expect(parse(recordIdSchema, "\u00a0\u3000\ufefftask-1\u2028\t")).toBe("task-1");
  });
});

describe("timestamps", () => {
  it.each([
    ["2026-07-14T08:00Z", true],
    ["2026-07-14T08:00:00Z", true],
    ["2026-07-14T08:00:00.123456Z", true],
    ["2000-02-29T00:00:00Z", true],
    ["2026-07-14T23:59:59.999Z", true],
    ["2026-07-14T08:00:00+08:00", false],
    ["2026-07-14 08:00:00Z", false],
    ["2026-07-14t08:00:00z", false],
    ["2026-02-29T00:00:00Z", false],
    ["1900-02-29T00:00:00Z", false],
    ["2026-04-31T00:00:00Z", false],
    ["2026-13-01T00:00:00Z", false],
    ["2026-00-01T00:00:00Z", false],
    ["2026-07-00T00:00:00Z", false],
    ["2026-11-31T00:00:00Z", false],
    ["2400-02-29T00:00:00Z", true],
    ["2026-07-14T24:00:00Z", false],
    ["2026-07-14T08:60:00Z", false],
    ["2026-07-14T08:00.5Z", false],
    [" 2026-07-14T08:00:00Z", false],
  ])("%s passes: %s", (value, passes) => {
    expect(safeParse(timestampSchema, value).success).toBe(passes);
  });

  it("reports a malformed time stamp as invalid_format at its member", () => {
    const found = issues(taskRecordSchema, {
      id: "task-1",
      workspaceId: "w",
      studentId: "s",
      title: "t",
      status: "draft",
      createdAt: "yesterday",
      updatedAt: fixture.at,
    });
    expect(found).toMatchObject([{ code: "invalid_format", path: ["createdAt"] }]);
  });
});

describe("open and closed records", () => {
  it("drops undeclared members of an open record and keeps the table order", () => {
    const parsed = parse(studentRecordSchema, { grade: "高一", note: "x", displayName: " 小红 ", id: "s" });
    expect(parsed).toEqual({ id: "s", displayName: "小红", grade: "高一" });
    expect(Object.keys(parsed)).toEqual(["id", "displayName", "grade"]);
  });

  it("refuses any undeclared member of a closed record with unrecognized_keys", () => {
    expect(issues(vocabularyItemRecordSchema, { ...fixture.vocabularyItem, extra: 1 })).toMatchObject([
      { code: "unrecognized_keys", keys: ["extra"], path: [] },
    ]);
  });

  it("refuses null for an optional member but accepts it left out", () => {
    expect(issues(taskRecordSchema, { ...task(), skillId: null })).toMatchObject([
      { code: "invalid_type", path: ["skillId"] },
    ]);
    expect(issues(taskRecordSchema, task())).toEqual([]);
  });

  it("does not change the input it parses", () => {
    const input = { id: " s ", displayName: "小明", grade: "高中", note: "kept" };
    parse(studentRecordSchema, input);
    expect(input).toEqual({ id: " s ", displayName: "小明", grade: "高中", note: "kept" });
  });

  it("answers a non-object with one invalid_type issue", () => {
    expect(issues(studentRecordSchema, [1, 2])).toMatchObject([{ code: "invalid_type", path: [] }]);
    expect(issues(studentRecordSchema, null)).toHaveLength(1);
  });
});

function task(extra: Record<string, unknown> = {}) {
  return {
    id: "task-1",
    workspaceId: "workspace-1",
    studentId: "student-1",
    title: "讲单调性",
    status: "draft",
    createdAt: fixture.at,
    updatedAt: fixture.at,
    ...extra,
  };
}

describe("member limits", () => {
  const content = fixture.artifactContent;
  const version = (skillVersion: string) => ({
    ...fixture.artifact,
    content: { ...content, generatedBy: { ...content.generatedBy, skillVersion } },
  });

  it.each<[string, z.ZodType, unknown, string[]]>([
    ["blank displayName", studentRecordSchema, { ...fixture.student, displayName: "   " }, ["too_small"]],
    ["blank artifact body", artifactRecordSchema, { ...fixture.artifact, content: { ...content, body: "  " } }, []],
    ["blank displayBody", artifactRecordSchema, { ...fixture.artifact, content: { ...content, displayBody: " " } }, ["too_small"]],
    ["skillVersion 1.0", artifactRecordSchema, version("1.0"), ["invalid_format"]],
    ["skillVersion 1.0.0-beta", artifactRecordSchema, version("1.0.0-beta"), ["invalid_format"]],
    ["skillVersion 01.2.30", artifactRecordSchema, version("01.2.30"), []],
    ["version 0", artifactRecordSchema, { ...fixture.artifact, version: 0 }, ["too_small"]],
    ["version 1.5", artifactRecordSchema, { ...fixture.artifact, version: 1.5 }, ["invalid_type"]],
    ["five deliverables", taskRecordSchema, task({ goal: { ...fixture.taskGoal, deliverables: ["a", "b", "c", "d", "e"] } }), ["too_big"]],
    ["no students", workspaceRecordSchema, { id: "w", name: "家", students: [], currentStudentId: "s", createdAt: fixture.at }, ["too_small"]],
    ["120 BMP characters", vocabularyItemRecordSchema, { ...fixture.vocabularyItem, term: "词".repeat(120) }, []],
    ["60 astral characters", vocabularyItemRecordSchema, { ...fixture.vocabularyItem, term: astral.repeat(60) }, []],
    ["61 astral characters", vocabularyItemRecordSchema, { ...fixture.vocabularyItem, term: astral.repeat(61) }, ["too_big"]],
    ["schemaVersion text", vocabularyScheduleRecordSchema, { ...fixture.vocabularySchedule, schemaVersion: "1" }, ["invalid_type"]],
    ["schemaVersion 2", vocabularyScheduleRecordSchema, { ...fixture.vocabularySchedule, schemaVersion: 2 }, ["invalid_value"]],
    ["difficulty 10.5", vocabularyScheduleRecordSchema, { ...fixture.vocabularySchedule, difficulty: 10.5 }, ["too_big"]],
    ["infinite stability", vocabularyScheduleRecordSchema, { ...fixture.vocabularySchedule, stabilityDays: Infinity }, ["invalid_type"]],
    ["unsafe integer", vocabularyScheduleRecordSchema, { ...fixture.vocabularySchedule, reviewCount: 2 ** 53 }, ["too_big", "too_big"]],
    ["unknown rating", vocabularyReviewLogRecordSchema, { ...fixture.reviewLog, rating: "easy" }, ["invalid_value"]],
    ["task status outside the set", taskRecordSchema, task({ status: "done" }), ["invalid_value"]],
    ["task status missing", taskRecordSchema, task({ status: undefined }), ["invalid_type"]],
    ["schemaVersion missing", vocabularyScheduleRecordSchema, { ...fixture.vocabularySchedule, schemaVersion: undefined }, ["invalid_type"]],
  ])("%s", (_name, schema, value, codes) => {
    expect(issues(schema, value).map((issue) => issue.code)).toEqual(codes);
  });

  it("reports several issues of one member and of several members together", () => {
    const found = issues(taskRecordSchema, task({ title: "", status: "x", updatedAt: undefined }));
    expect(found.map((issue) => [issue.code, issue.path.join(".")])).toEqual([
      ["too_small", "title"],
      ["invalid_value", "status"],
      ["invalid_type", "updatedAt"],
    ]);
  });

  it("prefixes the issues of nested records with their member and position", () => {
    const found = issues(workspaceRecordSchema, {
      id: "w",
      name: "家",
      students: [fixture.student, { ...fixture.student, grade: "初三" }],
      currentStudentId: "s",
      createdAt: fixture.at,
    });
    expect(found).toMatchObject([{ code: "invalid_value", path: ["students", 1, "grade"] }]);
  });
});

describe("installed skills", () => {
  it("keeps the member order of the record and trims the source URL", () => {
    const parsed = parse(installedSkillRecordSchema, {
      ...fixture.installedSkill,
      studentId: "student-1",
      sourceUrl: "  https://example.test/skill.md  ",
    });
    expect(parsed.sourceUrl).toBe("https://example.test/skill.md");
    expect(Object.keys(parsed)).toEqual([
      "id",
      "source",
      "displayName",
      "description",
      "version",
      "status",
      "instructions",
      "sourceUrl",
      "riskFindings",
      "workspaceId",
      "studentId",
      "createdAt",
      "updatedAt",
    ]);
  });

  it.each<[string, Record<string, unknown>, string[]]>([
    ["studentId null", { studentId: null }, ["invalid_type"]],
    ["sourceUrl null", { sourceUrl: null }, ["invalid_type"]],
    ["empty sourceUrl", { sourceUrl: " " }, ["invalid_format"]],
    ["relative sourceUrl", { sourceUrl: "skills/a.md" }, ["invalid_format"]],
    ["sourceUrl over 2048", { sourceUrl: `https://example.test/${"a".repeat(2030)}` }, ["too_big"]],
    ["member note", { note: "x" }, ["unrecognized_keys"]],
    ["status archived", { status: "archived" }, ["invalid_value"]],
    ["riskFindings missing", { riskFindings: undefined }, ["invalid_type"]],
    ["101 findings", { riskFindings: Array.from({ length: 101 }, () => "发现") }, ["too_big"]],
    ["finding of 1001", { riskFindings: ["x".repeat(1001)] }, ["too_big"]],
    ["displayName of 121", { displayName: "名".repeat(121) }, ["too_big"]],
    ["instructions of 262145", { instructions: "x".repeat(262145) }, ["too_big"]],
    ["version of free text", { version: "第二版" }, []],
  ])("%s", (_name, change, codes) => {
    expect(issues(installedSkillRecordSchema, { ...fixture.installedSkill, ...change }).map((i) => i.code)).toEqual(codes);
  });
});

describe("the quick reading of vocabulary items", () => {
  const full = {
    ...fixture.vocabularyItem,
    lemma: "abandon",
    partOfSpeech: "v.",
    sourceSentence: "Never abandon hope.",
    sourceTitle: "Unit 1",
    phonetic: "/əˈbændən/",
    note: "常考",
    schedule: { ...fixture.vocabularySchedule, phase: "review", stabilityDays: 3.5, lastReviewedAt: fixture.at },
  };
  const item = (change: object) => ({ ...fixture.vocabularyItem, ...change });
  const schedule = (change: object) => item({ schedule: { ...fixture.vocabularySchedule, ...change } });
  const withoutStatus = item({});
  delete (withoutStatus as { status?: string }).status;
  class Item {
    constructor() {
      Object.assign(this, fixture.vocabularyItem);
    }
  }

  // "quick": read without the schema; "schema": left to the schema, which
  // may accept (text to trim) or refuse.
  it.each<[string, unknown, "quick" | "schema"]>([
    ["the least item", fixture.vocabularyItem, "quick"],
    ["every member", full, "quick"],
    ["keys in another order", Object.fromEntries(Object.entries(full).reverse()), "quick"],
    ["longest term, astral", item({ term: "𝒜".repeat(60) }), "quick"],
    ["term over its length", item({ term: "𝒜".repeat(61) }), "schema"],
    ["term to trim", item({ term: " abandon " }), "schema"],
    ["term of spaces", item({ term: "   " }), "schema"],
    ["empty meaning", item({ meaning: "" }), "schema"],
    ["meaning of U+3000", item({ meaning: "放弃\u3000" }), "schema"],
    ["number as term", item({ term: 7 }), "schema"],
    ["null note", item({ note: null }), "schema"],
    ["undefined note", item({ note: undefined }), "schema"],
    ["note over 2000", item({ note: "x".repeat(2001) }), "schema"],
    ["identifier over 128", item({ id: "x".repeat(129) }), "schema"],
    ["status outside the set", item({ status: "paused" }), "schema"],
    ["status missing", withoutStatus, "schema"],
    ["unknown member", item({ extra: 1 }), "schema"],
    ["bad creation time", item({ createdAt: "2026-02-30T00:00:00Z" }), "schema"],
    ["schemaVersion text", schedule({ schemaVersion: "1" }), "schema"],
    ["schemaVersion 2", schedule({ schemaVersion: 2 }), "schema"],
    ["difficulty 10", schedule({ difficulty: 10 }), "quick"],
    ["difficulty 10.5", schedule({ difficulty: 10.5 }), "schema"],
    ["negative zero", schedule({ stabilityDays: -0, reviewCount: -0 }), "quick"],
    ["NaN stability", schedule({ stabilityDays: Number.NaN }), "schema"],
    ["infinite stability", schedule({ stabilityDays: Infinity }), "schema"],
    ["fractional count", schedule({ reviewCount: 1.5 }), "schema"],
    ["unsafe count", schedule({ reviewCount: 2 ** 53 }), "schema"],
    ["step over 1000", schedule({ learningStep: 1001 }), "schema"],
    ["phase outside the set", schedule({ phase: "done" }), "schema"],
    ["bad last review", schedule({ lastReviewedAt: "yesterday" }), "schema"],
    ["schedule with a member more", schedule({ extra: 1 }), "schema"],
    ["schedule null", item({ schedule: null }), "schema"],
    ["an array", [fixture.vocabularyItem], "schema"],
    ["null", null, "schema"],
    ["an instance of a class", new Item(), "schema"],
  ])("%s", (_name, value, reader) => {
    // In place or copied, the reading takes and gives out the same.
    for (const quick of [quickVocabularyItem(value), quickVocabularyItemInPlace(value)]) {
      expect(quick === undefined ? "schema" : "quick").toBe(reader);
      if (quick === undefined) continue;
      const parsed = parse(vocabularyItemRecordSchema, value);
      expect(quick).toStrictEqual(parsed);
      expect(Object.keys(quick)).toEqual(Object.keys(parsed));
      expect(Object.keys(quick.schedule)).toEqual(Object.keys(parsed.schedule));
    }
  });

  it("reads in place only what already stands in the schema's order", () => {
    const reversed = (record: object) => Object.fromEntries(Object.entries(record).reverse());
    const ordered = parse(vocabularyItemRecordSchema, full);
    const cases: [string, Record<string, unknown>, boolean][] = [
      ["every member in order", structuredClone(ordered), true],
      ["members reversed", reversed(ordered), false],
      ["schedule's members reversed", { ...ordered, schedule: reversed(ordered.schedule) }, false],
      ["members of the spread fixture", full, false],
      ["optional members left out", parse(vocabularyItemRecordSchema, fixture.vocabularyItem), true],
    ];
    for (const [name, value, kept] of cases) {
      const read = quickVocabularyItemInPlace(value);
      expect({ name, kept: read === value, schedule: read?.schedule === value.schedule }).toEqual({ name, kept, schedule: kept });
      expect(quickVocabularyItem(value) === value, name).toBe(false);
    }
    // Out of order with a member missing or one too many: no reading at all.
    const { status: _status, ...withoutStatus } = reversed(ordered);
    expect(quickVocabularyItemInPlace(withoutStatus)).toBeUndefined();
    expect(quickVocabularyItemInPlace({ ...structuredClone(ordered), extra: 1 })).toBeUndefined();
  });

  it("reads the same members as the schema", () => {
    const parsed = quickVocabularyItem(full);
    expect(Object.keys(parsed ?? {})).toEqual(Object.keys(vocabularyItemRecordSchema.shape));
    expect(Object.keys(parsed?.schedule ?? {})).toEqual(Object.keys(vocabularyScheduleRecordSchema.shape));
  });
});

describe("the failure of parse", () => {
  it("carries the JSON text of the issue list, indented by two spaces", () => {
    let message = "";
    try {
      parse(studentRecordSchema, { id: "s", displayName: "", grade: "高中" });
    } catch (error) {
      message = (error as Error).message;
    }
    const listed = JSON.parse(message) as unknown[];
    expect(listed).toMatchObject([{ code: "too_small", path: ["displayName"] }]);
    expect(message).toBe(JSON.stringify(listed, null, 2));
  });
});
