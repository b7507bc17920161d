import type { TaskRecord } from "@quorvellin/contracts";
import { describe, expect, it, vi } from "vitest";
import { offerImageGeneration, runImageGeneration } from "../../../src/controller/media/imageGeneration";
import type { ImageGenerationPorts } from "../../../src/controller/media/imageGeneration";
import type { ImageGenerationResponse } from "@quorvellin/contracts";
import { setSlice } from "../../../src/store/store";
import { stopGeneration } from "../../../src/controller/requests/submission";
import { fakeContext } from "../fakeContext";
import type { FakeContext } from "../fakeContext";

const scope = { workspaceId: "workspace-local", studentId: "student-local" };
const reply: ImageGenerationResponse = {
  version: "1",
  image: { mediaType: "image/png", dataBase64: "iVBORw0KGgo".padEnd(64, "A"), width: 1024, height: 768 },
  usage: { imageCount: 1 },
};

function ports(context: FakeContext, generate: ImageGenerationPorts["generate"], current?: TaskRecord) {
  let ids = 0;
  const port = {
    currentTask: () => current ?? context.store.getState().product.tasks.find((t) => t.id === selected),
    scope: () => scope,
    selectTask: vi.fn((id: string) => void (selected = id)),
    generate,
    uuid: () => `uuid-${(ids += 1)}`,
    appendExchange: vi.fn(),
    startRunActivities: vi.fn(),
    finishRunActivities: vi.fn(),
    setRunNotice: vi.fn(),
  } satisfies ImageGenerationPorts;
  let selected: string | undefined;
  return port;
}

function existingTask(context: FakeContext, status: TaskRecord["status"]): TaskRecord {
  const task: TaskRecord = {
    id: "task-existing",
    ...scope,
    title: "复习计划",
    status,
    skillId: "immediate-learning",
    createdAt: "2026-07-14T07:00:00.000Z",
    updatedAt: "2026-07-14T07:00:00.000Z",
  };
  context.dispatch({ type: "taskCreated", task });
  return task;
}

const description = "画一张秋天校园的海报，".repeat(20);

describe("runImageGeneration", () => {
  it("waits for confirmation first: a picture request only sets the draft", () => {
    const context = fakeContext({});
    expect(offerImageGeneration(context, "帮我画一张函数图像的图片")).toBe(false);
    expect(offerImageGeneration(context, description)).toBe(true);
    expect(context.store.getState().imageGeneration.promptDraft).toEqual({ prompt: description, aspectRatio: "1:1" });
  });

  it("without a task creates one, saves the picture and completes the task", async () => {
    const saveGeneratedImage = vi.fn(async () => ({ saved: true, relativePath: "images/image-uuid-1.png", absolutePath: "/w/images/image-uuid-1.png" }));
    const context = fakeContext({ saveGeneratedImage });
    const generate = vi.fn(async () => reply);
    const port = ports(context, generate);
    offerImageGeneration(context, description);
    await runImageGeneration(context, port);
    const task = context.store.getState().product.tasks[0]!;
    expect(task).toMatchObject({ id: "task-uuid-2", title: description.slice(0, 160), skillId: "open-analysis", status: "completed", outcomeSummary: "图片已生成并保存到 images/image-uuid-1.png" });
    expect(generate).toHaveBeenCalledWith(description, "1:1", "image-uuid-1", expect.objectContaining({ timeoutMs: 90_000 }));
    expect(saveGeneratedImage).toHaveBeenCalledWith({ ...scope, runId: "image-uuid-1", prompt: description, dataBase64: reply.image.dataBase64, width: 1024, height: 768 });
    expect(context.store.getState().imageGeneration).toMatchObject({
      promptDraft: null,
      generatedImage: { runId: "image-uuid-1", taskId: "task-uuid-2", dataUrl: `data:image/png;base64,${reply.image.dataBase64}`, relativePath: "images/image-uuid-1.png" },
    });
    expect(port.appendExchange).toHaveBeenCalledWith(description, "图片已经生成，并保存到本地资料库：images/image-uuid-1.png", "task-uuid-2");
    expect(context.store.getState().runStatus).toBe("completed");
    expect(port.startRunActivities).toHaveBeenCalledWith("image-uuid-1", "AI 图片生成", "澄栎图片服务", "正在根据您的描述生成图片，通常需要几十秒。");
    expect(port.finishRunActivities).toHaveBeenCalledWith("completed");
    expect(context.session.runAbortController).toBeNull();
  });

  it("saves a reply the shell kept by its handle, without sending the picture back", async () => {
    const saveGeneratedImage = vi.fn(async () => ({ saved: true, relativePath: "images/k.png", absolutePath: "/w/images/k.png" }));
    const context = fakeContext({ saveGeneratedImage });
    offerImageGeneration(context, description);
    await runImageGeneration(context, ports(context, async () => ({ ...reply, keptReply: "handle-1" })));
    expect(saveGeneratedImage).toHaveBeenCalledWith({ ...scope, runId: "image-uuid-1", prompt: description, replyHandle: "handle-1", width: 1024, height: 768 });
    expect(context.store.getState().imageGeneration.generatedImage?.dataUrl).toBe(`data:image/png;base64,${reply.image.dataBase64}`);
  });

  it("a stop fails the current task with the stop text and keeps the description", async () => {
    const context = fakeContext({});
    const task = existingTask(context, "running");
    const generate = vi.fn(
      (_d: string, _r: string | undefined, _id: string | undefined, options?: { signal?: AbortSignal }) =>
        new Promise<ImageGenerationResponse>((_resolve, reject) =>
          options?.signal?.addEventListener("abort", () => reject(new Error("图片生成已停止，本次描述仍然保留"))),
        ),
    );
    const port = ports(context, generate as ImageGenerationPorts["generate"], task);
    offerImageGeneration(context, description);
    const running = runImageGeneration(context, port);
    stopGeneration(context);
    await running;
    expect(port.appendExchange).toHaveBeenCalledWith(description, "这次图片没有生成成功：图片生成已停止，本次描述仍然保留", "task-existing");
    expect(context.store.getState().product.tasks.find((t) => t.id === "task-existing")!.status).toBe("failed");
    expect(port.setRunNotice).toHaveBeenLastCalledWith("图片生成已停止，本次描述仍然保留");
    expect(context.store.getState().runStatus).toBe("failed");
  });

  it.each<TaskRecord["status"]>(["awaiting_confirmation", "waiting_for_input"])(
    "gives the picture a task of its own when the current one is %s",
    async (status) => {
      const context = fakeContext({ saveGeneratedImage: async () => ({ saved: true, relativePath: "images/x.png", absolutePath: "/x" }) });
      const task = existingTask(context, status);
      offerImageGeneration(context, description);
      await runImageGeneration(context, ports(context, async () => reply, task));
      const tasks = context.store.getState().product.tasks;
      expect(tasks.find((t) => t.id === "task-existing")!.status).toBe(status);
      expect(tasks).toHaveLength(2);
    },
  );

  it("does nothing while a run is running, without a draft or outside the shell", async () => {
    const generate = vi.fn(async () => reply);
    const running = fakeContext({});
    offerImageGeneration(running, description);
    setSlice(running.store, "runStatus", "running");
    await runImageGeneration(running, ports(running, generate));
    const preview = fakeContext({}, { shell: false });
    offerImageGeneration(preview, description);
    await runImageGeneration(preview, ports(preview, generate));
    const empty = fakeContext({});
    await runImageGeneration(empty, ports(empty, generate));
    expect(generate).not.toHaveBeenCalled();
  });
});
