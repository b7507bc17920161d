// Binds the WeChat bridge to React: one bridge context per controller, the
// watchers of student changes, the QR status poll, the message loop and the
// command queue, and the handlers of the WeChat panel.
import { useEffect, useMemo, useState } from "react";
import { useSlice } from "../store/store";
import type { WeixinBindingState, WeixinRemoteBinding } from "../weixinRemoteControl";
import type { ControllerContext } from "./context";
import {
  connectWeixin,
  disconnectWeixin,
  emergencyStopWeixin,
  setWeixinBindingState,
  setWeixinVerifyCode,
  submitWeixinVerifyCode,
  watchWeixinQrStatus,
  watchWeixinScope,
} from "./weixinBinding";
import { watchWeixinCommands } from "./weixinCommands";
import { createWeixinContext } from "./weixinContext";
import { watchWeixinMessages } from "./weixinMessageLoop";
import { weixinCommandServicesOf, weixinServicesOf } from "./weixinServices";

export function useWeixin(context: ControllerContext) {
  const [weixin] = useState(() => createWeixinContext(weixinServicesOf(context)));
  const state = useSyncWeixinState(weixin.store);

  useEffect(() => {
    const stops = [
      watchWeixinScope(weixin),
      watchWeixinQrStatus(weixin),
      watchWeixinMessages(weixin),
      watchWeixinCommands(weixin, weixinCommandServicesOf(context)),
    ];
    return () => stops.forEach((stop) => stop());
  }, [weixin, context]);

  const handlers = useMemo(
    () => ({
      connectWeixin: () => connectWeixin(weixin),
      setWeixinVerifyCode: (text: string) => setWeixinVerifyCode(weixin, text),
      submitWeixinVerifyCode: () => submitWeixinVerifyCode(weixin),
      setWeixinBindingState: (binding: WeixinRemoteBinding, next: WeixinBindingState) =>
        setWeixinBindingState(weixin, binding, next),
      emergencyStopWeixin: () => emergencyStopWeixin(weixin),
      disconnectWeixin: () => disconnectWeixin(weixin),
    }),
    [weixin],
  );
  return { ...state, ...handlers };
}

function useSyncWeixinState(store: ReturnType<typeof createWeixinContext>["store"]) {
  return {
    weixinBinding: useSlice(store, "weixinBinding"),
    weixinQrImage: useSlice(store, "weixinQrImage"),
    weixinVerifyCode: useSlice(store, "weixinVerifyCode"),
    weixinStatus: useSlice(store, "weixinStatus"),
    weixinError: useSlice(store, "weixinError"),
    weixinCommandQueue: useSlice(store, "weixinCommandQueue"),
    activeWeixinCommand: useSlice(store, "activeWeixinCommand"),
    weixinMediaStatus: useSlice(store, "weixinMediaStatus"),
  };
}
