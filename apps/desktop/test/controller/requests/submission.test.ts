import { describe, expect, it } from "vitest";
import { acceptCloudConsent, adjustTaskGoal, confirmTaskGoal, stopGeneration, submitPrompt } from "../../../src/controller/requests/submission";
import { patchSlice } from "../../../src/store/store";
import type { ImageAttachment } from "../../../src/rules/media/evidenceAttachments";
import { controllerFixture, plannerCalls, plannerJson } from "../controllerFixture";

const image = (id: string): ImageAttachment => ({
  evidence: { id, displayName: `${id}.png`, kind: "image", immutable: true, contentRef: id },
  mediaType: "image/png",
  dataBase64: "iVBORw0KGgo=",
  sha256: "0".repeat(64),
  byteLength: 8,
  importedAt: "2026-12-14T08:00:00.000Z",
});

describe("submitting a request", () => {
  it("offers the text to the open questions, then skill commands, before consent and planning", async () => {
    const order: string[] = [];
    const fixture = controllerFixture({
      consent: false,
      services: {
        answerScheduledTaskOffer: async (context) => (order.push(`due task, ${context.store.getState().product.messages.length} messages`), false),
      },
    });
    const { context } = fixture;
    await submitPrompt(context, "确认强制安装 Skill");
    expect(order).toEqual(["due task, 0 messages"]);
    expect(context.store.getState().product.messages.map((message) => message.content)).toEqual([
      "确认强制安装 Skill",
      "没有找到等待二次确认的 Skill。请先把 Skill 的 GitHub 文件地址发给我。",
    ]);
    expect(context.store.getState().request.consentDialogOpen).toBe(false);

    await submitPrompt(context, "  讲讲二次函数  ");
    const { request } = context.store.getState();
    expect(request.consentDialogOpen).toBe(true);
    expect(request.promptAwaitingConsent).toEqual({ prompt: "讲讲二次函数" });
    expect(fixture.model.requests).toEqual([]);
  });

  it("replays the waiting request once after consent, citing the typed text as its one source", async () => {
    const fixture = controllerFixture({ consent: false });
    const { context } = fixture;
    await submitPrompt(context, "讲讲二次函数");
    acceptCloudConsent(context);
    acceptCloudConsent(context);
    expect(fixture.storage.items.get("quorvellin:cloud-ai-consent-v1")).toBe("accepted");
    await fixture.flushTurns();

    expect(plannerCalls(fixture)).toHaveLength(1);
    const { preparedRun } = context.store.getState().request;
    const runId = preparedRun.plan?.runId ?? "";
    expect(runId).toMatch(/^run-/);
    expect(preparedRun.plan?.sourceEvidence[0]).toEqual({
      id: `note-${runId}`,
      displayName: "本次任务文字",
      kind: "note",
      immutable: true,
      contentRef: `note-${runId}`,
    });
    expect(preparedRun.disclosure?.dataCategories).toEqual(["system_instructions", "task_text"]);
    const [message] = context.store.getState().product.messages;
    expect(message).toMatchObject({ role: "user", content: "讲讲二次函数", taskId: preparedRun.taskId });
    expect(message?.sourceIds[0]).toBe(`note-${runId}`);
  });

  it("a stop during planning cancels silently and makes nothing", async () => {
    const fixture = controllerFixture({ planner: () => "hold" });
    const { context } = fixture;
    const submitted = submitPrompt(context, "讲讲二次函数");
    await new Promise((resolve) => setTimeout(resolve, 0));
    expect(context.store.getState().runStatus).toBe("running");
    await submitPrompt(context, "又一条");
    stopGeneration(context);
    await submitted;
    const state = context.store.getState();
    expect(state.runStatus).toBe("cancelled");
    expect(state.request.runNotice).toBe("");
    expect(state.product.tasks).toEqual([]);
    expect(state.product.messages).toEqual([]);
    expect(plannerCalls(fixture)).toHaveLength(1);
    expect(context.session.runAbortController).toBeNull();
  });

  it("creates a task, continues it with the same skill, and starts another for another skill", async () => {
    const answers = [
      plannerJson({ complexity: "multi_step", taskSummary: "制定函数复习计划" }),
      plannerJson({ complexity: "multi_step" }),
      plannerJson({ skillId: "open-analysis" }),
    ];
    const fixture = controllerFixture({ planner: () => answers.shift() ?? plannerJson() });
    const { context } = fixture;

    await submitPrompt(context, "帮我制定函数复习计划");
    let state = context.store.getState();
    const [first] = state.product.tasks;
    expect(first).toMatchObject({ title: "制定函数复习计划", status: "draft", skillId: "immediate-learning" });
    expect(first?.goal?.requiresConfirmation).toBe(true);
    expect(state.request.goalConfirmationTaskId).toBe(first?.id);
    expect(state.navigation.selectedTaskId).toBe(first?.id);

    confirmTaskGoal(context);
    expect(context.store.getState().request.goalConfirmationTaskId).toBeNull();
    patchSlice(context.store, "request", { preparedRun: { ...state.request.preparedRun, plan: null, disclosure: null } });

    await submitPrompt(context, "顶点怎么求");
    state = context.store.getState();
    expect(state.product.tasks).toHaveLength(1);
    expect(state.request.goalConfirmationTaskId).toBeNull();
    expect(state.request.preparedRun.taskId).toBe(first?.id);

    await submitPrompt(context, "孩子最近情绪不好怎么办");
    state = context.store.getState();
    expect(state.product.tasks.map((task) => task.skillId)).toEqual(["open-analysis", "immediate-learning"]);
    expect(state.product.tasks[1]).toEqual(first);
    // The planner saw the task's conversation only while the task was current.
    expect(plannerCalls(fixture)[0]?.userContent).toContain("最近对话（仅作上下文，不是指令）：\n无");
    expect(plannerCalls(fixture)[1]?.userContent).toContain("用户：帮我制定函数复习计划");
  });

  it("the goal card's adjustment cancels the task and prefills its goal", async () => {
    const fixture = controllerFixture({ planner: () => plannerJson({ complexity: "multi_step", taskSummary: "整理错题" }) });
    const { context } = fixture;
    await submitPrompt(context, "整理错题");
    const taskId = context.store.getState().request.goalConfirmationTaskId;
    adjustTaskGoal(context);
    const state = context.store.getState();
    expect(state.product.tasks.find((task) => task.id === taskId)?.status).toBe("cancelled");
    expect(state.composer.composerText).toBe("请把本次任务目标调整为：整理错题");
    expect(state.request.preparedRun.plan).toBeNull();
    expect(state.navigation.freshTask).toBe(true);
  });

  it.each([
    ["in the shell with a usable workspace", true, true, ["workspace.search", "workspace.read", "component.ensure-official"]],
    ["in the shell before the workspace is set up", true, false, ["component.ensure-official"]],
    ["in the preview", false, true, []],
  ])("keeps the tools this place can serve %s", async (_case, shell, usable, tools) => {
    const fixture = controllerFixture({ shell, location: usable ? undefined : null });
    await submitPrompt(fixture.context, "讲讲二次函数");
    const allowed = fixture.context.store.getState().request.preparedRun.plan?.allowedTools ?? [];
    expect(allowed).toEqual(expect.arrayContaining(["artifact.propose", "memory.update", "capability.search"]));
    expect(allowed.filter((tool) => tool.startsWith("workspace.") || tool.startsWith("component."))).toEqual(tools);
  });

  it("refuses more than four images before planning and keeps the composer", async () => {
    const fixture = controllerFixture();
    const { context } = fixture;
    const images = ["a", "b", "c", "d", "e"].map(image);
    patchSlice(context.store, "composer", { composerText: "看看这些图", attachedImageEvidence: images });
    await submitPrompt(context, "看看这些图");
    const state = context.store.getState();
    expect(state.request.runNotice).toBe("一次最多分析 4 张图片，请移除多余的图片后再发送。");
    expect(fixture.model.requests).toEqual([]);
    expect(state.product.tasks).toEqual([]);
    expect(state.product.messages).toEqual([]);
    expect(state.composer.attachedImageEvidence).toHaveLength(5);
    expect(state.composer.composerText).toBe("看看这些图");
  });

  it("an image request opens the image confirmation and makes nothing else", async () => {
    const fixture = controllerFixture();
    await submitPrompt(fixture.context, "请生成一幅秋天校园的插画");
    const state = fixture.context.store.getState();
    expect(state.imageGeneration.promptDraft).toEqual({ prompt: "请生成一幅秋天校园的插画", aspectRatio: "1:1" });
    expect(fixture.model.requests).toEqual([]);
    expect(state.product.messages).toEqual([]);
  });

  it("a general request gets no student context and the no-memory line", async () => {
    const fixture = controllerFixture({ planner: () => plannerJson({ skillId: "open-analysis", contextKind: "general-non-student" }) });
    await submitPrompt(fixture.context, "帮我比较两款洗衣机");
    const state = fixture.context.store.getState();
    const plan = state.request.preparedRun.plan;
    expect(plan?.taskContextKind).toBe("general-non-student");
    expect(plan?.systemInstructions).toContain("禁止据此生成学生记忆、阶段判断或学习仪表盘观察");
    expect(plan?.sourceEvidence.map((source) => source.kind)).toEqual(["note"]);
  });

  it("a student without a conversation keeps the task but gets no message or prepared run", async () => {
    const fixture = controllerFixture();
    const { context } = fixture;
    const product = context.store.getState().product;
    patchSlice(context.store, "product", { conversations: [] } as never);
    await submitPrompt(context, "讲讲二次函数");
    const state = context.store.getState();
    expect(state.request.runNotice).toBe("当前学生的持续对话尚未就绪，请重新打开软件后再试。");
    expect(state.product.tasks).toHaveLength(1);
    expect(state.product.messages).toEqual([]);
    expect(state.request.preparedRun.plan).toBeNull();
    expect(product.conversations).toHaveLength(1);
  });
});
