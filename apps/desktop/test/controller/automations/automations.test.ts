import { describe, expect, it, vi } from "vitest";
import type { ModelRequest, ScheduledTaskRecord } from "@quorvellin/contracts";
import {
  answerDueScheduledTask,
  answerScheduledTaskOffer,
  checkDueScheduledTask,
  checkStageReview,
  completeReplyText,
  offerText,
  onceSkippedReplyText,
  recurringSkippedReplyText,
  snoozeReplyText,
  startDueScheduledTask,
  startReplyText,
  typedDeferReplyText,
} from "../../../src/controller/automations/automations";
import { updatePreference } from "../../../src/controller/settings/updatePreference";
import { patchSlice } from "../../../src/store/store";
import type { ControllerContext } from "../../../src/controller/context";
import { controllerFixture } from "../controllerFixture";
import type { Fixture } from "../controllerFixture";
import { baseState, createdAt, message, studentId, workspaceId } from "../../support/records";

// The clock stands still unless a test moves it.
const start = Date.parse("2026-12-14T08:00:00.000Z");
const dueAt = "2026-12-14T07:00:00.000Z";

function scheduled(extra: Partial<ScheduledTaskRecord> = {}): ScheduledTaskRecord {
  return {
    id: "sch-1",
    workspaceId,
    studentId,
    origin: "user",
    instruction: "复习错题本",
    schedule: { kind: "once", expression: "今天下午", timezone: "Asia/Shanghai" },
    status: "active",
    dueAt,
    createdAt,
    updatedAt: createdAt,
    ...extra,
  };
}

const executeOnce = JSON.stringify({ decision: "execute", summary: "错题本已经按计划回看。", sourceIds: ["sch-1"], nextDueAt: null });
const stageCreate = (sourceIds: string[]) =>
  JSON.stringify({ decision: "create", title: "本阶段数学复盘", summary: "函数题错误减少。", sourceIds, signals: [], followUpQuestion: null });
const confirmed = JSON.stringify({ decision: "confirmed", findings: ["结论与依据一致"] });

type Answers = Partial<Record<"execution" | "stage" | "review", string>>;

function setup(options: { tasks?: ScheduledTaskRecord[]; consent?: boolean; answers?: Answers; educationMessages?: number } = {}) {
  const answers = options.answers ?? {};
  const material = Array.from({ length: options.educationMessages ?? 0 }, (_, index) =>
    message(`孩子这次数学考试第${index + 1}道函数题又错了，需要订正错题`),
  );
  const fixture = controllerFixture({
    consent: options.consent ?? true,
    planner: (request: ModelRequest) => {
      if (request.runId.startsWith("run-scheduled-execution-")) return answers.execution ?? executeOnce;
      if (request.runId.startsWith("run-stage-review-")) return answers.stage ?? stageCreate([material[0]?.id ?? "none"]);
      if (request.runId.startsWith("review-stage-")) return answers.review ?? confirmed;
      return "unexpected";
    },
  });
  fixture.context.now = () => start;
  fixture.context.dispatch({
    type: "stateLoaded",
    state: { ...baseState(), scheduledTasks: options.tasks ?? [scheduled()], messages: material },
  });
  return { ...fixture, material };
}

const product = (context: ControllerContext) => context.store.getState().product;
const automation = (context: ControllerContext) => context.store.getState().automation;
const contents = (context: ControllerContext) => product(context).messages.map((entry) => entry.content);
const ledger = (fixture: Fixture) =>
  fixture.calls
    .filter((call) => call.name === "start_model_run" || call.name === "finish_model_run")
    .map((call): Record<string, unknown> => ({ name: call.name, ...(call.args as { request: Record<string, unknown> }).request }));
const hiddenTask = (context: ControllerContext, skillId: string) => product(context).tasks.find((task) => task.skillId === skillId);
const stored = (context: ControllerContext, id = "sch-1") => product(context).scheduledTasks.find((task) => task.id === id);

