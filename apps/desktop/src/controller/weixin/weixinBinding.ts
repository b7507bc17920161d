// Binding the current student to the owner's WeChat: loading the binding on
// each change of workspace or student, the QR login with its status poll and
// pairing code, and pause, resume, emergency stop and disconnect. The bot
// token lives only in the credential store and in `refs.weixinToken`.
import { pageFailureTextOr } from "../../rules/results/pageFailureText";
import {
  clearWeixinBindingData,
  createWeixinBinding,
  loadWeixinBinding,
  pollWeixinQrStatus,
  requestWeixinQrCode,
  saveWeixinBinding,
  weixinOwnerTokenKey,
  weixinRedirectBaseUrl,
  weixinStatusOfBinding,
  withWeixinBindingState,
} from "../../rules/weixin/weixinRemoteControl";
import type { WeixinBindingState, WeixinQrSession, WeixinQrStatus, WeixinRemoteBinding } from "../../rules/weixin/weixinRemoteControl";
import { patchWeixin, watchWeixin } from "./weixinContext";
import type { WeixinContext, WeixinState } from "./weixinContext";

export const weixinQrFlipMs = 900;

/** The login's QR image: a PNG data URL 248 px wide, quiet zone of one module, level M. */
export async function renderWeixinQrImage(text: string): Promise<string> {
  // The QR library loads on first use, not with the page.
  const { toDataURL } = await import("qrcode");
  return toDataURL(text, {
    width: 248,
    margin: 1,
    errorCorrectionLevel: "M",
    color: { dark: "#17251c", light: "#ffffff" },
  });
}

/** What a change of student, an emergency stop and a disconnect clear. */
const clearedCommands: Partial<WeixinState> = {
  weixinCommandQueue: [],
  activeWeixinCommand: null,
  weixinChallenge: null,
  weixinDecision: null,
  weixinMediaStatus: "idle",
};

export function setWeixinBindingState(
  context: WeixinContext,
  binding: WeixinRemoteBinding,
  state: WeixinBindingState,
): void {
  const next = withWeixinBindingState(binding, state, new Date(context.services.now()));
  if (context.services.storage) saveWeixinBinding(context.services.storage, next);
  patchWeixin(context, { weixinBinding: next, weixinStatus: weixinStatusOfBinding(next) });
}

/** Loads the binding of the current workspace and student, resetting the previous student's state. */
export async function loadCurrentWeixinBinding(context: WeixinContext): Promise<void> {
  const { services } = context;
  context.refs.weixinConnectGeneration += 1;
  patchWeixin(context, {
    weixinQrSession: null,
    weixinQrImage: "",
    weixinVerifyCode: "",
    weixinError: "",
    ...clearedCommands,
  });
  const scope = services.host().scope;
  const binding = services.shell && scope && services.storage ? loadWeixinBinding(services.storage, scope) : null;
  if (binding === null) {
    context.refs.weixinToken = "";
    patchWeixin(context, { weixinBinding: null, weixinStatus: "idle" });
    return;
  }
  const generation = context.refs.weixinConnectGeneration;
  let token: string | null;
  try {
    token = await services.secrets.read(weixinOwnerTokenKey(binding));
  } catch {
    token = null;
  }
  if (generation !== context.refs.weixinConnectGeneration) return;
  if (token) {
    context.refs.weixinToken = token;
    patchWeixin(context, { weixinBinding: binding, weixinStatus: weixinStatusOfBinding(binding) });
  } else {
    context.refs.weixinToken = "";
    setWeixinBindingState(context, binding, "reconnect_required");
  }
}

