// Working off the remote command queue: one command at a time is checked
// against the binding, its media turned into request text or evidence, and
// submitted like a typed request; the result, the failure or the approval
// question goes back to the chat, and a code from the chat answers the
// approval. Submitting, the run and the approvals belong to the rest of the
// controller and come in as services.
import { base64OfBytes, bytesOfBase64 } from "../../infrastructure/base64Bytes";
import { pageFailureTextOr } from "../../rules/results/pageFailureText";
import type { ImportedLocalEvidence, ImportRemoteEvidenceRequest } from "../../infrastructure/nativeCommandTypes";
import {
  createWeixinConfirmChallenge,
  isAuthorizedWeixinCommand,
  sendWeixinMessage,
  weixinSkillCommandApproval,
  weixinVoicePrompt,
} from "../../rules/weixin/weixinRemoteControl";
import type { WeixinApprovalRequest, WeixinRemoteCommand } from "../../rules/weixin/weixinRemoteControl";
import { decodeWeixinVoice, downloadWeixinMedia } from "../../rules/weixin/weixinRemoteMedia";
import {
  weixinApprovalMessage,
  weixinCommandFailureReply,
  weixinCompletedReply,
  weixinConsentMissingText,
  weixinDecisionReply,
  weixinNoRunReply,
  weixinStoppedReply,
} from "../../rules/weixin/weixinRemoteReply";
import type { WeixinResultPresentation } from "../../rules/weixin/weixinRemoteReply";
import { patchWeixin, watchWeixin, weixinCurrentApproval, weixinPendingApproval } from "./weixinContext";
import type { WeixinContext } from "./weixinContext";

export interface WeixinTextEvidence {
  evidence: ImportedLocalEvidence["evidence"];
  text: string;
  sha256: string;
  byteLength: number;
  importedAt: string;
}

export interface WeixinImageEvidence {
  evidence: ImportedLocalEvidence["evidence"];
  mediaType: string;
  dataBase64: string;
  sha256: string;
  byteLength: number;
  importedAt: string;
}

export type WeixinRunStatus = "idle" | "waiting" | "running" | "completed" | "failed" | "cancelled";

/** The run the queue runner and the result reply watch. */
export interface WeixinRunView {
  runStatus: WeixinRunStatus;
  /** Id of the run on screen; a command's replies concern only the run it prepared. */
  runId: string | null;
  /** Id of the run whose approval is pending (in any scope), or null. */
  approvalRunId: string | null;
  answerText: string;
  runNotice: string;
  resultPresentation: WeixinResultPresentation | null;
  /** The prepared run waits on a disclosure or a plan. */
  preparedRunWaiting: boolean;
  supplementInFlight: boolean;
  /** A request of any source is being submitted. */
  submissionUnderWay: boolean;
}

export interface WeixinSubmission {
  /** The run the submission started, or null when it started none (a skill command, a question back). */
  runId: string | null;
  /** The assistant text the submission added to the conversation, if any. */
  assistantText: string;
}

export interface WeixinCommandServices {
  run(): WeixinRunView;
  cloudConsent(): boolean;
  /** Sets run status, notice, answer and primary view as a command starts or fails. */
  setRun(patch: Partial<Pick<WeixinRunView, "runStatus" | "runNotice" | "answerText">> & { primaryView?: "task" }): void;
  submitPrompt(
    text: string,
    attachments: { textEvidence: WeixinTextEvidence[]; imageEvidence: WeixinImageEvidence[] },
    options: { autoConfirmTaskGoal: true },
  ): Promise<WeixinSubmission>;
  approvePendingAction(): Promise<boolean>;
  declinePendingAction(): Promise<boolean>;
  importRemoteEvidence(request: ImportRemoteEvidenceRequest): Promise<ImportedLocalEvidence>;
  transcribeAudio(wav: Blob, durationMs: number): Promise<{ text: string }>;
  transcribeAudioSegments(audio: Blob): Promise<{ text: string; failedSegments: number[] }>;
}