describe("due-task offer", () => {
  it.each([
    ["without an opening question", undefined, offerText("复习错题本")],
    ["with the front end's opening question", "上周的错题还记得吗？", "上周的错题还记得吗？"],
  ])("offers the earliest due task once, %s", (_case, openingQuestion, text) => {
    const { context } = setup({
      tasks: [
        scheduled({ id: "sch-late", dueAt: "2026-12-14T07:30:00.000Z" }),
        scheduled({ ...(openingQuestion === undefined ? {} : { openingQuestion }) }),
      ],
    });
    checkDueScheduledTask(context);
    checkDueScheduledTask(context);
    const offers = product(context).messages;
    expect(offers).toHaveLength(1);
    expect(offers[0]).toMatchObject({ role: "assistant", kind: "message", content: text, sourceIds: ["sch-1"] });
    expect(offers[0]?.taskId).toBeUndefined();
    expect(automation(context).offeredScheduledTask?.key).toBe(`${workspaceId}:${studentId}:sch-1:${dueAt}`);
  });

  it.each([
    ["in the preview", (fixture: Fixture) => patchSlice(fixture.context.store, "persistence", { loaded: true }), false],
    ["before the load", (fixture: Fixture) => patchSlice(fixture.context.store, "persistence", { loaded: false }), true],
    [
      "before the due time",
      (fixture: Fixture) => fixture.context.dispatch({ type: "scheduledTaskUpserted", scheduledTask: scheduled({ dueAt: "2026-12-15T07:00:00.000Z" }) }),
      true,
    ],
  ])("offers nothing %s", (_case, arrange, shell) => {
    const fixture = setup();
    if (!shell) (fixture.context.backEnd as { shell: boolean }).shell = false;
    arrange(fixture);
    checkDueScheduledTask(fixture.context);
    expect(product(fixture.context).messages).toEqual([]);
  });
});

