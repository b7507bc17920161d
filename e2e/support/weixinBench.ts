// The WeChat media flows as a benchmark page runs them: the media stage of an
// image (download through the page's HTTP bridge, decryption, Base64 for the
// import, whose back-end call is left out).
import { runWeixinMediaStage } from "../../apps/desktop/src/controller/weixin/weixinCommands";
import type { WeixinCommandServices } from "../../apps/desktop/src/controller/weixin/weixinCommands";
import { createWeixinContext, patchWeixin } from "../../apps/desktop/src/controller/weixin/weixinContext";
import type { WeixinServices } from "../../apps/desktop/src/controller/weixin/weixinContext";
import type { ImportedLocalEvidence } from "../../apps/desktop/src/infrastructure/nativeCommandTypes";
import { shellFetch } from "../../apps/desktop/src/infrastructure/shellHttp";
import type { WeixinAttachment } from "../../apps/desktop/src/rules/weixin/weixinRemoteControl";

const unused = () => {
  throw new Error("not part of the media stage");
};

const context = createWeixinContext({
  shell: true,
  fetch: shellFetch,
  storage: undefined,
  secrets: { read: unused, write: unused, remove: unused },
  now: () => Date.now(),
  sleep: unused,
  renderQrImage: unused,
  host: () => ({ productLoaded: true, scope: { workspaceId: "bench", studentId: "bench" }, conversationId: null, pendingApproval: null }),
  subscribeHost: () => () => undefined,
  abortCurrentRun: () => undefined,
  auditIgnoredSender: unused,
} as unknown as WeixinServices);

/** Runs the image media stage; answers the length of the Base64 handed to the import. */
export async function imageStage(attachment: WeixinAttachment): Promise<number> {
  let base64Length = 0;
  const commands = {
    importRemoteEvidence: (request: { dataBase64: string }) => {
      base64Length = request.dataBase64.length;
      return Promise.resolve({ mediaType: "image/jpeg", dataBase64: "AA==" } as unknown as ImportedLocalEvidence);
    },
  } as unknown as WeixinCommandServices;
  const command = { providerMessageId: "bench", text: "bench", contextToken: "bench", fromUserId: "bench", attachment };
  // The stage belongs to the active command, as the queue runner makes it:
  // a command that is no longer active has its media dropped.
  patchWeixin(context, { activeWeixinCommand: command });
  try {
    await runWeixinMediaStage(context, commands, command);
  } finally {
    patchWeixin(context, { activeWeixinCommand: null });
  }
  return base64Length;
}
