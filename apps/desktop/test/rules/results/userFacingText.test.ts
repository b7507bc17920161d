import { describe, expect, it } from "vitest";
import { tidyActionWording, toUserFacingText } from "../../../src/rules/results/userFacingText";

describe("toUserFacingText", () => {
  it.each([
    ["用户可能需要复习函数。该学生已经掌握了导数。", "可能需要复习函数。已经掌握了导数。"],
    ["当前学习者还没有完成练习！ 对方希望多练。", "还没有完成练习！ 希望多练。"],
    ["用户的作业", "用户的作业"],
    ["我告诉用户可以休息", "我告诉用户可以休息"],
    ["面向用户的建议：先复习错题", "先复习错题"],
    ["学习者说明: 先读题", "先读题"],
    ["先读题。面向用户的建议：先复习错题", "先读题。面向用户的建议：先复习错题"],
    ["用户建议：用户需要休息", "用户需要休息"],
    ["  没有需要改的词  \n", "没有需要改的词"],
  ])("%j → %j", (input, output) => {
    expect(toUserFacingText(input)).toBe(output);
  });

  it("tidies the action wording after the subjects are gone", () => {
    expect(toUserFacingText("该家长可以这样做。\n## 可逆行动建议\n\n1. 可撤销：删除旧计划")).toBe(
      "可以这样做。\n## 下一步建议\n1. 删除旧计划",
    );
  });
});

describe("tidyActionWording", () => {
  it.each([
    ["## 可逆行动建议\n\n\n先做这个", "## 下一步建议\n先做这个"],
    ["前言\n  ### 可逆行动建议  \n  \n- 一", "前言\n  ### 下一步建议\n- 一"],
    ["可逆行动建议", "下一步建议"],
    ["####### 可逆行动建议\n正文", "####### 可逆行动建议\n正文"],
    ["可逆行动建议如下\n正文", "可逆行动建议如下\n正文"],
    ["1. 可撤销：删除旧计划", "1. 删除旧计划"],
    ["- 可撤销:重做", "- 重做"],
    ["* 可撤销：\n重做一次", "* 重做一次"],
    ["2、可撤销： 换一本书\n  3.可撤销:再试", "2、换一本书\n  3.再试"],
    ["说明里的可撤销：不动", "说明里的可撤销：不动"],
    ["-可撤销：不是列表", "-可撤销：不是列表"],
  ])("%j → %j", (input, output) => {
    expect(tidyActionWording(input)).toBe(output);
  });
});
