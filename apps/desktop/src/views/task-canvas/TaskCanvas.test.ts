import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import type { ConversationMessageRecord } from "@quorvellin/contracts";
import { expertProfileList } from "@quorvellin/skills";
import type { ComposerRegionProps } from "../composer/ComposerRegion";
import type { LiveRunResponseProps } from "../live-response/LiveRunResponse";
import { TaskCanvas } from "./TaskCanvas";
import type { TaskCanvasProps } from "./TaskCanvas";
import { messageLines } from "./starterScenarios";

const none = () => undefined;
const handlers = new Proxy({}, { get: () => none });
const message = (id: string, role: "user" | "assistant", content: string, sourceIds: string[] = []): ConversationMessageRecord => ({
  id,
  conversationId: "conversation-1",
  workspaceId: "workspace-local",
  studentId: "student-local",
  role,
  kind: "message",
  content,
  sourceIds,
  taskId: "task-1",
  createdAt: "2026-03-01T08:00:00.000Z",
});
const task = {
  id: "task-1",
  title: "二次函数顶点",
  status: "awaiting_confirmation" as const,
  goal: {
    summary: "讲清顶点公式",
    deliverables: ["一份讲解"],
    completionCriteria: ["会做自测题"],
    sourceSummary: "孩子的错题",
    requiresConfirmation: true,
  },
};
const base: TaskCanvasProps = {
  ...(handlers as TaskCanvasProps),
  currentStudent: { id: "student-local", displayName: "孩子1", grade: "高一" },
  selectedTask: undefined,
  taskStatusLabel: "",
  taskSelection: { kind: "empty" },
  freshTask: true,
  runStatus: "idle",
  approvalPending: false,
  companion: null,
  recoverableRuns: [],
  tasks: [],
  students: [],
  dueScheduledReminder: null,
  chosenExpert: null,
  chosenExpertScenarios: [],
  activeBranch: undefined,
  visibleTaskMessages: [],
  legacyMessages: [],
  secondChildConfirmation: false,
  familyTaskState: null,
  goalConfirmationTaskId: null,
  generatedImage: null,
  resultSection: null,
  liveResponse: { ...(handlers as LiveRunResponseProps), runStatus: "idle", pendingApproval: null } as LiveRunResponseProps,
  composer: {
    ...(handlers as ComposerRegionProps),
    pendingTextAttachments: [],
    pendingImageAttachments: [],
    importStatus: "idle",
    importFeedback: "",
    pendingAudioRetries: [],
    composerText: "",
    voiceInputStatus: "idle",
    voiceConversationState: "off",
    queueMode: "steer",
    permissionMode: "workspace-full",
    chosenExpert: null,
  } as unknown as ComposerRegionProps,
  scrollRef: null,
};
const draw = (props: Partial<TaskCanvasProps>) => renderToStaticMarkup(createElement(TaskCanvas, { ...base, ...props }));

describe("messageLines", () => {
  it("makes two paragraphs and one break of lines with an empty one between", () => {
    expect(messageLines("第一行\n\n第二行")).toEqual([
      { kind: "p", text: "第一行" },
      { kind: "br", text: "" },
      { kind: "p", text: "第二行" },
    ]);
  });
});

describe("TaskCanvas", () => {
  it("opens a fresh task with the welcome workbench, three starters and the draft status", () => {
    const html = draw({});
    expect(html).toContain('<span class="status status-draft">无任务</span>');
    expect(html).toContain("<h1>与澄栎持续对话</h1>");
    expect(html).toContain('aria-label="开始第一个学习任务"');
    expect(html.match(/class="starter-icon starter-icon-/g)).toHaveLength(3);
    expect(html).toContain("描述今天的任务");
  });

  it("shows the messages as text with paragraphs, breaks, the source chip and branch points", () => {
    const messages = [
      message("m1", "user", "<img src=x onerror=alert(1)>"),
      message("m2", "assistant", "第一段\n\n第二段", ["e1", "e2"]),
    ];
    const html = draw({ selectedTask: task, freshTask: false, taskSelection: { kind: "explicit" }, visibleTaskMessages: messages });
    expect(html).toContain("&lt;img src=x onerror=alert(1)&gt;");
    expect(html).not.toContain("<img");
    expect(html).toContain("<p>第一段</p><br/><p>第二段</p>");
    expect(html).toContain("参考 2 条资料");
    expect(html.split("从这里换个思路")).toHaveLength(2);
    expect(html).not.toContain("welcome-workbench");
    expect(draw({ visibleTaskMessages: messages, runStatus: "running" })).not.toContain("从这里换个思路");
    expect(draw({ visibleTaskMessages: messages, approvalPending: true })).not.toContain("从这里换个思路");
  });

  it("shows the goal card, with its buttons only for the task awaiting confirmation", () => {
    const shown = { selectedTask: task, freshTask: false, familyTaskState: { label: "等待确认", tone: "attention" } };
    const waiting = draw({ ...shown, goalConfirmationTaskId: "task-1" });
    expect(waiting).toContain('aria-label="本次任务目标"');
    expect(waiting).toContain('class="family-task-state family-task-state-attention">等待确认');
    expect(waiting).toContain("按这个目标开始");
    const settled = draw(shown);
    expect(settled).toContain("讲清顶点公式");
    expect(settled).not.toContain("按这个目标开始");
  });

  it("shows the missing-task notice instead of the welcome", () => {
    const html = draw({ freshTask: false, taskSelection: { kind: "missing" } });
    expect(html).toContain("这项任务已不存在或尚未同步");
    expect(html).not.toContain("welcome-workbench");
  });

  it("introduces a chosen expert with its scenarios, and shows no companion without one", () => {
    const expert = expertProfileList[0]!;
    const html = draw({ chosenExpert: expert, chosenExpertScenarios: [{ label: "不会做", prompt: "p" }] });
    expect(html).toContain(`aria-label="已指定${expert.displayName}"`);
    expect(html).toContain(`aria-label="${expert.displayName}常见问题"`);
    expect(html).not.toContain("welcome-workbench");
    expect(html).not.toContain("growth-companion");
  });

  it("puts the legacy conversation in a closed box without chips or branch points", () => {
    const html = draw({ legacyMessages: [message("m3", "assistant", "旧回答", ["e1"])] });
    expect(html).toContain('<details class="legacy-conversation"><summary>早期对话（1）</summary>');
    expect(html).not.toContain("参考 1 条资料");
    expect(html).not.toContain("从这里换个思路");
  });
});