describe("answers to an offered task", () => {
  const recurring = scheduled({ schedule: { kind: "recurring", expression: "每周三晚上", timezone: "Asia/Shanghai" } });
  it.each([
    ["snooze", scheduled(), "30 分钟后提醒", snoozeReplyText, { status: "active", dueAt: "2026-12-14T08:30:00.000Z" }],
    ["complete", scheduled(), "已经完成", completeReplyText, { status: "completed", dueAt, lastEvaluatedAt: "2026-12-14T08:00:00.000Z" }],
    ["ignore", scheduled(), "忽略本次", onceSkippedReplyText, { status: "paused", dueAt: undefined }],
    ["ignore", recurring, "忽略本次", recurringSkippedReplyText("每周三晚上"), { status: "active", dueAt: "2026-12-21T08:00:00.000Z" }],
  ] as const)("%s moves the schedule and answers in one exchange", (answer, task, userText, reply, change) => {
    const { context } = setup({ tasks: [task] });
    checkDueScheduledTask(context);
    answerDueScheduledTask(context, answer);
    const { dueAt: due, ...rest } = change;
    expect(stored(context)).toMatchObject(rest);
    expect(stored(context)?.dueAt).toBe(due);
    expect(contents(context).slice(-2)).toEqual([userText, reply]);
    expect(automation(context)).toEqual({ offeredScheduledTask: null, startedScheduleKey: "" });
    // Answered: this occurrence is not offered again.
    checkDueScheduledTask(context);
    expect(product(context).messages).toHaveLength(3);
  });

  it("offers a snoozed task again after its new time, under a new key", () => {
    const { context } = setup();
    checkDueScheduledTask(context);
    answerDueScheduledTask(context, "snooze");
    context.now = () => start + 31 * 60_000;
    checkDueScheduledTask(context);
    expect(automation(context).offeredScheduledTask?.key).toBe(`${workspaceId}:${studentId}:sch-1:2026-12-14T08:30:00.000Z`);
    expect(product(context).messages).toHaveLength(4);
  });

  it.each([
    ["开始吧！", true, startReplyText, "started"],
    ["晚点", true, typedDeferReplyText, "snoozed"],
    ["帮我讲讲三角函数", false, undefined, "untouched"],
  ])("typed %j while offered", async (text, handled, reply, outcome) => {
    const fixture = setup();
    const { context } = fixture;
    checkDueScheduledTask(context);
    expect(await answerScheduledTaskOffer(context, text)).toBe(handled);
    expect(automation(context).offeredScheduledTask).toBeNull();
    if (reply !== undefined) expect(contents(context).slice(-2)).toEqual([text, reply]);
    else expect(product(context).messages).toHaveLength(1);
    expect(stored(context)?.dueAt).toBe(outcome === "snoozed" ? "2026-12-14T08:30:00.000Z" : dueAt);
    if (outcome === "started") await vi.waitFor(() => expect(hiddenTask(context, "scheduled-task-execution")?.status).toBe("completed"));
  });

  it.each(["snooze", "complete", "ignore"] as const)(
    "%s on an offer whose schedule the family cancelled meanwhile changes nothing",
    (answer) => {
      const { context } = setup();
      checkDueScheduledTask(context);
      const cancelled = scheduled({ status: "cancelled", updatedAt: "2026-12-14T08:00:30.000Z" });
      context.dispatch({ type: "scheduledTaskUpserted", scheduledTask: cancelled });
      answerDueScheduledTask(context, answer);
      expect(stored(context)).toEqual(cancelled);
      expect(automation(context).offeredScheduledTask).toBeNull();
      expect(product(context).messages).toHaveLength(1);
    },
  );

  it("reads a typed reply to a stale offer as a new request", async () => {
    const { context } = setup();
    checkDueScheduledTask(context);
    const moved = scheduled({ dueAt: "2026-12-15T07:00:00.000Z", updatedAt: "2026-12-14T08:00:30.000Z" });
    context.dispatch({ type: "scheduledTaskUpserted", scheduledTask: moved });
    expect(await answerScheduledTaskOffer(context, "晚点")).toBe(false);
    expect(stored(context)).toEqual(moved);
    expect(automation(context).offeredScheduledTask).toBeNull();
  });

  it("leaves an offer for another student alone", async () => {
    const { context } = setup();
    checkDueScheduledTask(context);
    const offer = automation(context).offeredScheduledTask!;
    const elsewhere = { ...offer, candidate: { ...offer.candidate, task: scheduled({ studentId: "student-other" }) } };
    patchSlice(context.store, "automation", { offeredScheduledTask: elsewhere });
    expect(await answerScheduledTaskOffer(context, "开始")).toBe(false);
    answerDueScheduledTask(context, "complete");
    expect(automation(context).offeredScheduledTask).toBe(elsewhere);
    expect(product(context).messages).toHaveLength(1);
  });
});

