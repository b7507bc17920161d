import { describe, expect, it } from "vitest";
import { submitPrompt } from "../../../src/controller/requests/submission";
import { takeDeferredSubmission } from "../../../src/controller/workspace/students";
import { patchSlice } from "../../../src/store/store";
import { controllerFixture, plannerCalls, usableLocation } from "../controllerFixture";
import type { FixtureOptions } from "../controllerFixture";

const asked = "另一个孩子也想问函数";

async function askedAboutAnotherChild(options: FixtureOptions = {}) {
  const fixture = controllerFixture(options);
  await submitPrompt(fixture.context, asked);
  return fixture;
}

const contents = (fixture: ReturnType<typeof controllerFixture>) =>
  fixture.context.store.getState().product.messages.map((message) => message.content);

describe("another child", () => {
  it("asks, creates the child's folders and space on yes, and carries the request over once", async () => {
    const fixture = await askedAboutAnotherChild({
      commands: { configure_workspace_location: () => ({ ...usableLocation, rootPath: "/home/family/新根" }) },
    });
    const { context } = fixture;
    expect(contents(fixture)).toEqual([asked, "这是另一个孩子吗？"]);
    expect(plannerCalls(fixture)).toEqual([]);

    await submitPrompt(context, "是的！");
    let state = context.store.getState();
    const added = state.product.workspace.students[1];
    expect(added?.displayName).toBe("第2个孩子");
    expect(fixture.calls.find((call) => call.name === "configure_workspace_location")?.args).toEqual({
      request: {
        rootPath: usableLocation.rootPath,
        students: [
          { id: "student-local", displayName: "孩子1" },
          { id: added?.id, displayName: "第2个孩子" },
        ],
      },
    });
    expect(state.workspace.location?.rootPath).toBe("/home/family/新根");
    expect(state.product.workspace.currentStudentId).toBe(added?.id);
    expect(state.product.conversations.find((c) => c.studentId === added?.id)?.title).toBe("第2个孩子的持续对话");
    expect(contents(fixture).slice(2)).toEqual([
      "是的！",
      "明白。我已经为“第2个孩子”建立独立的任务与资料空间，刚才的话题会接着处理。",
    ]);
    expect(state.request.anotherChildCandidate).toBeNull();

    const deferred = takeDeferredSubmission(context);
    expect(deferred).toEqual({ studentId: added?.id, prompt: asked });
    expect(takeDeferredSubmission(context)).toBeUndefined();
    // Held at the consent first: the replay after it is still not asked about.
    patchSlice(context.store, "preferences", { cloudConsentAccepted: false });
    await submitPrompt(context, deferred!.prompt);
    expect(context.store.getState().request.consentDialogOpen).toBe(true);
    patchSlice(context.store, "preferences", { cloudConsentAccepted: true });
    await submitPrompt(context, deferred!.prompt);
    state = context.store.getState();
    expect(plannerCalls(fixture)).toHaveLength(1);
    const replayed = state.product.messages.at(-1);
    expect(replayed).toMatchObject({ content: asked, studentId: added?.id });
    expect(state.product.messages.filter((message) => message.content === "这是另一个孩子吗？")).toHaveLength(1);
    expect(context.session.replayedPrompt).toBe("");
  });

  it.each([
    ["a failure of the command gets the fixed text", () => Promise.reject("磁盘已满"), "第二个学生空间暂时无法建立"],
    ["a failure of the page names its message", () => { throw new Error("路径无效"); }, "第二个学生空间暂时无法建立：路径无效"],
  ])("%s and the question stays open", async (_case, configure, notice) => {
    const fixture = await askedAboutAnotherChild({ commands: { configure_workspace_location: configure } });
    await submitPrompt(fixture.context, "对");
    const state = fixture.context.store.getState();
    expect(state.request.runNotice).toBe(notice);
    expect(state.product.workspace.students).toHaveLength(1);
    expect(state.request.anotherChildCandidate?.originalPrompt).toBe(asked);
    expect(contents(fixture)).toHaveLength(2);
  });

  it("names the child and its grade from a request that gives them after 老二", async () => {
    const fixture = controllerFixture({ location: null });
    await submitPrompt(fixture.context, "我家老二叫小雨，高三，数学很差");
    expect(contents(fixture)).toEqual(["我家老二叫小雨，高三，数学很差", "这是另一个孩子吗？"]);
    await submitPrompt(fixture.context, "对");
    expect(fixture.context.store.getState().product.workspace.students[1]).toMatchObject({ displayName: "小雨", grade: "高三" });
  });

  it.each([
    ["without a set-up workspace", { location: null }],
    ["in the preview", { shell: false }],
  ])("adds the child without folders %s", async (_case, options) => {
    const fixture = await askedAboutAnotherChild(options);
    await submitPrompt(fixture.context, "对");
    expect(fixture.calls.some((call) => call.name === "configure_workspace_location")).toBe(false);
    expect(fixture.context.store.getState().product.workspace.students).toHaveLength(2);
  });

  it("a no keeps the current child; an unrelated answer is a new request", async () => {
    const fixture = await askedAboutAnotherChild();
    await submitPrompt(fixture.context, "不是另一个");
    expect(contents(fixture).slice(2)).toEqual(["不是另一个", "明白，继续关联到“孩子1”的任务与资料。"]);
    expect(fixture.context.store.getState().request.anotherChildCandidate).toBeNull();

    await submitPrompt(fixture.context, asked);
    await submitPrompt(fixture.context, "是啊");
    expect(fixture.context.store.getState().request.anotherChildCandidate).toBeNull();
    expect(plannerCalls(fixture)[0]?.userContent).toContain("当前问题：是啊");
    expect(fixture.context.store.getState().product.workspace.students).toHaveLength(1);
  });
});