export async function connectWeixin(context: WeixinContext): Promise<void> {
  const { services } = context;
  if (!services.shell) return;
  const generation = ++context.refs.weixinConnectGeneration;
  patchWeixin(context, {
    weixinStatus: "connecting",
    weixinError: "",
    weixinVerifyCode: "",
    weixinQrImage: "",
    weixinQrSession: null,
  });
  try {
    const token = context.refs.weixinToken;
    const session = await requestWeixinQrCode(services.fetch, token ? [token] : []);
    if (generation !== context.refs.weixinConnectGeneration) return;
    const image = await services.renderQrImage(session.qrcodeUrl);
    if (generation !== context.refs.weixinConnectGeneration) return;
    patchWeixin(context, { weixinQrSession: session, weixinQrImage: image, weixinStatus: "waiting" });
  } catch (reason) {
    if (generation !== context.refs.weixinConnectGeneration) return;
    patchWeixin(context, { weixinStatus: "failed", weixinError: pageFailureTextOr(reason, "暂时无法连接微信，请稍后重试。") });
  }
}

/**
 * Stores the binding of a confirmed login. `stillCurrent` tells whether the
 * poll that led here still counts; when it no longer does, the token stays
 * written but nothing else changes. Answers whether the binding was taken.
 */
async function completeWeixinLogin(
  context: WeixinContext,
  status: WeixinQrStatus,
  stillCurrent: () => boolean,
): Promise<boolean> {
  const { services } = context;
  const scope = services.host().scope;
  if (scope === null) throw new Error("微信授权信息不完整，请重新扫码");
  const binding = createWeixinBinding(scope, status, new Date(services.now()));
  await services.secrets.write(weixinOwnerTokenKey(scope), status.botToken);
  if (!stillCurrent()) return false;
  context.refs.weixinToken = status.botToken;
  if (services.storage) saveWeixinBinding(services.storage, binding);
  // The code has served whichever poll completed the login.
  patchWeixin(context, {
    weixinBinding: binding,
    weixinStatus: "online",
    weixinQrSession: null,
    weixinQrImage: "",
    weixinVerifyCode: "",
  });
  return true;
}

/** One status poll of the login in progress; `signal` fires when the login record or the status changes. */
export async function weixinQrStatusLoop(
  context: WeixinContext,
  session: WeixinQrSession,
  signal: AbortSignal,
): Promise<void> {
  const { services } = context;
  const generation = context.refs.weixinConnectGeneration;
  const current = () => !signal.aborted && generation === context.refs.weixinConnectGeneration;
  try {
    const answer = await pollWeixinQrStatus(services.fetch, session, undefined, signal);
    if (!current()) return;
    const binding = context.store.getState().weixinBinding;
    switch (answer.status) {
      case "confirmed":
        if (await completeWeixinLogin(context, answer, current)) patchWeixin(context, { weixinError: "" });
        return;
      case "need_verifycode":
        patchWeixin(context, { weixinStatus: "verification_required" });
        return;
      case "expired":
        patchWeixin(context, { weixinStatus: "failed", weixinError: "二维码已过期，请重新生成。" });
        return;
      case "verify_code_blocked":
        patchWeixin(context, { weixinStatus: "failed", weixinError: "配对码多次输入错误，请重新生成二维码。" });
        return;
      default:
        break;
    }
    if (answer.status === "scaned_but_redirect" && answer.redirectHost) {
      const redirected = { ...session, currentApiBaseUrl: weixinRedirectBaseUrl(answer.redirectHost) };
      patchWeixin(context, { weixinQrSession: redirected, weixinStatus: "waiting" });
      return;
    }
    if (answer.status === "binded_redirect" && binding !== null) {
      patchWeixin(context, { weixinQrSession: null });
      setWeixinBindingState(context, binding, "active");
      return;
    }
    await services.sleep(weixinQrFlipMs, signal);
    if (!current()) return;
    const status = context.store.getState().weixinStatus;
    patchWeixin(context, { weixinStatus: status === "waiting" ? "connecting" : "waiting" });
  } catch (reason) {
    if (!current()) return;
    patchWeixin(context, { weixinStatus: "failed", weixinError: pageFailureTextOr(reason, "微信扫码状态读取失败。") });
  }
}

