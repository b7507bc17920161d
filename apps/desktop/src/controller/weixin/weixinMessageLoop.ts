// The long poll of the owner's messages while the binding is online: each
// batch is answered as confirmation replies where a challenge is open, the
// rest acknowledged and queued for the queue runner. Foreign senders produce
// no command and no reply; each leaves one audit event per batch.
import { pageFailureTextOr } from "../../rules/results/pageFailureText";
import {
  applyWeixinConfirmReply,
  parseWeixinConfirmReply,
  pollWeixinUpdates,
  readWeixinCursor,
  sendWeixinMessage,
  weixinSenderRelatedId,
  writeWeixinCursor,
} from "../../rules/weixin/weixinRemoteControl";
import type { WeixinRemoteBinding, WeixinRemoteCommand, WeixinUpdates } from "../../rules/weixin/weixinRemoteControl";
import { weixinAcknowledgement } from "../../rules/weixin/weixinRemoteReply";
import { setWeixinBindingState } from "./weixinBinding";
import { patchWeixin, watchWeixin, weixinPendingApproval } from "./weixinContext";
import type { WeixinContext } from "./weixinContext";

export const weixinQueueLimit = 20;
export const weixinRetryMs = 2000;
export const weixinBackoffMs = 30000;
export const weixinReconnectingNotice = "微信远程通道正在自动重连，电脑上的本地功能不受影响。";

async function sendQuietly(context: WeixinContext, binding: WeixinRemoteBinding, token: string, to: string, text: string) {
  await sendWeixinMessage(context.services.fetch, binding, token, to, text).catch(() => undefined);
}

async function auditForeignSenders(context: WeixinContext, senders: readonly string[]): Promise<void> {
  const { scope, conversationId } = context.services.host();
  if (scope === null || conversationId === null) return;
  for (const sender of senders) {
    const relatedId = await weixinSenderRelatedId(sender);
    await context.services.auditIgnoredSender(relatedId, scope, conversationId).catch(() => undefined);
  }
}

/**
 * Whether the binding a batch was received for is still the one in use: an
 * emergency stop, a disconnect or a change of student while one of the
 * batch's replies was on its way leaves the rest of the batch to nobody.
 */
function batchStillCurrent(context: WeixinContext, binding: WeixinRemoteBinding): boolean {
  const current = context.store.getState().weixinBinding;
  return (
    current !== null &&
    current.workspaceId === binding.workspaceId &&
    current.studentId === binding.studentId &&
    current.botId === binding.botId &&
    current.state !== "emergency_stopped"
  );
}

/** Handles one batch to its end, even when the loop that took it is stopped meanwhile by a pause or a restart. */
export async function handleWeixinBatch(
  context: WeixinContext,
  binding: WeixinRemoteBinding,
  token: string,
  updates: Pick<WeixinUpdates, "commands" | "foreignSenders">,
): Promise<void> {
  const { services } = context;
  if (!batchStillCurrent(context, binding)) return;
  let challenge = context.store.getState().weixinChallenge;
  const fresh: WeixinRemoteCommand[] = [];
  for (const command of updates.commands) {
    if (challenge === null) {
      fresh.push(command);
      continue;
    }
    const pending = weixinPendingApproval(context);
    const result = parseWeixinConfirmReply(challenge, binding, command, pending, new Date(services.now()));
    if (result.kind === "none") {
      fresh.push(command);
      continue;
    }
    const outcome = applyWeixinConfirmReply(challenge, result, command);
    challenge = outcome.challenge;
    // Answered before the outcome is applied: the code's answer never reaches the chat after what the decision sets off.
    if (outcome.reply !== null) await sendQuietly(context, binding, token, command.contextToken, outcome.reply);
    if (!batchStillCurrent(context, binding)) return;
    patchWeixin(context, {
      weixinChallenge: challenge,
      ...(outcome.decision ? { weixinDecision: outcome.decision } : {}),
    });
  }
  const queued = new Set(context.store.getState().weixinCommandQueue.map((command) => command.providerMessageId));
  const added = fresh.filter((command) => !queued.has(command.providerMessageId));
  // Acknowledged before they are queued: a command's first answer never reaches the chat ahead of its acknowledgement.
  for (const command of added) {
    await sendQuietly(context, binding, token, command.contextToken, weixinAcknowledgement(command));
  }
  if (!batchStillCurrent(context, binding)) return;
  if (added.length > 0) {
    const queue = context.store.getState().weixinCommandQueue;
    const present = new Set(queue.map((command) => command.providerMessageId));
    const joining = added.filter((command) => !present.has(command.providerMessageId));
    patchWeixin(context, { weixinCommandQueue: [...queue, ...joining].slice(-weixinQueueLimit) });
  }
  await auditForeignSenders(context, updates.foreignSenders);
}