const modelImageTypes = new Set(["image/jpeg", "image/png", "image/webp", "image/gif"]);
const fileTextLimit = 60000;


// An emergency stop, a disconnect or a change of student clears the active
// command while it may still be waiting on a download or a transcription:
// what arrives afterwards belongs to nobody and must go nowhere.
class WeixinCommandCleared extends Error {}

function ensureStillActive(context: WeixinContext, command: WeixinRemoteCommand): void {
  if (context.store.getState().activeWeixinCommand !== command) throw new WeixinCommandCleared();
}

interface MediaOutcome {
  text: string;
  textEvidence: WeixinTextEvidence[];
  imageEvidence: WeixinImageEvidence[];
}

/** The media stage: download, then transcription or import; any failure ends the command. */
export async function runWeixinMediaStage(
  context: WeixinContext,
  commands: WeixinCommandServices,
  command: WeixinRemoteCommand,
): Promise<MediaOutcome> {
  const attachment = command.attachment;
  const none: MediaOutcome = { text: command.text, textEvidence: [], imageEvidence: [] };
  if (attachment === undefined) return none;
  patchWeixin(context, { weixinMediaStatus: "downloading" });
  const media = await downloadWeixinMedia(context.services.fetch, attachment);
  ensureStillActive(context, command);
  if (media.kind === "voice") {
    patchWeixin(context, { weixinMediaStatus: "transcribing" });
    const voice = await decodeWeixinVoice(media.bytes);
    const { text } = await commands.transcribeAudio(voice.wav, voice.durationMs);
    ensureStillActive(context, command);
    return { ...none, text: command.text === weixinVoicePrompt ? text : `${command.text}\n\n微信语音内容：${text}` };
  }
  const scope = context.services.host().scope;
  if (scope === null) throw new Error("微信长期信任状态已失效，请重新连接后再试");
  patchWeixin(context, { weixinMediaStatus: "importing" });
  const imported = await commands.importRemoteEvidence({
    ...scope,
    importedAt: new Date(context.services.now()).toISOString(),
    displayName: media.fileName,
    dataBase64: base64OfBytes(media.bytes),
  });
  ensureStillActive(context, command);
  const record = {
    evidence: imported.evidence,
    sha256: imported.sha256,
    byteLength: imported.byteLength,
    importedAt: imported.importedAt,
  };
  if (media.kind === "image") {
    if (!imported.dataBase64 || !modelImageTypes.has(imported.mediaType)) {
      throw new Error("微信图片已保存，但图片格式暂时无法交给模型识别");
    }
    return { ...none, imageEvidence: [{ ...record, mediaType: imported.mediaType, dataBase64: imported.dataBase64 }] };
  }
  if (imported.mediaType.startsWith("audio/") && imported.dataBase64) {
    patchWeixin(context, { weixinMediaStatus: "transcribing" });
    const audio = new Blob([bytesOfBase64(imported.dataBase64)], { type: imported.mediaType });
    const { text, failedSegments } = await commands.transcribeAudioSegments(audio);
    ensureStillActive(context, command);
    if (!text.trim()) {
      throw new Error("音频原件已经安全保存，但本次所有片段都未能转写；请稍后在电脑端重试未完成片段");
    }
    const note = failedSegments.length > 0 ? `\n\n[第 ${failedSegments.join("、")} 段暂未转写，原始音频已经保留，可稍后重试]` : "";
    const body = `微信音频文件“${imported.evidence.displayName}”分段转写：\n${text}${note}`;
    return { ...none, textEvidence: [{ ...record, text: body }] };
  }
  const extracted = imported.extractedText?.trim() ?? "";
  if (!extracted) {
    throw new Error(
      `文件已安全保存到“${imported.storedRelativePath}”，但没有提取到可读文字；请换成未加密的 PDF、Word、PPT、Excel 或文字文件后再试。`,
    );
  }
  const text =
    extracted.length > fileTextLimit
      ? `${extracted.slice(0, fileTextLimit)}\n\n[文件较长，本次先读取前 ${fileTextLimit} 个字符]`
      : extracted;
  return { ...none, textEvidence: [{ ...record, text }] };
}

