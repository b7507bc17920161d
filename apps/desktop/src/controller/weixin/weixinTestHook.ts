// The WeChat bridge's fields and handlers the validation-only page hook
// offers, under the controller's names. They reach the bridge of the
// controller on screen, so a browser test drives the loops the page runs.
// The bot token is never part of the copy.
import type { ControllerContext } from "../context";
import { weixinPanelHandlers } from "./weixinBinding";
import { weixinContextOf } from "./weixinServices";

type Handler = (context: ControllerContext, ...args: never[]) => unknown;
type PanelHandlers = ReturnType<typeof weixinPanelHandlers>;

const names: readonly (keyof PanelHandlers)[] = [
  "connectWeixin",
  "setWeixinVerifyCode",
  "submitWeixinVerifyCode",
  "setWeixinBindingState",
  "emergencyStopWeixin",
  "disconnectWeixin",
];

export const weixinHandlers: Record<string, Handler> = Object.fromEntries(
  names.map((name) => [
    name,
    (context: ControllerContext, ...args: never[]) =>
      (weixinPanelHandlers(weixinContextOf(context))[name] as (...values: never[]) => unknown)(...args),
  ]),
);

export function weixinSnapshot(context: ControllerContext): Record<string, unknown> {
  return { ...weixinContextOf(context).store.getState() };
}