describe("scheduled execution in the background", () => {
  it("runs once under the managed model, moves the schedule on and reports with its sources", async () => {
    const fixture = setup();
    const { context } = fixture;
    checkDueScheduledTask(context);
    startDueScheduledTask(context);
    checkDueScheduledTask(context);
    await vi.waitFor(() => expect(hiddenTask(context, "scheduled-task-execution")?.status).toBe("completed"));
    checkDueScheduledTask(context);

    const requests = fixture.model.requests;
    expect(requests).toHaveLength(1);
    expect(requests[0]).toMatchObject({ maxCostCny: 0.2, model: { providerId: "platform", modelId: "education-auto" } });
    const rows = ledger(fixture);
    expect(rows.map((row) => [row.name, row.status ?? row.skillId])).toEqual([
      ["start_model_run", "scheduled-task-execution"],
      ["finish_model_run", "completed"],
    ]);
    expect(rows[0]).toMatchObject({ runId: requests[0]!.runId, workspaceId, studentId, attempt: 1 });
    expect(rows[1]).toMatchObject({ runId: requests[0]!.runId, outputText: executeOnce });
    expect(requests[0]!.runId).toMatch(/^run-scheduled-execution-/);

    expect(stored(context)).toMatchObject({ status: "completed", lastRunAt: expect.any(String) });
    const task = hiddenTask(context, "scheduled-task-execution")!;
    expect(task).toMatchObject({ title: "已安排任务时效判断", studentId });
    expect(task.id).toMatch(/^task-scheduled-execution-/);
    const notice = product(context).messages.at(-1)!;
    expect(notice).toMatchObject({
      kind: "source_notice",
      content: "复习错题本\n\n错题本已经按计划回看。\n\n本次参考：原始安排",
      sourceIds: ["sch-1"],
      taskId: task.id,
    });
    expect(contents(context).slice(1, 3)).toEqual(["现在开始", startReplyText]);
    expect(automation(context).startedScheduleKey).toBe("");
  });

  it("waits for the cloud consent before the run starts", async () => {
    const fixture = setup({ consent: false });
    const { context } = fixture;
    checkDueScheduledTask(context);
    startDueScheduledTask(context);
    checkDueScheduledTask(context);
    expect(contents(context).slice(-1)).toEqual([startReplyText]);
    expect(fixture.model.requests).toEqual([]);
    updatePreference(context, "cloudConsentAccepted", true);
    checkDueScheduledTask(context);
    await vi.waitFor(() => expect(hiddenTask(context, "scheduled-task-execution")?.status).toBe("completed"));
    expect(fixture.model.requests).toHaveLength(1);
  });

  const recurring = scheduled({ schedule: { kind: "recurring", expression: "每天", timezone: "Asia/Shanghai" } });
  const executeAgainAt = (nextDueAt: string) => JSON.stringify({ ...JSON.parse(executeOnce), nextDueAt });
  it.each([
    ["an answer that breaks the contract", scheduled(), "这不是JSON"],
    // The schedule's kind refuses these decisions: the run fails, it never closes as a success first.
    ["a recurring schedule executed without a next time", recurring, executeOnce],
    ["a recurring schedule executed with a next time of now", recurring, executeAgainAt(new Date(start).toISOString())],
    ["a one-off executed with a next time", scheduled(), executeAgainAt("2026-12-15T07:00:00.000Z")],
  ])("fails silently on %s", async (_case, task, answer) => {
    const fixture = setup({ tasks: [task], answers: { execution: answer } });
    const { context } = fixture;
    checkDueScheduledTask(context);
    startDueScheduledTask(context);
    await vi.waitFor(() => expect(hiddenTask(context, "scheduled-task-execution")?.status).toBe("failed"));
    const closes = ledger(fixture).filter((row) => row.name === "finish_model_run");
    expect(closes.map((row) => row.status)).toEqual(["failed"]);
    expect(closes.at(-1)).toMatchObject({ errorCode: "scheduled_execution_failed", outputText: answer });
    expect(stored(context)).toEqual(task);
    expect(product(context).messages).toHaveLength(3);
    expect(automation(context).startedScheduleKey).toBe("");
    checkDueScheduledTask(context);
    expect(product(context).messages).toHaveLength(3);
  });
});

describe("a schedule changed while its execution runs", () => {
  const daily = scheduled({ schedule: { kind: "recurring", expression: "每天", timezone: "Asia/Shanghai" } });
  const executeDaily = JSON.stringify({
    decision: "execute",
    summary: "今天的错题已经回看。",
    sourceIds: ["sch-1"],
    nextDueAt: "2026-12-15T07:00:00.000Z",
  });
  const changedAt = "2026-12-14T08:00:30.000Z";
  it.each([
    ["a recurring schedule cancelled", daily, executeDaily, { ...daily, status: "cancelled" as const, updatedAt: changedAt }],
    ["a one-off moved to tomorrow", scheduled(), executeOnce, scheduled({ dueAt: "2026-12-15T09:00:00.000Z", updatedAt: changedAt })],
    ["a one-off made daily at the same time", scheduled(), executeOnce, { ...daily, updatedAt: changedAt }],
  ])("keeps %s as the family left it", async (_case, task, answer, changed) => {
    const { context } = setup({ tasks: [task], answers: { execution: answer } });
    checkDueScheduledTask(context);
    startDueScheduledTask(context);
    // The family's own change lands before the run's answer.
    context.dispatch({ type: "scheduledTaskUpserted", scheduledTask: changed });
    await vi.waitFor(() => expect(hiddenTask(context, "scheduled-task-execution")?.status).toBe("completed"));
    expect(stored(context)).toEqual(changed);
  });
});