// Every reply to a code changes the challenge and so restarts the loop: the
// next batch can arrive while this one still answers codes. Batches are
// handled one after the other, each reading the challenge the one before
// left, so no attempt is counted twice and no closed challenge comes back.
const batchesInHand = new WeakMap<WeixinContext, Promise<void>>();

function handleBatchInTurn(
  context: WeixinContext,
  binding: WeixinRemoteBinding,
  token: string,
  updates: Pick<WeixinUpdates, "commands" | "foreignSenders">,
): Promise<void> {
  const previous = batchesInHand.get(context) ?? Promise.resolve();
  const turn = previous.then(() => handleWeixinBatch(context, binding, token, updates));
  batchesInHand.set(context, turn.catch(() => undefined));
  return turn;
}

/** One loop of long polls; it ends when `signal` fires or the binding is no longer valid. */
export async function weixinMessageLoop(
  context: WeixinContext,
  binding: WeixinRemoteBinding,
  token: string,
  signal: AbortSignal,
): Promise<void> {
  const { services } = context;
  const storage = services.storage;
  if (storage === undefined) return;
  let cursor = readWeixinCursor(storage, binding.botId);
  let errors = 0;
  while (!signal.aborted) {
    let updates: WeixinUpdates;
    try {
      updates = await pollWeixinUpdates(services.fetch, storage, binding, token, cursor, signal);
    } catch (reason) {
      if (signal.aborted) return;
      errors += 1;
      const text = pageFailureTextOr(reason, "微信远程通道暂时不可用");
      if (text.includes("已失效")) {
        const current = context.store.getState().weixinBinding;
        setWeixinBindingState(context, current ?? binding, "reconnect_required");
        patchWeixin(context, { weixinError: text });
        return;
      }
      if (errors >= 3) {
        patchWeixin(context, { weixinError: weixinReconnectingNotice });
        errors = 0;
        await services.sleep(weixinBackoffMs, signal);
      } else {
        await services.sleep(weixinRetryMs, signal);
      }
      continue;
    }
    // An answer read while the loop was being stopped is still taken: its
    // messages are already marked seen and would otherwise never be handled.
    if (signal.aborted && !batchStillCurrent(context, binding)) return;
    errors = 0;
    cursor = updates.cursor;
    writeWeixinCursor(storage, binding.botId, cursor);
    if (updates.commands.length > 0 || updates.foreignSenders.length > 0) {
      await handleBatchInTurn(context, binding, token, updates);
    }
  }
}

/** Keeps one loop running while the binding is online, restarting it on each change of its inputs. */
export function watchWeixinMessages(context: WeixinContext): () => void {
  return watchWeixin(
    context,
    () => {
      const state = context.store.getState();
      const host = context.services.host();
      return [
        state.weixinBinding,
        state.weixinStatus,
        host.pendingApproval,
        state.weixinChallenge,
        host.productLoaded,
        context.refs.weixinToken,
      ] as const;
    },
    ([binding, status, , , loaded, token]) =>
      context.services.shell && loaded && binding !== null && binding.state === "active" && status === "online" && token !== "",
    ([binding, , , , , token], signal) =>
      binding === null ? Promise.resolve() : weixinMessageLoop(context, binding, token, signal),
  );
}
