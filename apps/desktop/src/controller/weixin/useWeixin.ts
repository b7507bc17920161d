// Binds the WeChat bridge to React: one bridge context per controller, the
// watchers of student changes, the QR status poll, the message loop and the
// command queue, and the handlers of the WeChat panel.
import { useEffect, useMemo, useState } from "react";
import { useSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { watchWeixinQrStatus, watchWeixinScope, weixinPanelHandlers } from "./weixinBinding";
import { watchWeixinCommands } from "./weixinCommands";
import type { WeixinContext } from "./weixinContext";
import { watchWeixinMessages } from "./weixinMessageLoop";
import { weixinCommandServicesOf, weixinContextOf } from "./weixinServices";

export function useWeixin(context: ControllerContext) {
  const [weixin] = useState(() => weixinContextOf(context));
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

  const handlers = useMemo(() => weixinPanelHandlers(weixin), [weixin]);
  return { ...state, ...handlers };
}

function useSyncWeixinState(store: WeixinContext["store"]) {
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