export function setWeixinVerifyCode(context: WeixinContext, text: string): void {
  patchWeixin(context, { weixinVerifyCode: text.replace(/\D/gu, "").slice(0, 8) });
}

export async function submitWeixinVerifyCode(context: WeixinContext): Promise<void> {
  const { services } = context;
  const { weixinQrSession: session, weixinVerifyCode } = context.store.getState();
  const code = weixinVerifyCode.trim();
  if (session === null || !/^\d{4,8}$/u.test(code)) return;
  const generation = context.refs.weixinConnectGeneration;
  const current = () =>
    generation === context.refs.weixinConnectGeneration && context.store.getState().weixinQrSession !== null;
  patchWeixin(context, { weixinStatus: "connecting", weixinError: "" });
  try {
    const answer = await pollWeixinQrStatus(services.fetch, session, code);
    if (!current()) return;
    if (answer.status === "confirmed") {
      await completeWeixinLogin(context, answer, current);
      return;
    }
    patchWeixin(context, {
      weixinVerifyCode: "",
      weixinStatus: answer.status === "need_verifycode" ? "verification_required" : "waiting",
    });
  } catch (reason) {
    if (!current()) return;
    patchWeixin(context, { weixinStatus: "verification_required", weixinError: pageFailureTextOr(reason, "配对码验证失败。") });
  }
}

export function emergencyStopWeixin(context: WeixinContext): void {
  const binding = context.store.getState().weixinBinding;
  if (binding === null) return;
  context.services.abortCurrentRun();
  patchWeixin(context, clearedCommands);
  setWeixinBindingState(context, binding, "emergency_stopped");
}

export async function disconnectWeixin(context: WeixinContext): Promise<void> {
  const { services } = context;
  context.refs.weixinConnectGeneration += 1;
  context.refs.weixinToken = "";
  const binding = context.store.getState().weixinBinding;
  patchWeixin(context, { weixinQrSession: null, weixinQrImage: "", weixinVerifyCode: "", ...clearedCommands });
  if (binding !== null) {
    if (services.storage) clearWeixinBindingData(services.storage, binding);
    await services.secrets.remove(weixinOwnerTokenKey(binding)).catch(() => null);
  }
  patchWeixin(context, { weixinBinding: null, weixinStatus: "idle", weixinError: "" });
}

/** Runs the status poll whenever a login record exists and the status is "waiting" or "connecting". */
export function watchWeixinQrStatus(context: WeixinContext): () => void {
  return watchWeixin(
    context,
    () => {
      const state = context.store.getState();
      return [state.weixinQrSession, state.weixinStatus] as const;
    },
    ([session, status]) => context.services.shell && session !== null && (status === "waiting" || status === "connecting"),
    ([session], signal) => (session === null ? Promise.resolve() : weixinQrStatusLoop(context, session, signal)),
  );
}

/** Loads the binding again whenever the workspace or the current student changes. */
export function watchWeixinScope(context: WeixinContext): () => void {
  return watchWeixin(
    context,
    () => {
      const scope = context.services.host().scope;
      return [scope?.workspaceId ?? "", scope?.studentId ?? ""] as const;
    },
    () => true,
    () => loadCurrentWeixinBinding(context),
  );
}

/** The WeChat panel's handlers over one bridge, as the page and the test hook call them. */
export function weixinPanelHandlers(context: WeixinContext) {
  return {
    connectWeixin: () => connectWeixin(context),
    setWeixinVerifyCode: (text: string) => setWeixinVerifyCode(context, text),
    submitWeixinVerifyCode: () => submitWeixinVerifyCode(context),
    setWeixinBindingState: (binding: WeixinRemoteBinding, next: WeixinBindingState) =>
      setWeixinBindingState(context, binding, next),
    emergencyStopWeixin: () => emergencyStopWeixin(context),
    disconnectWeixin: () => disconnectWeixin(context),
  };
}
