import { describe, expect, it } from "vitest";
import {
  formatWeixinReply,
  weixinAcknowledgement,
  weixinApprovalMessage,
  weixinCommandFailureReply,
  weixinSafeFailureText,
  weixinStoppedReply,
} from "../../../src/rules/weixin/weixinRemoteReply";
import type { WeixinAttachment } from "../../../src/rules/weixin/weixinRemoteControl";

const fixedReply =
  "任务已经完成，完整结果已保存在电脑端。\n\n这次结果暂时没有成功转换成适合微信阅读的文字。您可以直接回复“请简要总结刚才的结果”，我会继续说明。";

describe("formatWeixinReply", () => {
  it.each([
    ["", fixedReply],
    ['{"facts": [1,2', fixedReply],
    ["[1, 2]", fixedReply],
    ["{不是 JSON", "任务已经完成。\n\n{不是 JSON\n\n如果需要调整，直接在微信里告诉我即可。"],
    ["结论 {\"facts\": 1}", "任务已经完成。\n\n结论 {\"facts\": 1}\n\n如果需要调整，直接在微信里告诉我即可。"],
  ])("text without presentation %j", (text, reply) => {
    expect(formatWeixinReply(null, text)).toBe(reply);
  });

  it("lists the first 8 items of a presentation and tidies the wording", () => {
    const reply = formatWeixinReply(
      {
        heading: "函数复习",
        paragraphs: ["第一段", "第二段"],
        insight: "",
        sectionTitle: "## 可逆行动建议",
        items: Array.from({ length: 12 }, (_, i) => (i === 0 ? { label: "先做", text: "错题" } : { text: `项${i + 1}` })),
      },
      "ignored",
    );
    expect(reply).toBe(
      [
        "我已经完成“函数复习”。",
        "第一段\n第二段",
        "## 下一步建议\n1. 先做：错题\n2. 项2\n3. 项3\n4. 项4\n5. 项5\n6. 项6\n7. 项7\n8. 项8",
        "如果需要调整，直接在微信里告诉我即可，不用回到电脑重新确认。",
      ].join("\n\n"),
    );
  });

  it("fits a long reply to 5972 units, never splitting a surrogate pair", () => {
    const fitted = formatWeixinReply(null, "长".repeat(7000));
    expect(fitted).toBe(`${("任务已经完成。\n\n" + "长".repeat(7000)).slice(0, 5972)}…\n\n内容较长，完整结果已保存在电脑端。`);
    // "任务已经完成。\n\n" is 9 units: an emoji straddling unit 5972 is left out whole.
    const emoji = formatWeixinReply(null, `${"长".repeat(5962)}😀${"长".repeat(100)}`);
    expect(emoji.startsWith(`任务已经完成。\n\n${"长".repeat(5962)}…`)).toBe(true);
    const exact = "长".repeat(6000 - "任务已经完成。\n\n\n\n如果需要调整，直接在微信里告诉我即可。".length);
    expect(formatWeixinReply(null, exact)).toHaveLength(6000);
  });
});

describe("fixed replies", () => {
  it("writes the approval message in eight lines", () => {
    const request = {
      id: "r",
      signature: "s",
      workspaceId: "w",
      studentId: "s",
      actionLabel: "更新记忆",
      detail: "把函数薄弱点写入学习记忆",
      argumentSummary: "当前学生的学习记忆",
      reversible: false,
      expiresAt: "",
    };
    expect(weixinApprovalMessage(request, "012345").split("\n")).toEqual([
      "等待确认：任务进行到“更新记忆”时需要您确认。",
      "把函数薄弱点写入学习记忆",
      "操作范围：当前学生的学习记忆",
      "注意：这项操作执行后不可恢复。",
      "",
      "5 分钟内回复“确认 012345”继续，",
      "或回复“拒绝 012345”停止。",
      "口令只对当前学生的本次操作有效，转发或重复使用无效。",
    ]);
    expect(weixinApprovalMessage({ ...request, reversible: true }, "1").split("\n")[3]).toBe("这项操作之后仍可更正或撤销。");
  });

  const attachment = (kind: WeixinAttachment["kind"]): WeixinAttachment => ({
    kind,
    fileName: "作业.pdf",
    mediaType: "",
    encryptedQueryParam: "",
    aesKeyEncoding: "base64",
  });
  it.each([
    [undefined, "处理中：已收到。您已启用长期信任，普通任务会直接开始，不用回到电脑确认；完成后我会把结果发回这里。"],
    [attachment("image"), "处理中：图片已收到，正在安全下载并放入当前学生的资料空间。"],
    [attachment("file"), "处理中：文件“作业.pdf”已收到，正在安全导入并读取。"],
    [attachment("voice"), "处理中：语音已收到，正在安全下载并转换为文字。"],
  ])("acknowledges %j", (kind, text) => {
    const command = { providerMessageId: "1", text: "t", contextToken: "c", fromUserId: "o", ...(kind ? { attachment: kind } : {}) };
    expect(weixinAcknowledgement(command)).toBe(text);
  });

  it.each([
    ["微信资料过大，暂时无法导入", "微信资料过大，暂时无法导入"],
    ["Failed to fetch", "微信资料暂时无法处理"],
    ["无法读取 https://example.org/a", "微信资料暂时无法处理"],
    ["无法打开 /home/family/作业.pdf", "微信资料暂时无法处理"],
    ["无法打开 C:\\Users\\作业.pdf", "微信资料暂时无法处理"],
    ["密钥 sk-abcdefghijkl 无效", "微信资料暂时无法处理"],
    ["", "微信资料暂时无法处理"],
  ])("keeps internal failure text %j out of the chat", (failure, text) => {
    expect(weixinSafeFailureText(failure)).toBe(text);
  });

  it("prefixes failures and stopped runs", () => {
    expect(weixinCommandFailureReply("微信语音解码失败")).toBe("遇到问题：这份微信资料没有处理成功。微信语音解码失败");
    expect(weixinStoppedReply("")).toBe("遇到问题：任务已停止\n\n您可以直接在微信里补充要求后重试。");
    expect(weixinStoppedReply("fetch failed")).toBe("遇到问题：微信资料暂时无法处理\n\n您可以直接在微信里补充要求后重试。");
  });
});