/** Tracks which run each command prepared, so replies never go to a run started at the computer. */
const commandRuns = new WeakMap<WeixinRemoteCommand, string>();

async function sendToCommand(context: WeixinContext, command: WeixinRemoteCommand, text: string): Promise<void> {
  const binding = context.store.getState().weixinBinding;
  const token = context.refs.weixinToken;
  if (binding === null || !token) throw new Error("微信长期信任状态已失效，请重新连接后再试");
  await sendWeixinMessage(context.services.fetch, binding, token, command.contextToken, text);
}

function endCommand(context: WeixinContext): void {
  patchWeixin(context, { activeWeixinCommand: null, weixinChallenge: null, weixinDecision: null });
  context.refs.weixinApprovalSentId = "";
  context.refs.weixinSkillApproval = null;
}

/** Submits a command's request; a submission that starts no run ends the command with one reply. */
async function submitWeixinRequest(
  context: WeixinContext,
  commands: WeixinCommandServices,
  command: WeixinRemoteCommand,
  media: MediaOutcome,
): Promise<void> {
  const submission = await commands.submitPrompt(
    media.text,
    { textEvidence: media.textEvidence, imageEvidence: media.imageEvidence },
    { autoConfirmTaskGoal: true },
  );
  if (submission.runId !== null) {
    commandRuns.set(command, submission.runId);
    // The run may have moved on while the submission settled: look at it now, not at its next change.
    await weixinResultReply(context, commands);
    return;
  }
  endCommand(context);
  await sendToCommand(context, command, weixinNoRunReply(submission.assistantText)).catch(() => undefined);
}

/** Ends a command that failed before or while submitting, with its one failure reply. */
async function failCommand(
  context: WeixinContext,
  commands: WeixinCommandServices,
  command: WeixinRemoteCommand,
  reason: unknown,
): Promise<void> {
  const failure = pageFailureTextOr(reason, "微信资料暂时无法处理");
  // The command ends before the run shows the failure, so the result reply
  // sends nothing of its own: the owner gets this one reply.
  endCommand(context);
  commands.setRun({ runNotice: failure, runStatus: "failed" });
  await sendToCommand(context, command, weixinCommandFailureReply(failure)).catch(() => undefined);
}

/**
 * A skill command fetches or enables instructions: it waits behind a code
 * challenge, and nothing happens before the code comes back. True when the
 * text is one.
 */
async function holdSkillCommand(context: WeixinContext, command: WeixinRemoteCommand, text: string): Promise<boolean> {
  const scope = context.services.host().scope;
  if (scope === null) return false;
  const now = new Date(context.services.now());
  const request = weixinSkillCommandApproval(text, scope, `weixin-skill-${crypto.randomUUID()}`, now);
  if (request === null) return false;
  context.refs.weixinSkillApproval = { request, command, text };
  await announceApproval(context, command, request);
  return true;
}

/** Handles one command; it never fails outward. */
export async function runWeixinCommand(
  context: WeixinContext,
  commands: WeixinCommandServices,
  command: WeixinRemoteCommand,
): Promise<void> {
  const { services } = context;
  try {
    const binding = context.store.getState().weixinBinding;
    const scope = services.host().scope;
    if (binding === null || scope === null || !isAuthorizedWeixinCommand(binding, command, scope)) {
      throw new Error("微信长期信任状态已失效，请重新连接后再试");
    }
    if (!commands.cloudConsent()) throw new Error(weixinConsentMissingText);
    // The text is tested before anything is downloaded, and a voice message's transcript once more.
    if (await holdSkillCommand(context, command, command.text)) return;
    const media = await runWeixinMediaStage(context, commands, command);
    if (media.text !== command.text && (await holdSkillCommand(context, command, media.text))) return;
    await submitWeixinRequest(context, commands, command, media);
  } catch (reason) {
    if (reason instanceof WeixinCommandCleared || context.store.getState().activeWeixinCommand !== command) return;
    await failCommand(context, commands, command, reason);
  } finally {
    patchWeixin(context, { weixinMediaStatus: "idle" });
  }
}

