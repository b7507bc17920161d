import { describe, expect, it } from "vitest";
import { createUpdateReminder, parseUpdateReminder, shouldRemindUpdate } from "../../../src/rules/updates/applicationUpdateReminder";
import { updateWaitReason } from "../../../src/rules/updates/applicationUpdatePolicy";
import type { UpdateBusyFlags } from "../../../src/rules/updates/applicationUpdatePolicy";

const idle: UpdateBusyFlags = {
  modelRunning: false,
  queuedSupplements: false,
  persistenceBusy: false,
  mutationBusy: false,
  evidenceImportBusy: false,
  workspaceSetupBusy: false,
  voiceBusy: false,
  phoneUploadBusy: false,
  supportComponentBusy: false,
  exportBusy: false,
  draftPresent: false,
  evidenceAttached: false,
};

describe("updateWaitReason", () => {
  it.each<[Array<keyof UpdateBusyFlags>, string | null]>([
    [[], null],
    [["modelRunning", "draftPresent"], "当前任务完成后可以更新"],
    [["queuedSupplements"], "当前任务完成后可以更新"],
    [["mutationBusy", "voiceBusy"], "本地资料保存完成后可以更新"],
    [["workspaceSetupBusy", "phoneUploadBusy"], "当前资料操作完成后可以更新"],
    [["voiceBusy", "exportBusy"], "语音输入完成后可以更新"],
    [["phoneUploadBusy", "evidenceAttached"], "手机上传结束后可以更新"],
    [["supportComponentBusy"], "能力准备完成后可以更新"],
    [["exportBusy", "draftPresent"], "成果保存完成后可以更新"],
    [["evidenceAttached"], "发送或清空当前草稿后可以更新"],
  ])("%j waits with %s", (busy, text) => {
    expect(updateWaitReason({ ...idle, ...Object.fromEntries(busy.map((flag) => [flag, true])) })).toBe(text);
  });
});

describe("the update snooze", () => {
  it.each<[string | null, ReturnType<typeof parseUpdateReminder>]>([
    [null, null],
    ["not json", null],
    ['{"version":"  ","remindAfter":1}', null],
    ['{"version":2,"remindAfter":1}', null],
    ['{"version":"0.2.0","remindAfter":"1"}', null],
    ['{"version":"0.2.0","remindAfter":1e400}', null],
    ['{"version":"0.2.0","remindAfter":1700000000000,"x":1}', { version: "0.2.0", remindAfter: 1_700_000_000_000 }],
  ])("reads %j as %j", (stored, record) => {
    expect(parseUpdateReminder(stored)).toEqual(record);
  });

  it("postpones one version for 720 minutes; another version shows at once", () => {
    const snoozedAt = 1_000_000;
    const reminder = createUpdateReminder("0.2.0", snoozedAt);
    expect(reminder).toEqual({ version: "0.2.0", remindAfter: snoozedAt + 43_200_000 });
    const due = (version: string, now: number) => shouldRemindUpdate({ available: true, version, reminder, now });
    expect(due("0.2.1", snoozedAt + 1)).toBe(true);
    expect(due("0.2.0", snoozedAt + 43_199_999)).toBe(false);
    expect(due("0.2.0", snoozedAt + 43_200_000)).toBe(true);
    expect(shouldRemindUpdate({ available: false, version: "0.2.1", reminder: null, now: 0 })).toBe(false);
    expect(shouldRemindUpdate({ available: true, version: "", reminder: null, now: 0 })).toBe(false);
  });
});
