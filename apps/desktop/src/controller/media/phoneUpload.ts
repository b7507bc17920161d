// A photo from the phone into the current task: a short-lived upload session
// shown as a QR code, polled every second, each received image loaded once
// and attached. A generation counter drops answers of an older dialog.
import { failureTextOr } from "../../infrastructure/failureText";
import type { ImportedImageEvidence, PhoneUploadSession } from "../../infrastructure/nativeCommandTypes";
import { patchSlice } from "../../store/store";
import type { ControllerContext } from "../context";
import type { PhoneUploadScope } from "./mediaRefs";
import type { AttachmentPort } from "./mediaFlowPorts";

export interface PhoneUploadPorts {
  attachments: Pick<AttachmentPort, "images" | "texts" | "set" | "merge">;
  scope(): PhoneUploadScope | null;
  /** The workspace can be used; otherwise its setup opens instead. */
  workspaceUsable(): boolean;
  openWorkspaceSetup(): void;
  /** Clears the import notice once a photo arrived. */
  clearImportNotice(): void;
  makeQr?: (url: string) => Promise<string>;
  timers?: Pick<typeof globalThis, "setTimeout" | "clearTimeout" | "setInterval" | "clearInterval">;
}

const unknownStudent = "当前学生学习空间不存在";
const startAttempts = 20;
const retryDelayMs = 100;
export const phoneUploadPollMs = 1_000;

async function pageQr(url: string): Promise<string> {
  const { toDataURL } = await import("qrcode");
  return toDataURL(url, { errorCorrectionLevel: "M", width: 260, margin: 1, color: { dark: "#17251c", light: "#ffffff" } });
}

const wait = (timers: NonNullable<PhoneUploadPorts["timers"]>, ms: number) =>
  new Promise<void>((resolve) => timers.setTimeout(resolve, ms));

export async function startPhoneUpload(context: ControllerContext, ports: PhoneUploadPorts): Promise<void> {
  if (!context.backEnd.shell) return;
  if (!ports.workspaceUsable()) {
    ports.openWorkspaceSetup();
    return;
  }
  const scope = ports.scope();
  if (scope === null) return;
  const refs = context.media;
  const timers = ports.timers ?? globalThis;
  refs.phoneUploadGeneration += 1;
  const generation = refs.phoneUploadGeneration;
  refs.phoneUploadSeenIds = new Set();
  refs.phoneUploadScope = scope;
  patchSlice(context.store, "phoneUpload", { open: true, status: "starting", session: null, qr: "", error: "" });
  const commands = context.backEnd.commands;
  try {
    let session: PhoneUploadSession | null = null;
    for (let attempt = 1; attempt <= startAttempts && session === null; attempt += 1) {
      try {
        session = await commands.startPhoneUploadSession(scope);
      } catch (reason) {
        // The autosave of a newly created student may still be under way.
        if (!failureTextOr(reason, "").includes(unknownStudent) || attempt === startAttempts) throw reason;
        await wait(timers, retryDelayMs);
      }
    }
    if (session === null) throw new Error("无法建立手机上传通道");
    if (refs.phoneUploadGeneration !== generation) {
      commands.cancelPhoneUploadSession(session.sessionId).catch(() => undefined);
      return;
    }
    const qr = await (ports.makeQr ?? pageQr)(session.uploadUrl);
    if (refs.phoneUploadGeneration !== generation) {
      commands.cancelPhoneUploadSession(session.sessionId).catch(() => undefined);
      return;
    }
    refs.phoneUploadSessionId = session.sessionId;
    patchSlice(context.store, "phoneUpload", { session, qr, status: "active" });
  } catch (reason) {
    if (refs.phoneUploadGeneration !== generation) return;
    refs.phoneUploadSessionId = null;
    refs.phoneUploadScope = null;
    patchSlice(context.store, "phoneUpload", {
      status: "failed",
      error: failureTextOr(reason, "无法启动手机上传，请检查电脑网络"),
    });
  }
}

export function closePhoneUpload(context: ControllerContext): void {
  const refs = context.media;
  refs.phoneUploadGeneration += 1;
  const sessionId = refs.phoneUploadSessionId;
  refs.phoneUploadSessionId = null;
  refs.phoneUploadScope = null;
  refs.phoneUploadSeenIds = new Set();
  patchSlice(context.store, "phoneUpload", { open: false, status: "idle", session: null, qr: "", error: "" });
  if (context.backEnd.shell && sessionId !== null) {
    context.backEnd.commands.cancelPhoneUploadSession(sessionId).catch(() => undefined);
  }
}

/** Closes an open phone upload once another student becomes current: a session serves the student it was opened for. */
export function watchPhoneUploadStudent(context: ControllerContext): () => void {
  let shownFor = context.store.getState().product.workspace.currentStudentId;
  return context.store.subscribe(() => {
    const state = context.store.getState();
    const studentId = state.product.workspace.currentStudentId;
    if (studentId === shownFor) return;
    shownFor = studentId;
    if (state.phoneUpload.open) closePhoneUpload(context);
  });
}

/**
 * One poll of the open session. `current` tells, when an answer arrives,
 * whether this polling still counts. Answers whether to poll again.
 */
export async function pollPhoneUpload(
  context: ControllerContext,
  ports: Pick<PhoneUploadPorts, "attachments" | "clearImportNotice">,
  current: () => boolean,
): Promise<boolean> {
  const refs = context.media;
  const sessionId = refs.phoneUploadSessionId;
  const scope = refs.phoneUploadScope;
  if (sessionId === null || scope === null) return false;
  const stillOurs = () => current() && refs.phoneUploadSessionId === sessionId;
  try {
    const session = await context.backEnd.commands.readPhoneUploadSessionStatus(sessionId);
    if (!stillOurs()) return false;
    for (const uploaded of session.uploaded) {
      if (refs.phoneUploadSeenIds.has(uploaded.evidenceId)) continue;
      const image: ImportedImageEvidence = await context.backEnd.commands.loadPhoneUploadedImage({
        sessionId,
        ...scope,
        evidenceId: uploaded.evidenceId,
      });
      if (!stillOurs()) return false;
      refs.phoneUploadSeenIds.add(uploaded.evidenceId);
      const { attachments } = ports;
      const images = attachments.merge(attachments.images(), [image]).slice(0, 10);
      attachments.set(attachments.texts(), images);
      ports.clearImportNotice();
    }
    patchSlice(context.store, "phoneUpload", { session, error: "" });
    return session.status === "active";
  } catch (reason) {
    if (!stillOurs()) return false;
    patchSlice(context.store, "phoneUpload", { status: "failed", error: failureTextOr(reason, "手机上传状态读取失败") });
    return true;
  }
}

/** Polls at once and then every second, never two at a time; answers the stop. */
export function startPhoneUploadPolling(
  context: ControllerContext,
  ports: Pick<PhoneUploadPorts, "attachments" | "clearImportNotice" | "timers">,
): () => void {
  const timers = ports.timers ?? globalThis;
  let active = true;
  let running = false;
  const tick = () => {
    if (!active || running) return;
    running = true;
    pollPhoneUpload(context, ports, () => active)
      .then((again) => {
        if (!again) stop();
      })
      .finally(() => {
        running = false;
      });
  };
  const interval = timers.setInterval(tick, phoneUploadPollMs);
  const stop = () => {
    active = false;
    timers.clearInterval(interval);
  };
  tick();
  return stop;
}