/** Takes the next queued command when the binding is active and nothing else runs or waits. */
export function weixinQueueRunner(context: WeixinContext, commands: WeixinCommandServices): void {
  const state = context.store.getState();
  const run = commands.run();
  if (
    state.weixinBinding?.state !== "active" ||
    state.activeWeixinCommand !== null ||
    state.weixinCommandQueue.length === 0 ||
    run.runStatus === "running" ||
    run.preparedRunWaiting ||
    weixinCurrentApproval(context) !== null ||
    run.supplementInFlight ||
    run.submissionUnderWay
  ) {
    return;
  }
  const [command, ...rest] = state.weixinCommandQueue;
  if (command === undefined) return;
  patchWeixin(context, { weixinCommandQueue: rest, activeWeixinCommand: command });
  commands.setRun({ primaryView: "task", runNotice: "", answerText: "", runStatus: "idle" });
  void runWeixinCommand(context, commands, command);
}

async function announceApproval(
  context: WeixinContext,
  command: WeixinRemoteCommand,
  request: WeixinApprovalRequest,
): Promise<void> {
  const binding = context.store.getState().weixinBinding;
  if (binding === null || context.refs.weixinApprovalSentId === request.id) return;
  context.refs.weixinApprovalSentId = request.id;
  let challenge;
  try {
    challenge = createWeixinConfirmChallenge(request, binding.ownerUserId, command.contextToken, new Date(context.services.now()));
  } catch (reason) {
    patchWeixin(context, { weixinError: pageFailureTextOr(reason, "微信确认请求生成失败") });
    return;
  }
  patchWeixin(context, { weixinChallenge: challenge });
  await sendToCommand(context, command, weixinApprovalMessage(request, challenge.code)).catch((reason: unknown) =>
    patchWeixin(context, { weixinError: pageFailureTextOr(reason, "确认请求暂时无法发到微信") }),
  );
}

/** Sends the final reply, or the approval question, of the active command's run. */
export async function weixinResultReply(context: WeixinContext, commands: WeixinCommandServices): Promise<void> {
  const command = context.store.getState().activeWeixinCommand;
  if (command === null || context.store.getState().weixinBinding === null || !context.refs.weixinToken) return;
  // A decision being applied changes the run first: its own reply answers the chat.
  if (context.refs.weixinReplyInFlight || context.refs.weixinDecisionInFlight) return;
  const runId = commandRuns.get(command);
  const run = commands.run();
  if (runId === undefined) return;
  let reply: string;
  if (run.runId !== runId) {
    // Another run took the screen. While the command's run still waits for
    // its approval a code can bring it back; once nothing can, the command
    // ends here rather than holding the queue for a run that will not return.
    if (run.approvalRunId === runId) return;
    reply = weixinStoppedReply("");
  } else if (run.runStatus === "completed" && run.answerText.trim()) {
    reply = weixinCompletedReply(run.resultPresentation, run.answerText);
  } else if (run.runStatus === "failed" || run.runStatus === "cancelled") {
    reply = weixinStoppedReply(run.runNotice);
  } else {
    const pending = weixinCurrentApproval(context);
    if (pending !== null) await announceApproval(context, command, pending);
    return;
  }
  context.refs.weixinReplyInFlight = true;
  try {
    await sendToCommand(context, command, reply);
    patchWeixin(context, { weixinError: "" });
    endCommand(context);
  } catch (reason) {
    patchWeixin(context, { weixinError: pageFailureTextOr(reason, "结果暂时无法发回微信。") });
  } finally {
    context.refs.weixinReplyInFlight = false;
  }
}

/**
 * A skill command whose challenge closed without a decision (expired, or the
 * fifth wrong code) ends: nothing was fetched or enabled, the chat was told,
 * and the queue moves on.
 */
