// The WeChat bridge's fields and handlers the validation-only page hook
// offers, under the controller's names. They reach the bridge of the
// controller on screen, so a browser test drives the loops the page runs.
// The bot token is never part of the copy.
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
import { weixinContextOf } from "./weixinServices";

type Handler = (context: ControllerContext, ...args: never[]) => unknown;

export const weixinHandlers: Record<string, Handler> = {
  connectWeixin: (context) => connectWeixin(weixinContextOf(context)),
  setWeixinVerifyCode: (context, text: string) => setWeixinVerifyCode(weixinContextOf(context), text),
  submitWeixinVerifyCode: (context) => submitWeixinVerifyCode(weixinContextOf(context)),
  setWeixinBindingState: (context, binding: WeixinRemoteBinding, next: WeixinBindingState) =>
    setWeixinBindingState(weixinContextOf(context), binding, next),
  emergencyStopWeixin: (context) => emergencyStopWeixin(weixinContextOf(context)),
  disconnectWeixin: (context) => disconnectWeixin(weixinContextOf(context)),
};

export function weixinSnapshot(context: ControllerContext): Record<string, unknown> {
  return { ...weixinContextOf(context).store.getState() };
}
