// The WeChat bridge's services over the controller's context: the shell's
// HTTP function, the page's storage, the credential store, and a view of the
// product state and the pending approval.
import { shellFetch } from "../infrastructure/shellHttp";
import type { ControllerState } from "../store/controllerState";
import { renderWeixinQrImage } from "./weixinBinding";
import { timerSleep } from "./weixinContext";
import type { WeixinContext, WeixinHostView, WeixinServices } from "./weixinContext";
import type { ControllerContext } from "./context";

export function weixinHostView(state: ControllerState): WeixinHostView {
  const { workspace, conversations } = state.product;
  const studentId = workspace.currentStudentId;
  const scope = workspace.id && studentId ? { workspaceId: workspace.id, studentId } : null;
  const conversation = conversations.find(
    (record) => record.workspaceId === workspace.id && record.studentId === studentId,
  );
  return {
    productLoaded: state.persistence.loaded,
    scope,
    conversationId: conversation?.id ?? null,
    pendingApproval: state.preferences.pendingApproval,
  };
}

const bridges = new WeakMap<ControllerContext, WeixinContext>();

/** The bridge context made over the controller's services; the first one counts (React may call an initialiser twice). */
export function weixinBridgeOf(context: ControllerContext): WeixinContext | undefined {
  return bridges.get(context);
}

export function weixinServicesOf(context: ControllerContext): WeixinServices {
  const { backEnd } = context;
  return {
    attached: (weixin) => {
      if (!bridges.has(context)) bridges.set(context, weixin);
    },
    shell: backEnd.shell,
    fetch: shellFetch,
    storage: context.storage,
    secrets: backEnd.commands.secretStore,
    now: context.now,
    sleep: timerSleep,
    renderQrImage: renderWeixinQrImage,
    // The watchers compare members (ids, the approval record), never the view itself.
    host: () => weixinHostView(context.store.getState()),
    subscribeHost: (listener) => context.store.subscribe(listener),
    // The run abort belongs to run execution; until it is composed here an
    // emergency stop clears the bridge's queue and state only.
    abortCurrentRun: () => undefined,
    auditIgnoredSender: async (relatedId, scope, conversationId) => {
      await backEnd.commands.recordAgentAuditEvent({
        ...scope,
        eventId: `weixin-ignored-${crypto.randomUUID()}`,
        runId: conversationId,
        eventType: "weixin_message_ignored",
        outcome: "recorded",
        relatedId,
        detailIds: [],
        occurredAt: new Date(context.now()).toISOString(),
      });
    },
  };
}