describe("stage review", () => {
  it("runs once per student with its independent review and records the review", async () => {
    const fixture = setup({ tasks: [], educationMessages: 3 });
    const { context, material } = fixture;
    checkStageReview(context);
    checkStageReview(context);
    await vi.waitFor(() => expect(hiddenTask(context, "stage-review")?.status).toBe("completed"));

    const [primary, review] = fixture.model.requests;
    expect(fixture.model.requests).toHaveLength(2);
    expect(primary!.runId).toMatch(/^run-stage-review-/);
    expect(review!.runId).toMatch(/^review-stage-/);
    expect(review!.routing).toMatchObject({ purpose: "review", reviewOfRunId: primary!.runId });
    expect(ledger(fixture).map((row) => [row.name, row.runId, row.status ?? row.skillId])).toEqual([
      ["start_model_run", primary!.runId, "stage-review"],
      ["finish_model_run", primary!.runId, "completed"],
      ["start_model_run", review!.runId, "stage-review"],
      ["finish_model_run", review!.runId, "completed"],
    ]);
    expect(product(context).stageReviews).toEqual([
      expect.objectContaining({ id: `review-${primary!.runId}`, title: "本阶段数学复盘", sourceIds: [material[0]!.id] }),
    ]);
    const task = hiddenTask(context, "stage-review")!;
    expect(task.title).toBe("阶段复盘检查");
    expect(product(context).messages.at(-1)).toMatchObject({
      role: "assistant",
      kind: "source_notice",
      content: "本阶段数学复盘\n\n函数题错误减少。\n\n本次参考：家庭近况反馈",
      taskId: task.id,
    });
  });

  it.each([
    ["the primary answer breaks the contract", { stage: "不是JSON" }, [["stage-review", "failed", "stage_review_failed"]]],
    [
      "the independent review fails",
      { review: "无法复核" },
      [
        ["stage-review", "completed", undefined],
        ["stage-review", "failed", "independent_review_failed"],
      ],
    ],
  ])("fails silently when %s", async (_case, answers, closes) => {
    const fixture = setup({ tasks: [], educationMessages: 3, answers });
    const { context } = fixture;
    checkStageReview(context);
    await vi.waitFor(() => expect(hiddenTask(context, "stage-review")?.status).toBe("failed"));
    const rows = ledger(fixture);
    const starts = rows.filter((row) => row.name === "start_model_run");
    const finishes = rows.filter((row) => row.name === "finish_model_run");
    expect(finishes.map((row, index) => [starts[index]?.skillId, row.status, row.errorCode])).toEqual(closes);
    expect(product(context).stageReviews).toEqual([]);
    expect(product(context).messages).toHaveLength(3);
  });

  it.each([
    ["without the cloud consent", { consent: false }, false],
    ["while a scheduled task is due", { tasks: [scheduled()] }, true],
    ["without enough material", { tasks: [], educationMessages: 1 }, true],
  ])("does not run %s", (_case, options, checked) => {
    const fixture = setup({ educationMessages: 3, ...options });
    checkStageReview(fixture.context);
    expect(fixture.model.requests).toEqual([]);
    expect(hiddenTask(fixture.context, "stage-review")).toBeUndefined();
    // Once looked at, the student is not looked at again while the program runs.
    expect(fixture.context.session.stageReviewChecked.has(`${workspaceId}:${studentId}`)).toBe(checked);
  });
});
