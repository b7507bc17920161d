// The fixed texts and small decisions of checking and completing an answer:
// what the verification activity says, how a repair or review run closes,
// whether completion saves the artifact, what the family sees afterwards, and
// which failure path a failed completion takes.
import type { PermissionMode } from "@quorvellin/harness";

export const verificationDetails = {
  checking: "正在核对输出结构、资料边界和重要结论。",
  repairing: "回答格式不完整，澄栎正在自动整理，不需要您重新输入。",
  repaired: "回答格式已自动整理，正在继续核对内容。",
  reviewing: "重要学习结论正在进行独立复核，必要时会自动修正。",
} as const;

/** The verification detail after an independent review. */
export function reviewDetail(decision: "confirmed" | "corrected", findings: readonly string[]): string {
  const joined = findings.join("；");
  return decision === "corrected" ? `独立复核发现并修正了问题：${joined}` : `独立复核通过：${joined}`;
}

/** The failure a review ends with: a stop, or the review's own text. */
export function reviewFailureText(aborted: boolean, failure: string): string {
  if (aborted) return "本次任务已停止";
  return `重要结果独立复核未完成：${failure === "" ? "请稍后重试" : failure}`;
}

/** How a failed repair or review run is closed in the ledger. */
export function auxiliaryRunFailure(kind: "repair" | "review", aborted: boolean) {
  if (aborted) return { status: "cancelled" as const, errorCode: "cancelled" };
  return { status: "failed" as const, errorCode: kind === "repair" ? "structured_output_repair_failed" : "independent_review_failed" };
}

export const completionFailures = {
  unpresentable: "模型回答无法转换为可读对话内容",
  notSaved: "Validated output could not be saved for confirmation",
  stateUnreadable: "本地完成状态读取失败",
  /** The result is safe but its ledger row stays open until the next start recovers it. */
  persistedNotClosed: "结果已经安全保存；运行状态将在下次启动时自动恢复。",
  voice: "这次语音任务没有完成，文字和资料都已保留。请点击语音对话重新开始。",
} as const;

export interface CompletionSaveInputs {
  /** The result was saved before an interruption and is being completed again. */
  resumedResult: boolean;
  skillId: string;
  memoryChanged: boolean;
  permissionMode: PermissionMode;
}

/** Completion itself saves the artifact only for a fresh, memory-free result in "workspace-full". */
export function completionSavesArtifact({ resumedResult, skillId, memoryChanged, permissionMode }: CompletionSaveInputs): boolean {
  return !resumedResult && skillId !== "scheduled-task" && !memoryChanged && permissionMode === "workspace-full";
}

/** What the family sees once a run completed: an arrangement shows no result and leaves the run idle. */
export function completionOutcome(skillId: string, memoryChanged: boolean) {
  const arrangement = skillId === "scheduled-task";
  return {
    resultReady: !arrangement,
    keepsPlan: !arrangement,
    runStatus: arrangement ? ("idle" as const) : ("completed" as const),
    inspectorOpen: !arrangement && !memoryChanged,
    speaksReply: !arrangement,
  };
}

export interface CompletionFailureState {
  /** The main run's closing `finish_model_run` was sent and returned. */
  finished: boolean;
  resultPersisted: boolean;
  attempt: number;
  memoryChanged: boolean;
}

/**
 * The path of a failed completion: close the run as failed when nothing was
 * closed or persisted; a persisted result whose closing failed is kept and
 * offered nothing more; otherwise the run failed, with a stronger route
 * offered on the first attempt when memory was left untouched.
 */
export function completionFailurePath({ finished, resultPersisted, attempt, memoryChanged }: CompletionFailureState) {
  return {
    closesRun: !finished && !resultPersisted,
    persisted: resultPersisted,
    offersUpgrade: !resultPersisted && attempt < 2 && !memoryChanged,
  };
}

// Failures the same request meets again, however often it is sent: the
// family's stop, a request or account the service refuses, the cost cap.
const settledFailureCodes = new Set(["cancelled", "invalid_request", "unsupported_model", "missing_credential", "cost_limit_exceeded"]);
const refusedRequest = /^http_4\d\d$/u;
const transientRefusals = new Set(["http_408", "http_429"]);

export interface RetryState {
  attempt: number;
  /** The main run was recorded, so a second attempt can reopen its row. */
  started: boolean;
  stopped: boolean;
  memoryChanged: boolean;
  resultPersisted: boolean;
}

/**
 * Whether one more attempt may end otherwise: only the first, recorded and
 * not stopped, with no observation changed and no result saved on the way
 * (a second attempt would repeat them), and not for a failure the same
 * request meets again.
 */
export function retryMayHelp(state: RetryState, failureCode: string): boolean {
  if (state.attempt >= 2 || !state.started || state.stopped || state.memoryChanged || state.resultPersisted) return false;
  if (settledFailureCodes.has(failureCode)) return false;
  return !(refusedRequest.test(failureCode) && !transientRefusals.has(failureCode));
}
