// Binds the phone-upload dialog: opening and closing, the 1 s polling while
// a session is shown, closing on a student switch and when the controller goes away.
import { useCallback, useEffect } from "react";
import { useSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import { closePhoneUpload, startPhoneUpload, startPhoneUploadPolling, watchPhoneUploadStudent } from "./phoneUpload";
import type { PhoneUploadPorts } from "./phoneUpload";

export function usePhoneUpload(context: ControllerContext, ports: PhoneUploadPorts) {
  const phoneUpload = useSlice(context.store, "phoneUpload");
  const { shell } = context.backEnd;
  const sessionId = phoneUpload.session?.sessionId;

  useEffect(() => {
    if (!shell || !phoneUpload.open || sessionId === undefined) return undefined;
    return startPhoneUploadPolling(context, ports);
  }, [context, shell, phoneUpload.open, sessionId, ports]);

  useEffect(() => watchPhoneUploadStudent(context), [context]);
  useEffect(() => () => closePhoneUpload(context), [context]);

  return {
    phoneUploadOpen: phoneUpload.open,
    phoneUploadStatus: phoneUpload.status,
    phoneUploadSession: phoneUpload.session,
    phoneUploadQr: phoneUpload.qr,
    phoneUploadError: phoneUpload.error,
    startPhoneUpload: useCallback(() => startPhoneUpload(context, ports), [context, ports]),
    closePhoneUpload: useCallback(() => closePhoneUpload(context), [context]),
  };
}
