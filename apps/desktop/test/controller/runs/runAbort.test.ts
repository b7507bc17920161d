import { describe, expect, it } from "vitest";
import { underRunAbortController, untilAborted } from "../../../src/controller/runs/runAbort";
import { stopGeneration } from "../../../src/controller/requests/submission";
import { controllerTestHook } from "../../../src/controller/testHooks/testHookHandlers";
import { controllerFixture } from "../controllerFixture";

describe("work under the run's abort controller", () => {
  it("a stop ends a download that never answers, and the handle is released", async () => {
    const { context } = controllerFixture();
    const never = new Promise<string>(() => undefined);
    const download = underRunAbortController(context, (signal) => untilAborted(never, signal, "已停止下载"));
    expect(context.session.runAbortController).not.toBeNull();
    stopGeneration(context);
    await expect(download).rejects.toThrow("已停止下载");
    expect(context.session.runAbortController).toBeNull();
  });

  it("an answer before a stop passes through, and so does a failure", async () => {
    const signal = new AbortController().signal;
    await expect(untilAborted(Promise.resolve("文档"), signal, "已停止")).resolves.toBe("文档");
    await expect(untilAborted(Promise.reject("HTTP 404"), signal, "已停止")).rejects.toBe("HTTP 404");
  });
});

describe("the page hook", () => {
  it("copies the controller under its names and calls its handlers by name", async () => {
    const fixture = controllerFixture();
    const hook = controllerTestHook(fixture.context);
    await hook.call!("setComposerText", "你好");
    expect(hook.controller!()).toMatchObject({ composerText: "你好", runStatus: "idle", currentStudent: { id: "student-local" } });
    await expect(hook.call!("nothing")).rejects.toThrow("Unknown controller handler: nothing");
  });
});
