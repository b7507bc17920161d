// Skill commands typed into the conversation: installing a skill document
// from GitHub, confirming a quarantined skill, and keeping a method that
// proved itself as a family-private skill. Each is answered at once with a
// fixed reply and never reaches a model.
import type { InstalledSkillRecord } from "@quorvellin/contracts";
import { activeBranchMessages, cutUtf16 } from "@quorvellin/domain";
import {
  familyPrivateSkillRecord,
  installedSkillFromScan,
  parseSkillChatCommand,
  scanSkillDocument,
  wechatForceInstallRefusal,
  wechatSkillInstallReply,
} from "@quorvellin/skills";
import type { SkillCommandChannel } from "@quorvellin/skills";
import { pageFailureTextOr } from "../../rules/results/pageFailureText";
import { patchSlice, setSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { currentConversationOf } from "./currentScope";
import { appendExchange, isoNow } from "./exchange";
import { underRunAbortController, untilAborted } from "../runs/runAbort";
import { currentTaskOf } from "../navigation/taskNavigation";

export const conversationNotReadyText = "当前学生的持续对话尚未就绪，请重新打开软件后再试。";
export const noQuarantinedSkillReply = "没有找到等待二次确认的 Skill。请先把 Skill 的 GitHub 文件地址发给我。";
export const nothingToKeepReply =
  "还没有可沉淀的方法。先和我完成一次具体问题的讨论，确认方法有效后再告诉我整理成家庭私有 Skill。";
export const installFailedPrefix = "这个 Skill 暂时没有安装成功：";
export const unreadableDocumentText = "无法读取或验证 Skill 文档";
export const desktopOnlyText = "外部 Skill 只能在桌面版中安装";
/** The reason given when "停止生成" ends a download. */
export const installStoppedText = "已停止安装";
const familyInstructionsOpening =
  "在适合的后续问题中复用以下家庭已经确认的方法；仍需结合新证据调整，不得把旧结论当成永久事实。";

function enabledReply(name: string): string {
  return `已按你的二次确认启用“${name}”。风险记录仍保留；它只作为大模型指令使用，不会执行其中的脚本或扩大软件权限。`;
}

function familySkillReply(name: string): string {
  return `已整理为家庭私有 Skill“${name}”。以后遇到相近问题，我会在后台自主判断是否复用并继续更新它。`;
}

function quarantinedReply(skill: InstalledSkillRecord): string {
  return `我已读取“${skill.displayName}”，但发现 ${skill.riskFindings.length} 项风险，当前已隔离，尚未启用。若你理解风险后仍要继续，请回复“确认强制安装 Skill：${skill.id}”。即使强制安装，澄栎也不会执行其中的脚本或扩大权限。`;
}

function installedReply(name: string): string {
  return `“${name}”已经安装并启用。后续对话中，我会根据问题自主判断是否调用它。`;
}

function forceInstall(context: ControllerContext, text: string, skillId: string | undefined): void {
  const { product } = context.store.getState();
  const studentId = product.workspace.currentStudentId;
  const waiting = product.installedSkills
    .filter(
      (skill) =>
        skill.status === "quarantined" &&
        skill.workspaceId === product.workspace.id &&
        (skill.studentId === undefined || skill.studentId === studentId) &&
        (skillId === undefined || skill.id === skillId),
    )
    .sort((left, right) => (left.updatedAt < right.updatedAt ? 1 : left.updatedAt > right.updatedAt ? -1 : 0))[0];
  if (waiting === undefined) {
    appendExchange(context, text, noQuarantinedSkillReply);
    return;
  }
  context.dispatch({
    type: "installedSkillStatusChanged",
    installedSkillId: waiting.id,
    status: "enabled",
    occurredAt: isoNow(context),
  });
  appendExchange(context, text, enabledReply(waiting.displayName));
}

function createFamilyPrivate(context: ControllerContext, text: string, conversationId: string): void {
  const state = context.store.getState();
  const { product } = state;
  const taskTitle = currentTaskOf(state)?.title;
  const answer = activeBranchMessages(product, conversationId).findLast(
    (message) => message.role === "assistant" && message.kind === "message",
  );
  if (answer === undefined) {
    appendExchange(context, text, nothingToKeepReply);
    return;
  }
  const displayName = taskTitle === undefined ? "家庭确认方法" : `${cutUtf16(taskTitle, 96)}方法`;
  const record = familyPrivateSkillRecord(
    `family-${context.uuid()}`,
    displayName,
    `${familyInstructionsOpening}\n\n${answer.content}`,
    product.workspace.id,
    product.workspace.currentStudentId,
    isoNow(context),
  );
  context.dispatch({ type: "installedSkillUpserted", installedSkill: record });
  appendExchange(context, text, familySkillReply(record.displayName));
}

async function installFromUrl(
  context: ControllerContext,
  text: string,
  url: string,
  channel: SkillCommandChannel,
): Promise<void> {
  const { store } = context;
  setSlice(store, "runStatus", "running");
  patchSlice(store, "request", { runNotice: "" });
  let reply: string;
  try {
    reply = await underRunAbortController(context, async (signal) => {
      if (!context.backEnd.shell) throw new Error(desktopOnlyText);
      const document = await untilAborted(context.fetchSkillDocument(url), signal, installStoppedText);
      const decision = scanSkillDocument(document.sourceUrl, document.content);
      const { product } = store.getState();
      const record = installedSkillFromScan({
        decision,
        sourceUrl: document.sourceUrl,
        workspaceId: product.workspace.id,
        studentId: product.workspace.currentStudentId,
        now: isoNow(context),
        channel,
      });
      const earlier = product.installedSkills.find((skill) => skill.id === record.id);
      const installed = earlier === undefined ? record : { ...record, createdAt: earlier.createdAt };
      context.dispatch({ type: "installedSkillUpserted", installedSkill: installed });
      if (channel === "wechat") return wechatSkillInstallReply(installed.displayName, installed.id);
      return installed.status === "quarantined" ? quarantinedReply(installed) : installedReply(installed.displayName);
    });
  } catch (reason) {
    reply = `${installFailedPrefix}${pageFailureTextOr(reason, unreadableDocumentText)}`;
  } finally {
    setSlice(store, "runStatus", "idle");
  }
  appendExchange(context, text, reply);
}

/**
 * Handles the text when it is a skill command and answers true; answers
 * false for any other text. Failures never escape: each becomes a reply.
 * From WeChat nothing is enabled: the code that confirms a WeChat command
 * goes to the same chat, so the phone alone would answer it.
 */
export async function handleSkillChatCommand(
  context: ControllerContext,
  text: string,
  channel: SkillCommandChannel = "desktop",
): Promise<boolean> {
  const command = parseSkillChatCommand(text);
  if (command === null) return false;
  const conversation = currentConversationOf(context.store.getState().product);
  if (conversation === undefined) {
    patchSlice(context.store, "request", { runNotice: conversationNotReadyText });
    return true;
  }
  switch (command.kind) {
    case "force_install":
      if (channel === "wechat") appendExchange(context, text, wechatForceInstallRefusal);
      else forceInstall(context, text, command.skillId);
      break;
    case "create_family_private":
      createFamilyPrivate(context, text, conversation.id);
      break;
    case "install_from_url":
      await installFromUrl(context, text, command.url, channel);
      break;
  }
  return true;
}
