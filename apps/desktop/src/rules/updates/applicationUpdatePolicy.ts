// Whether an update (which ends the application) may start now, and if not,
// what it waits for: the first busy condition in this order names it.

export interface UpdateBusyFlags {
  modelRunning: boolean;
  queuedSupplements: boolean;
  persistenceBusy: boolean;
  mutationBusy: boolean;
  evidenceImportBusy: boolean;
  workspaceSetupBusy: boolean;
  voiceBusy: boolean;
  phoneUploadBusy: boolean;
  supportComponentBusy: boolean;
  exportBusy: boolean;
  draftPresent: boolean;
  evidenceAttached: boolean;
}

const rules: ReadonlyArray<[(flags: UpdateBusyFlags) => boolean, string]> = [
  [(f) => f.modelRunning || f.queuedSupplements, "当前任务完成后可以更新"],
  [(f) => f.persistenceBusy || f.mutationBusy, "本地资料保存完成后可以更新"],
  [(f) => f.evidenceImportBusy || f.workspaceSetupBusy, "当前资料操作完成后可以更新"],
  [(f) => f.voiceBusy, "语音输入完成后可以更新"],
  [(f) => f.phoneUploadBusy, "手机上传结束后可以更新"],
  [(f) => f.supportComponentBusy, "能力准备完成后可以更新"],
  [(f) => f.exportBusy, "成果保存完成后可以更新"],
  [(f) => f.draftPresent || f.evidenceAttached, "发送或清空当前草稿后可以更新"],
];

export function updateWaitReason(flags: UpdateBusyFlags): string | null {
  return rules.find(([holds]) => holds(flags))?.[1] ?? null;
}
