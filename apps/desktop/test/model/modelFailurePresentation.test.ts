import { describe, expect, it } from "vitest";
import { asksForRetry, noticeWithoutRetry, presentModelFailure } from "../../src/model/modelFailurePresentation";

const fallback = "这次处理没有完成，请重新处理。";
const structure = "这次回答的结构不完整，澄栎已自动整理但仍未通过核对。请点击“重新处理”，不需要重新描述问题。";
const review = "这次回答尚未完成核对，请点击“重新处理”，不需要重新描述问题。";

describe("presentModelFailure", () => {
  it.each<[string, unknown, string]>([
    ["a readable Chinese message", new Error("  模型任务已取消 "), "模型任务已取消"],
    ["an ASCII message", new Error("The model exceeded the maximum number of tool rounds."), fallback],
    ["the back end's refusal of a large payload", "model run resume payload is too large", fallback],
    ["a blank message", new Error(" \n "), fallback],
    ["an absent value", undefined, fallback],
    ["a message beginning with {", '{"code":"x"}', structure],
    ["a message beginning with [", "[1]", structure],
    ["invalid_type", new Error("字段 invalid_type 出错"), structure],
    ["a skill name", "Skill open-analysis 引用了本次任务之外的证据：ev-9", structure],
    ["a contract failure", new Error("这次回答缺少必要内容（immediate-learning）"), structure],
    ["ZOD in capitals", "ZOD 校验失败", structure],
    ["有效 JSON with a blank", "没有 有效 JSON 对象", structure],
    ["a review failure naming JSON: the schema test first", "独立复核没有返回有效JSON", structure],
    ["a review failure", new Error("独立复核未完成"), review],
    ["a review failure passed on", "重要结果独立复核未完成：独立复核不得调用工具", review],
    ["240 characters", "错".repeat(240), "错".repeat(240)],
    ["241 characters", "错".repeat(241), fallback],
    ["ASCII with Unicode white space only", "timeout\u3000error", fallback],
  ])("%s", (_label, failure, shown) => {
    expect(presentModelFailure(failure)).toBe(shown);
  });

  it("uses the caller's fallback", () => {
    expect(presentModelFailure(new Error("network down"), "请稍后再试。")).toBe("请稍后再试。");
  });
});

describe("a failure text without a retry", () => {
  it.each([
    [structure, true, "这次回答的结构不完整，澄栎已自动整理但仍未通过核对。"],
    [review, true, "这次回答尚未完成核对。"],
    [fallback, true, "这次处理没有完成。"],
    ["模型服务暂时不可用", false, "模型服务暂时不可用"],
    ["请稍后再试。", false, "请稍后再试。"],
  ])("%s", (notice, asks, alone) => {
    expect(asksForRetry(notice)).toBe(asks);
    expect(noticeWithoutRetry(notice)).toBe(alone);
  });
});
