// Binds the phone-upload dialog: opening and closing, the 1 s polling while
// a session is shown, closing on a student switch and when the controller goes away.
import { useCallback, useEffect, useRef } from "react";
import { useSlice } from "../store/store";
import type { ControllerContext } from "./context";
import { closePhoneUpload, startPhoneUpload, startPhoneUploadPolling } from "./phoneUpload";
import type { PhoneUploadPorts } from "./phoneUpload";

export function usePhoneUpload(context: ControllerContext, ports: PhoneUploadPorts) {
  const phoneUpload = useSlice(context.store, "phoneUpload");
  const studentId = useSlice(context.store, "product").workspace.currentStudentId;
  const { shell } = context.backEnd;
  const sessionId = phoneUpload.session?.sessionId;

  useEffect(() => {
    if (!shell || !phoneUpload.open || sessionId === undefined) return undefined;
    return startPhoneUploadPolling(context, ports);
  }, [context, shell, phoneUpload.open, sessionId, ports]);

  const shownFor = useRef(studentId);
  useEffect(() => {
    if (shownFor.current !== studentId && context.store.getState().phoneUpload.open) closePhoneUpload(context);
    shownFor.current = studentId;
  }, [context, studentId]);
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
