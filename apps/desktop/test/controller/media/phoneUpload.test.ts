import { afterEach, describe, expect, it, vi } from "vitest";
import {
  closePhoneUpload,
  pollPhoneUpload,
  startPhoneUpload,
  startPhoneUploadPolling,
  watchPhoneUploadStudent,
} from "../../../src/controller/media/phoneUpload";
import type { PhoneUploadPorts } from "../../../src/controller/media/phoneUpload";
import type { ImageAttachment } from "../../../src/controller/media/mediaFlowPorts";
import type { ImportedImageEvidence, PhoneUploadSession } from "../../../src/infrastructure/nativeCommandTypes";
import { fakeContext } from "../fakeContext";

const scope = { workspaceId: "workspace-local", studentId: "student-local" };

const session = (status: PhoneUploadSession["status"] = "active", uploaded: string[] = []): PhoneUploadSession => ({
  sessionId: "upload-1",
  uploadUrl: "https://192.168.1.5:5173/u/upload-1#key",
  expiresAt: "2026-07-14T08:10:00.000Z",
  status,
  maxUploads: 1,
  uploadedCount: uploaded.length,
  uploaded: uploaded.map((evidenceId) => ({ evidenceId, displayName: "photo.jpg", mediaType: "image/jpeg", byteLength: 10, uploadedAt: "2026-07-14T08:01:00.000Z" })),
});

const image = (id: string): ImportedImageEvidence => ({
  evidence: { id, displayName: `${id}.jpg`, kind: "image", immutable: true, contentRef: `evidence/${id}` },
  mediaType: "image/jpeg",
  dataBase64: "AAAA",
  sha256: "b".repeat(64),
  byteLength: 3,
  importedAt: "2026-07-14T08:01:00.000Z",
});

function ports(images: ImageAttachment[] = []) {
  const state = { images, clearedNotice: 0 };
  const phonePorts: PhoneUploadPorts = {
    attachments: {
      texts: () => [],
      images: () => state.images,
      set: (_texts, next) => void (state.images = next),
      merge: (current, incoming) => [...current.filter((c) => !incoming.some((i) => i.evidence.id === c.evidence.id)), ...incoming],
    },
    scope: () => scope,
    workspaceUsable: () => true,
    openWorkspaceSetup: vi.fn(),
    clearImportNotice: () => void (state.clearedNotice += 1),
    makeQr: async (url) => `qr:${url}`,
  };
  return { state, phonePorts };
}

afterEach(() => vi.useRealTimers());

describe("opening the phone upload", () => {
  it("retries a student the back end does not know yet, 100 ms apart, then shows the QR code", async () => {
    vi.useFakeTimers();
    const startPhoneUploadSession = vi
      .fn()
      .mockRejectedValueOnce("当前学生学习空间不存在：student-local")
      .mockRejectedValueOnce("当前学生学习空间不存在：student-local")
      .mockResolvedValueOnce(session());
    const context = fakeContext({ startPhoneUploadSession });
    const opening = startPhoneUpload(context, ports().phonePorts);
    await vi.advanceTimersByTimeAsync(200);
    await opening;
    expect(startPhoneUploadSession).toHaveBeenCalledTimes(3);
    expect(startPhoneUploadSession).toHaveBeenCalledWith(scope);
    expect(context.store.getState().phoneUpload).toMatchObject({ open: true, status: "active", qr: "qr:https://192.168.1.5:5173/u/upload-1#key" });
  });

  it("gives up after 20 attempts with the back end's text, and at once on another failure", async () => {
    vi.useFakeTimers();
    const unknown = vi.fn(() => Promise.reject("当前学生学习空间不存在"));
    const context = fakeContext({ startPhoneUploadSession: unknown });
    const opening = startPhoneUpload(context, ports().phonePorts);
    await vi.advanceTimersByTimeAsync(5_000);
    await opening;
    expect(unknown).toHaveBeenCalledTimes(20);
    expect(context.store.getState().phoneUpload).toMatchObject({ status: "failed", error: "当前学生学习空间不存在" });

    const refused = vi.fn(() => Promise.reject(""));
    const other = fakeContext({ startPhoneUploadSession: refused });
    await startPhoneUpload(other, ports().phonePorts);
    expect(refused).toHaveBeenCalledTimes(1);
    expect(other.store.getState().phoneUpload.error).toBe("无法启动手机上传，请检查电脑网络");
  });

  it("opens the workspace setup instead when the workspace cannot be used", async () => {
    const startPhoneUploadSession = vi.fn();
    const { phonePorts } = ports();
    await startPhoneUpload(fakeContext({ startPhoneUploadSession }), { ...phonePorts, workspaceUsable: () => false });
    expect(phonePorts.openWorkspaceSetup).toHaveBeenCalled();
    expect(startPhoneUploadSession).not.toHaveBeenCalled();
  });

  it("cancels a session that arrives after the dialog was closed", async () => {
    let deliver: (value: PhoneUploadSession) => void = () => undefined;
    const cancelPhoneUploadSession = vi.fn(async () => null);
    const context = fakeContext({ startPhoneUploadSession: () => new Promise((resolve) => (deliver = resolve)), cancelPhoneUploadSession });
    const opening = startPhoneUpload(context, ports().phonePorts);
    closePhoneUpload(context);
    deliver(session());
    await opening;
    expect(cancelPhoneUploadSession).toHaveBeenCalledWith("upload-1");
    expect(context.store.getState().phoneUpload).toMatchObject({ open: false, status: "idle", session: null });
  });
});