function endLapsedSkillCommand(context: WeixinContext): void {
  const skill = context.refs.weixinSkillApproval;
  const { weixinChallenge, weixinDecision } = context.store.getState();
  if (skill === null || weixinChallenge !== null || weixinDecision !== null) return;
  if (context.refs.weixinApprovalSentId !== skill.request.id) return;
  endCommand(context);
}

/** Applies a decision from the chat to the pending approval it names. */
export async function weixinDecisionHandler(context: WeixinContext, commands: WeixinCommandServices): Promise<void> {
  endLapsedSkillCommand(context);
  const decision = context.store.getState().weixinDecision;
  const pending = weixinPendingApproval(context);
  if (decision === null || pending === null) return;
  if (decision.requestId !== pending.id) {
    patchWeixin(context, { weixinDecision: null });
    return;
  }
  const hasChannel = context.store.getState().weixinBinding !== null && context.refs.weixinToken !== "";
  const approve = decision.decision === "approve";
  const skill = context.refs.weixinSkillApproval;
  if (skill !== null && skill.request.id === pending.id) {
    // Let go of the waiting skill command before the challenge closes, so it does not read as lapsed.
    context.refs.weixinSkillApproval = null;
    context.refs.weixinApprovalSentId = "";
    patchWeixin(context, { weixinDecision: null, weixinChallenge: null });
    if (!approve) endCommand(context);
    await sendToCommand(context, decision.command, weixinDecisionReply(approve ? "approved" : "declined")).catch(
      (reason: unknown) => patchWeixin(context, { weixinError: pageFailureTextOr(reason, "确认结果暂时无法发回微信") }),
    );
    // A stop, a disconnect or a change of student during the send cleared the command: nothing is installed then.
    if (approve && context.store.getState().activeWeixinCommand === skill.command) {
      const none = { text: skill.text, textEvidence: [], imageEvidence: [] };
      await submitWeixinRequest(context, commands, skill.command, none).catch((reason: unknown) =>
        failCommand(context, commands, skill.command, reason),
      );
    }
    return;
  }
  patchWeixin(context, { weixinDecision: null, weixinChallenge: null });
  context.refs.weixinDecisionInFlight = true;
  const applied = await (approve ? commands.approvePendingAction() : commands.declinePendingAction())
    .catch(() => false)
    .finally(() => {
      context.refs.weixinDecisionInFlight = false;
    });
  if (applied && !approve) {
    patchWeixin(context, { activeWeixinCommand: null });
    context.refs.weixinApprovalSentId = "";
  }
  if (!hasChannel) return;
  const reply = weixinDecisionReply(!applied ? "not_applied" : approve ? "approved" : "declined");
  await sendToCommand(context, decision.command, reply).catch((reason: unknown) =>
    patchWeixin(context, { weixinError: pageFailureTextOr(reason, "确认结果暂时无法发回微信") }),
  );
}

/** The three watch rules of the queue; `changed` subscribes to the run's changes. */
export function watchWeixinCommands(
  context: WeixinContext,
  commands: WeixinCommandServices,
): () => void {
  const inputs = () => {
    const state = context.store.getState();
    const run = commands.run();
    return [
      state.weixinBinding,
      state.activeWeixinCommand,
      state.weixinCommandQueue,
      state.weixinDecision,
      state.weixinChallenge,
      context.services.host().pendingApproval,
      weixinCurrentApproval(context),
      run.runStatus,
      run.runId,
      run.approvalRunId,
      run.answerText,
      run.runNotice,
      run.resultPresentation,
      run.preparedRunWaiting,
      run.supplementInFlight,
      run.submissionUnderWay,
    ] as const;
  };
  return watchWeixin(
    context,
    inputs,
    () => context.services.shell,
    async () => {
      weixinQueueRunner(context, commands);
      await weixinDecisionHandler(context, commands);
      await weixinResultReply(context, commands);
    },
  );
}
