// A confirmed picture request: no model run and no plan, one request to the
// image service, the PNG saved into the student's folder and shown in the task.
import type { TaskRecord } from "@quorvellin/contracts";
import { failureTextOr } from "../../infrastructure/failureText";
import { generateImage } from "../../model/imageGeneration";
import type { GenerateImageOptions } from "../../model/imageGeneration";
import { detectImageIntent } from "../../model/imageGenerationIntent";
import { patchSlice, setSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import type { RunPort } from "./mediaFlowPorts";
import { underRunAbortController } from "../runs/runAbort";

export interface ImageGenerationPorts extends RunPort {
  /** The task shown, if any. */
  currentTask(): TaskRecord | undefined;
  /** The workspace id and current student id when that student has a conversation. */
  scope(): { workspaceId: string; studentId: string } | null;
  /** Makes a task the selected one (and the view no longer a fresh task). */
  selectTask(taskId: string): void;
  generate?: typeof generateImage;
  uuid?: () => string;
}

// A task that waits for the family belongs to that exchange: a picture
// asked meanwhile gets a task of its own.
const waitingStatuses = new Set(["awaiting_confirmation", "waiting_for_input"]);

/**
 * The image step of a submission: a request for a generated picture waits
 * for the family's confirmation and goes no further. Answers whether the
 * request was taken.
 */
export function offerImageGeneration(context: ControllerContext, requestText: string): boolean {
  if (detectImageIntent(requestText) !== "generative-image") return false;
  patchSlice(context.store, "imageGeneration", { promptDraft: { prompt: requestText, aspectRatio: "1:1" } });
  return true;
}

export async function runImageGeneration(context: ControllerContext, ports: ImageGenerationPorts): Promise<void> {
  const draft = context.store.getState().imageGeneration.promptDraft;
  const scope = ports.scope();
  if (draft === null || scope === null || !context.backEnd.shell || context.store.getState().runStatus === "running") return;
  const uuid = ports.uuid ?? (() => crypto.randomUUID());
  const runId = `image-${uuid()}`;
  const stamp = () => new Date(context.now()).toISOString();
  let task = ports.currentTask();
  if (task === undefined || waitingStatuses.has(task.status)) {
    const now = stamp();
    const created = {
      id: `task-${uuid()}`,
      workspaceId: scope.workspaceId,
      studentId: scope.studentId,
      title: draft.prompt.slice(0, 160),
      status: "running" as const,
      skillId: "open-analysis",
      createdAt: now,
      updatedAt: now,
    };
    context.dispatch({ type: "taskCreated", task: created });
    ports.selectTask(created.id);
    task = created;
  }
  const taskId = task.id;
  patchSlice(context.store, "imageGeneration", { promptDraft: null });
  setSlice(context.store, "runStatus", "running");
  ports.setRunNotice("");
  ports.startRunActivities(runId, "AI 图片生成", "澄栎图片服务", "正在根据您的描述生成图片，通常需要几十秒。");
  try {
    // "停止生成" stops the wait for the picture like any other run.
    const reply = await underRunAbortController(context, (signal) => {
      const options: GenerateImageOptions = { signal, timeoutMs: 90_000 };
      return (ports.generate ?? generateImage)(draft.prompt, draft.aspectRatio, runId, options);
    });
    // The back end already holds a reply it kept: the picture is not sent back.
    const picture =
      reply.keptReply === undefined ? { dataBase64: reply.image.dataBase64 } : { replyHandle: reply.keptReply };
    const saved = await context.backEnd.commands.saveGeneratedImage({
      workspaceId: scope.workspaceId,
      studentId: scope.studentId,
      runId,
      prompt: draft.prompt,
      ...picture,
      width: reply.image.width,
      height: reply.image.height,
    });
    patchSlice(context.store, "imageGeneration", {
      generatedImage: {
        runId,
        studentId: scope.studentId,
        taskId,
        prompt: draft.prompt,
        dataUrl: `data:${reply.image.mediaType};base64,${reply.image.dataBase64}`,
        relativePath: saved.relativePath,
        width: reply.image.width,
        height: reply.image.height,
      },
    });
    ports.appendExchange(draft.prompt, `图片已经生成，并保存到本地资料库：${saved.relativePath}`, taskId);
    const now = stamp();
    context.dispatch({
      type: "taskExperienceChanged",
      taskId,
      outcomeSummary: `图片已生成并保存到 ${saved.relativePath}`,
      completedAt: now,
      occurredAt: now,
    });
    context.dispatch({ type: "taskStatusChanged", taskId, status: "completed", occurredAt: now });
    setSlice(context.store, "runStatus", "completed");
    ports.finishRunActivities("completed");
  } catch (reason) {
    const text = failureTextOr(reason, "图片暂时没有生成成功");
    ports.appendExchange(draft.prompt, `这次图片没有生成成功：${text}`, taskId);
    context.dispatch({ type: "taskStatusChanged", taskId, status: "failed", occurredAt: stamp() });
    ports.setRunNotice(text);
    setSlice(context.store, "runStatus", "failed");
    ports.finishRunActivities("failed");
  }
}