describe("polling the session", () => {
  async function opened(commands: Parameters<typeof fakeContext>[0], images?: ImageAttachment[]) {
    const context = fakeContext({ startPhoneUploadSession: async () => session(), cancelPhoneUploadSession: vi.fn(async () => null), ...commands });
    const made = ports(images);
    await startPhoneUpload(context, made.phonePorts);
    return { context, ...made };
  }

  it("loads each received image once and stops when the session is complete", async () => {
    const statuses = [session("active", ["photo-1"]), session("complete", ["photo-1"])];
    const loadPhoneUploadedImage = vi.fn(async () => image("photo-1"));
    const { context, state, phonePorts } = await opened({ readPhoneUploadSessionStatus: async () => statuses.shift()!, loadPhoneUploadedImage });
    expect(await pollPhoneUpload(context, phonePorts, () => true)).toBe(true);
    expect(await pollPhoneUpload(context, phonePorts, () => true)).toBe(false);
    expect(loadPhoneUploadedImage).toHaveBeenCalledTimes(1);
    expect(loadPhoneUploadedImage).toHaveBeenCalledWith({ sessionId: "upload-1", ...scope, evidenceId: "photo-1" });
    expect(state.images.map((i) => i.evidence.id)).toEqual(["photo-1"]);
    expect(context.store.getState().phoneUpload.session?.status).toBe("complete");
  });

  it("keeps the first 10 images", async () => {
    const ten = Array.from({ length: 10 }, (_, n) => image(`old-${n}`));
    const { context, state, phonePorts } = await opened(
      { readPhoneUploadSessionStatus: async () => session("complete", ["photo-1"]), loadPhoneUploadedImage: async () => image("photo-1") },
      ten,
    );
    await pollPhoneUpload(context, phonePorts, () => true);
    expect(state.images.map((i) => i.evidence.id)).toEqual(ten.map((i) => i.evidence.id));
  });

  it("shows a failed poll and clears it with the next good one", async () => {
    const read = vi.fn().mockRejectedValueOnce("").mockResolvedValueOnce(session());
    const { context, phonePorts } = await opened({ readPhoneUploadSessionStatus: read });
    expect(await pollPhoneUpload(context, phonePorts, () => true)).toBe(true);
    expect(context.store.getState().phoneUpload).toMatchObject({ status: "failed", error: "手机上传状态读取失败" });
    await pollPhoneUpload(context, phonePorts, () => true);
    expect(context.store.getState().phoneUpload.error).toBe("");
  });

  it("polls every second without overlapping and stops when told", async () => {
    vi.useFakeTimers();
    let answer: (value: PhoneUploadSession) => void = () => undefined;
    const read = vi.fn(() => new Promise<PhoneUploadSession>((resolve) => (answer = resolve)));
    const { context, phonePorts } = await opened({ readPhoneUploadSessionStatus: read });
    const stop = startPhoneUploadPolling(context, phonePorts);
    await vi.advanceTimersByTimeAsync(3_000);
    expect(read).toHaveBeenCalledTimes(1);
    answer(session());
    await vi.advanceTimersByTimeAsync(1_000);
    expect(read).toHaveBeenCalledTimes(2);
    stop();
    await vi.advanceTimersByTimeAsync(5_000);
    expect(read).toHaveBeenCalledTimes(2);
  });

  it("closing ends the session at the back end", async () => {
    const { context } = await opened({});
    closePhoneUpload(context);
    expect(context.backEnd.commands.cancelPhoneUploadSession).toHaveBeenCalledWith("upload-1");
    expect(context.media.phoneUploadSessionId).toBeNull();
  });

  it("closes, ending the session, once another student becomes current", async () => {
    const { context } = await opened({});
    const stop = watchPhoneUploadStudent(context);
    const current = context.store.getState().product.workspace.currentStudentId;
    context.dispatch({ type: "studentProfileChanged", studentId: current, displayName: "小雨", grade: "高三" });
    expect(context.store.getState().product.workspace.students[0]?.displayName).toBe("小雨");
    expect(context.store.getState().phoneUpload.open).toBe(true);
    context.dispatch({
      type: "studentAdded",
      student: { id: "student-second", displayName: "孩子2", grade: "高二" },
      conversation: {
        id: "conversation-second",
        workspaceId: "workspace-local",
        studentId: "student-second",
        kind: "primary",
        title: "孩子2的持续对话",
        createdAt: "2026-07-14T08:00:00.000Z",
        updatedAt: "2026-07-14T08:00:00.000Z",
      },
    });
    expect(context.store.getState().phoneUpload).toMatchObject({ open: false, session: null });
    expect(context.backEnd.commands.cancelPhoneUploadSession).toHaveBeenCalledExactlyOnceWith("upload-1");
    stop();
  });
});
