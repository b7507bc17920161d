// The WeChat bridge's handlers and fields the validation-only page hook
// offers, under the controller's names. They act on the bridge context the
// controller on screen made, so a browser test drives the same loops.
import type { WeixinBindingState, WeixinRemoteBinding } from "../weixinRemoteControl";
import type { ControllerContext } from "./context";
import {
  connectWeixin,
  disconnectWeixin,
  emergencyStopWeixin,
  setWeixinBindingState,
  setWeixinVerifyCode,
  submitWeixinVerifyCode,
} from "./weixinBinding";
import type { WeixinContext } from "./weixinContext";
import { weixinBridgeOf } from "./weixinServices";

type Handler = (context: ControllerContext, ...args: never[]) => unknown;

function bridge(context: ControllerContext): WeixinContext {
  const weixin = weixinBridgeOf(context);
  if (weixin === undefined) throw new Error("微信远程通道尚未就绪");
  return weixin;
}

export const weixinHandlers: Record<string, Handler> = {
  connectWeixin: (context) => connectWeixin(bridge(context)),
  setWeixinVerifyCode: (context, text: string) => setWeixinVerifyCode(bridge(context), text),
  submitWeixinVerifyCode: (context) => submitWeixinVerifyCode(bridge(context)),
  setWeixinBindingState: (context, binding: WeixinRemoteBinding, state: WeixinBindingState) =>
    setWeixinBindingState(bridge(context), binding, state),
  emergencyStopWeixin: (context) => emergencyStopWeixin(bridge(context)),
  disconnectWeixin: (context) => disconnectWeixin(bridge(context)),
};

/** The bridge's state (the token is a ref, never part of it). */
export function weixinSnapshot(context: ControllerContext): Record<string, unknown> {
  return { ...weixinBridgeOf(context)?.store.getState() };
}
