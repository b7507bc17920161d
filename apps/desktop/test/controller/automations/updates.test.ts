import { describe, expect, it, vi } from "vitest";
import {
  checkForUpdate,
  installUpdate,
  readUpdateReminder,
  runUpdateCheck,
  snoozeUpdate,
  updateBusyFlags,
  updateNoticeVisible,
} from "../../../src/controller/automations/updates";
import { updateWaitReason } from "../../../src/rules/updates/applicationUpdatePolicy";
import type { ApplicationUpdateStatus } from "../../../src/infrastructure/nativeCommandTypes";
import { advanceClock, fakeContext } from "../fakeContext";

const offered = (version = "0.2.0"): ApplicationUpdateStatus => ({
  configured: true,
  available: true,
  currentVersion: "0.1.48",
  version,
  notes: "",
  rolloutEligible: true,
  rolloutPercentage: 100,
});

describe("checking for an update", () => {
  it("keeps the answer and makes one call for two checks started together", async () => {
    const checkApplicationUpdate = vi.fn(async () => offered());
    const context = fakeContext({ checkApplicationUpdate });
    await Promise.all([checkForUpdate(context, { silent: true }), checkForUpdate(context)]);
    expect(checkApplicationUpdate).toHaveBeenCalledTimes(1);
    expect(context.store.getState().updates).toMatchObject({ status: offered(), actionStatus: "idle" });
    expect(context.media.lastUpdateCheckAt).toBe(context.now());
  });

  it("shows a manual failure and hides a background one", async () => {
    const context = fakeContext({ checkApplicationUpdate: () => Promise.reject("") });
    await checkForUpdate(context);
    expect(context.store.getState().updates).toMatchObject({ actionStatus: "failed", error: "更新检查失败" });
    await checkForUpdate(context, { silent: true });
    expect(context.store.getState().updates).toMatchObject({ actionStatus: "idle", error: "" });
    expect(context.media.updateOperation).toBe("idle");
  });

  it("checks in the background only online, and unforced ones only 6 hours after a success", async () => {
    const checkApplicationUpdate = vi.fn(async () => offered());
    const context = fakeContext({ checkApplicationUpdate });
    expect(runUpdateCheck(context, true, false)).toBeUndefined();
    await runUpdateCheck(context, true, true);
    expect(runUpdateCheck(context, false, true)).toBeUndefined();
    advanceClock(context, 21_600_000);
    await runUpdateCheck(context, false, true);
    expect(checkApplicationUpdate).toHaveBeenCalledTimes(2);
  });

  it("does nothing outside the shell", async () => {
    const checkApplicationUpdate = vi.fn(async () => offered());
    await checkForUpdate(fakeContext({ checkApplicationUpdate }, { shell: false }));
    expect(checkApplicationUpdate).not.toHaveBeenCalled();
  });
});

describe("installing and postponing", () => {
  it("installs only when available, idle and nothing waits", async () => {
    const installApplicationUpdate = vi.fn(async () => false);
    const context = fakeContext({ checkApplicationUpdate: async () => offered(), installApplicationUpdate });
    await installUpdate(context, null);
    expect(installApplicationUpdate).not.toHaveBeenCalled();
    await checkForUpdate(context);
    await installUpdate(context, "当前任务完成后可以更新");
    expect(installApplicationUpdate).not.toHaveBeenCalled();
    expect(updateNoticeVisible(context)).toBe(true);
    await installUpdate(context, null);
    expect(installApplicationUpdate).toHaveBeenCalledTimes(1);
    // Nothing installed: the notice goes without an error.
    expect(context.store.getState().updates).toMatchObject({ status: { available: false }, actionStatus: "idle", error: "" });
    expect(updateNoticeVisible(context)).toBe(false);
  });

  it("shows a failed installation and keeps the status for another try", async () => {
    const context = fakeContext({ checkApplicationUpdate: async () => offered(), installApplicationUpdate: () => Promise.reject("签名无效") });
    await checkForUpdate(context);
    await installUpdate(context, null);
    expect(context.store.getState().updates).toMatchObject({ actionStatus: "failed", error: "更新安装失败", status: { available: true } });
  });

  it("postpones the offered version for 12 hours and stores it; a newer version shows at once", async () => {
    let answer = offered("0.2.0");
    const context = fakeContext({ checkApplicationUpdate: async () => answer });
    await checkForUpdate(context);
    snoozeUpdate(context);
    expect(updateNoticeVisible(context)).toBe(false);
    expect(readUpdateReminder(context)).toEqual({ version: "0.2.0", remindAfter: context.now() + 43_200_000 });
    advanceClock(context, 43_200_000);
    expect(updateNoticeVisible(context)).toBe(true);
    advanceClock(context, -1);
    answer = offered("0.2.1");
    await checkForUpdate(context);
    expect(updateNoticeVisible(context)).toBe(true);
  });
});

describe("the failure text of a manual check and of an installation", () => {
  // The bridge rejects with the back end's plain text; the page's own checks throw an Error.
  const cases: Array<[string, unknown, string, string]> = [
    ["a back-end failure", "signed update endpoint is invalid", "更新检查失败", "更新安装失败"],
    ["a back-end failure in Chinese", "更新包签名无效", "更新检查失败", "更新安装失败"],
    ["a network failure of the bridge", new TypeError("Failed to fetch"), "更新检查失败", "更新安装失败"],
    ["a failure without text", "", "更新检查失败", "更新安装失败"],
    ["the page's own check", new Error("更新信息不完整"), "更新信息不完整", "更新信息不完整"],
  ];
  it.each(cases)("%s", async (_case, reason, checkText, installText) => {
    const failing = fakeContext({ checkApplicationUpdate: () => Promise.reject(reason) });
    await checkForUpdate(failing);
    expect(failing.store.getState().updates).toMatchObject({ actionStatus: "failed", error: checkText });

    const context = fakeContext({ checkApplicationUpdate: async () => offered(), installApplicationUpdate: () => Promise.reject(reason) });
    await checkForUpdate(context);
    await installUpdate(context, null);
    expect(context.store.getState().updates).toMatchObject({ actionStatus: "failed", error: installText });
  });
});

describe("what an installation waits for, read from the controller's state", () => {
  type State = ReturnType<ReturnType<typeof fakeContext>["store"]["getState"]>;
  const cases: Array<[string, (state: State) => State, string | null]> = [
    ["nothing", (s) => s, null],
    ["a draft and a running run", (s) => ({ ...s, runStatus: "running", composer: { ...s.composer, composerText: "草稿" } }), "当前任务完成后可以更新"],
    ["a follow-up in flight", (s) => ({ ...s, composer: { ...s.composer, supplementInFlight: true } }), "当前任务完成后可以更新"],
    ["a result being saved", (s) => ({ ...s, result: { ...s.result, resultSaveStatus: "saving" } }), "本地资料保存完成后可以更新"],
    ["a lesson page being saved", (s) => ({ ...s, result: { ...s.result, lessonExportStatus: "saving" } }), "成果保存完成后可以更新"],
    ["a recording", (s) => ({ ...s, voice: { ...s.voice, inputStatus: "recording" } }), "语音输入完成后可以更新"],
    ["an attachment only", (s) => ({ ...s, composer: { ...s.composer, attachedImageEvidence: [{} as never] } }), "发送或清空当前草稿后可以更新"],
    ["a blank draft", (s) => ({ ...s, composer: { ...s.composer, composerText: "  \n" } }), null],
  ];
  it.each(cases)("%s", (_case, change, reason) => {
    expect(updateWaitReason(updateBusyFlags(change(fakeContext({}).store.getState())))).toBe(reason);
  });
});
