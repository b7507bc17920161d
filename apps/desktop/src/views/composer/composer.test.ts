import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { composerCanSend } from "../../controller/requests/useRequests";
import { ComposerRegion } from "./ComposerRegion";
import type { ComposerRegionProps } from "./ComposerRegion";
import { attachmentSize, audioRetryLabel, composerPlaceholder, enterSends, voiceStatusText } from "./composerKeys";

describe("the send rule", () => {
  // In the organising context a text that names no other skill stays with organising.
  const organise = "请帮我归类这些内容";
  it.each([
    { name: "blank text with one image", text: " ", images: 1, texts: 0, running: false, approval: false, sends: true },
    { name: "blank text, nothing attached", text: "  ", images: 0, texts: 0, running: false, approval: false, sends: false },
    { name: "a question", text: "二次函数顶点怎么求", images: 0, texts: 0, running: false, approval: false, sends: true },
    { name: "a pending approval", text: "二次函数顶点怎么求", images: 0, texts: 0, running: false, approval: true, sends: false },
    { name: "organising without a text", text: organise, images: 0, texts: 0, running: false, approval: false, sends: false },
    { name: "organising with a text", text: organise, images: 0, texts: 1, running: false, approval: false, sends: true },
    { name: "organising while running", text: organise, images: 0, texts: 0, running: true, approval: false, sends: true },
  ])("$name", ({ text, images, texts, running, approval, sends }) => {
    expect(
      composerCanSend({
        text,
        skillId: text === organise ? "document-organization" : "immediate-learning",
        running,
        approvalPending: approval,
        textAttachments: texts,
        imageAttachments: images,
      }),
    ).toBe(sends);
  });
});

describe("composer keys and texts", () => {
  it.each([
    { name: "Enter", key: "Enter", shiftKey: false, isComposing: false, keyCode: 13, sends: true },
    { name: "Shift+Enter", key: "Enter", shiftKey: true, isComposing: false, keyCode: 13, sends: false },
    { name: "Enter while composing", key: "Enter", shiftKey: false, isComposing: true, keyCode: 13, sends: false },
    { name: "WebKit's Enter that ends a composition", key: "Enter", shiftKey: false, isComposing: false, keyCode: 229, sends: false },
    { name: "another key", key: "a", shiftKey: false, isComposing: false, keyCode: 65, sends: false },
  ])("$name", ({ name: _name, sends, ...event }) => {
    expect(enterSends(event)).toBe(sends);
  });

  it("words sizes, retries, placeholders and the voice line", () => {
    expect(attachmentSize(1536)).toBe("1.5 KiB");
    expect(audioRetryLabel([2, 5], "讲座.m4a")).toBe("重试第 2、5 段 · 讲座.m4a");
    expect(audioRetryLabel([], "讲座.m4a")).toBe("重试音频转写 · 讲座.m4a");
    expect(composerPlaceholder(true, "interrupt")).toBe("输入新的目标，发送后将停止当前任务…");
    expect(composerPlaceholder(false, "interrupt")).toBe("说说你现在最想弄清楚的事情…");
    expect(voiceStatusText("recording", 7, "", "")).toBe("正在录音 7 / 30 秒");
    expect(voiceStatusText("idle", 0, "", "语音对话已暂停")).toBe("语音对话已暂停");
    expect(voiceStatusText("failed", 0, "麦克风不可用", "x")).toBe("麦克风不可用");
  });
});

const none = () => undefined;
const base: ComposerRegionProps = {
  pendingTextAttachments: [],
  pendingImageAttachments: [],
  importStatus: "idle",
  importFeedback: "",
  pendingAudioRetries: [],
  composerText: "",
  running: false,
  approvalPending: false,
  canSend: false,
  queueMode: "steer",
  permissionMode: "workspace-full",
  chosenExpert: null,
  phoneUploadStatus: "idle",
  desktopRuntime: true,
  voiceInputStatus: "idle",
  recordingSeconds: 0,
  voiceError: "",
  voiceConversationState: "off",
  voiceConversationStatus: "",
  composerRef: none,
  removePendingAttachment: none,
  retryAudioTranscription: none,
  submitComposer: none,
  importLocalEvidence: none,
  startPhoneUpload: none,
  setComposerText: none,
  stopRecording: none,
  cancelRecording: none,
  dismissVoiceError: none,
  stopVoiceConversation: none,
  toggleVoiceConversation: none,
  toggleVoiceInput: none,
  setQueueMode: none,
  setPermissionMode: none,
  setChosenExpertId: none,
};
const draw = (props: Partial<ComposerRegionProps>) => renderToStaticMarkup(createElement(ComposerRegion, { ...base, ...props }));

describe("ComposerRegion", () => {
  it("lists text then image attachments with sizes and remove buttons", () => {
    const html = draw({
      pendingTextAttachments: [{ evidence: { id: "e1", displayName: "笔记.txt" }, byteLength: 1536 }],
      pendingImageAttachments: [{ evidence: { id: "e2", displayName: "错题.png" }, byteLength: 2048 }],
    });
    expect(html).toContain("已加入 2 份资料");
    expect(html.indexOf("笔记.txt")).toBeLessThan(html.indexOf("错题.png"));
    expect(html).toContain("<small>1.5 KiB</small>");
    expect(html).toContain('aria-label="移除错题.png"');
  });

  it("shows the agent controls when idle and the queue mode while running, naming it on the send button", () => {
    const idle = draw({ chosenExpert: { displayName: "数学老师" } });
    expect(idle).toContain('aria-label="澄栎可以怎么帮您"');
    expect(idle).toContain('aria-label="已指定数学老师"');
    expect(idle).toContain('title="澄栎可以查找本机学习资料，并保存可以撤销的成果；涉及重要操作仍会先问您。"');
    expect(idle).toMatch(/class="send-button" title="发送"/);
    const running = draw({ running: true, queueMode: "followup" });
    expect(running).toContain('aria-label="这条消息如何处理"');
    expect(running).not.toContain("澄栎可以怎么帮您");
    expect(running).toMatch(/class="send-button" title="完成后处理"/);
  });

  it("locks the text area and send button while an approval waits, and the shell buttons outside the shell", () => {
    const html = draw({ approvalPending: true, desktopRuntime: false });
    expect(html).toMatch(/aria-label="对话输入"[^>]*disabled=""/);
    expect(html).toMatch(/aria-label="添加本地资料" disabled=""/);
    expect(html).toMatch(/aria-label="用手机拍照上传图片" disabled=""/);
    expect(html).toMatch(/class="send-button"[^>]*disabled=""/);
  });

  it("shows the voice line with recording controls", () => {
    const html = draw({ voiceInputStatus: "recording", recordingSeconds: 12 });
    expect(html).toContain('class="task-composer voice-active"');
    expect(html).toContain('class="voice-input-status recording" role="status"');
    expect(html).toContain("正在录音 12 / 30 秒");
    expect(html).toContain('aria-label="取消本次录音"');
  });
});
