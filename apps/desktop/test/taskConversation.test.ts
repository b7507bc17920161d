import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { TaskConversation } from "../src/views/conversation/TaskConversation";
import type { TaskConversationProps } from "../src/views/conversation/TaskConversation";
import { message } from "./support/records";

const none = () => undefined;
const exchange = [
  message("确认强制安装 Skill", { role: "user" }),
  message("没有找到等待二次确认的 Skill。请先把 Skill 的 GitHub 文件地址发给我。", { role: "assistant" }),
  message("先圈关键词，再复述。", { role: "assistant" }),
];
const draw = (props: Partial<TaskConversationProps>) =>
  renderToStaticMarkup(
    createElement(TaskConversation, {
      messages: [],
      looseMessages: exchange,
      taskShown: false,
      goal: undefined,
      goalWaiting: false,
      runStatus: "idle",
      runActivities: [],
      runNotice: "",
      branchable: true,
      onBranch: none,
      onConfirmGoal: none,
      onAdjustGoal: none,
      onStop: none,
      ...props,
    }),
  );

const branchButtons = (html: string) => html.split("从这里换个思路").length - 1;

describe("the conversation", () => {
  it("shows a skill command's reply outside tasks, with a branch point under each answer", () => {
    const html = draw({});
    expect(html).toContain("没有找到等待二次确认的 Skill。");
    expect(html).toContain('aria-label="持续对话"');
    expect(branchButtons(html)).toBe(2);
  });
});
