import { buildModelRequest } from "@quorvellin/harness";
import { describe, expect, it } from "vitest";
import { buildRepairRequest, repairStructuredOutput } from "../../src/model/structuredOutputRepair";
import { modelConnection } from "../../../../packages/contracts/test/fixtures";
import { testPlan } from "../../../../packages/harness/test/planFixture";
import { answer, done, fail, say, scriptedRuntime, toolCall, usage } from "./scriptedRuntime";

const primary = buildModelRequest(
  testPlan({ runId: "run-6", skillId: "open-analysis", userContent: "分析一下", allowedTools: ["workspace.search"] }),
  modelConnection,
  0.2,
);
const repairRunId = "repair-6f1c0e1e-3f7b-4c51-8d61-2b3c4d5e6f70";
const request = buildRepairRequest(primary, "不是JSON", new Error("这次回答缺少必要内容（open-analysis）"), repairRunId);
const signal = () => new AbortController().signal;
const onlyJson = (text: string) => {
  if (!text.startsWith("{")) throw new Error(`Not an object: ${text}`);
};

describe("buildRepairRequest", () => {
  it("restates the contract and the failed answer, without tools", () => {
    expect(primary.tools).toBeDefined();
    expect(request).toEqual({
      runId: repairRunId,
      model: primary.model,
      systemInstructions: [
        "你只负责修复回答格式，不重新扩展任务、不改变原回答的实质含义。",
        "必须重新阅读下方主任务输出合同，补齐所有必填字段和数组。",
        "只输出一个完整的根JSON对象，不得使用Markdown，不得添加说明文字。",
        "根对象必须直接符合主任务合同，禁止使用answer、content、data、output或result作为外层包装。",
        "不得调用工具，不得编造原始材料中不存在的证据ID。",
        `主任务输出合同：\n${primary.systemInstructions}`,
      ].join("\n"),
      userContent: "原始任务：\n分析一下\n\n未通过校验的回答：\n不是JSON\n\n校验提示：这次回答缺少必要内容（open-analysis）\n\n请返回修复后的唯一完整JSON对象。",
      attachmentFragments: [],
      routing: { taskFamily: "general", impact: "standard", purpose: "primary" },
      maxCostCny: 0.2,
    });
  });

  it("hints generically when the failure has no message", () => {
    expect(buildRepairRequest(primary, "x", undefined, repairRunId).userContent).toContain("校验提示：回答未通过产品结构校验\n\n");
  });
});

describe("repairStructuredOutput", () => {
  it("accepts a valid first answer", async () => {
    await expect(repairStructuredOutput(request, scriptedRuntime(answer('{"ok":1}', usage(5, 5, 0.01))), signal(), onlyJson)).resolves.toEqual({
      outputText: '{"ok":1}',
      usage: usage(5, 5, 0.01),
      attempts: 1,
    });
  });

  it("sends the whole first repair prompt as the second one's task, under -retry-2", async () => {
    const runtime = scriptedRuntime(answer("还是文字", usage(10, 2)), answer('{"ok":2}', usage(12, 3)));
    await expect(repairStructuredOutput(request, runtime, signal(), onlyJson)).resolves.toEqual({
      outputText: '{"ok":2}',
      usage: usage(22, 5),
      attempts: 2,
    });
    const [, second] = runtime.requests;
    expect(second).toEqual(buildRepairRequest(request, "还是文字", new Error("Not an object: 还是文字"), `${repairRunId}-retry-2`));
    expect(second?.userContent.startsWith(`原始任务：\n${request.userContent}\n\n未通过校验的回答：\n还是文字`)).toBe(true);
    expect(second?.systemInstructions.endsWith(`主任务输出合同：\n${request.systemInstructions}`)).toBe(true);
  });

  it("fails with the second validation failure", async () => {
    const runtime = scriptedRuntime(answer("一"), answer("二"));
    await expect(repairStructuredOutput(request, runtime, signal(), onlyJson)).rejects.toThrow("Not an object: 二");
  });

  it.each([
    ["a tool request", [toolCall, done], "格式整理过程不能执行其他操作"],
    ["a failed stream", [say("{"), fail("本次调用超出费用上限", "cost_limit_exceeded")], "本次调用超出费用上限"],
    ["a stream without completed", [say("{}")], "回答格式整理未完成"],
  ])("ends at once on %s", async (_label, events, message) => {
    const runtime = scriptedRuntime(events, answer("{}"));
    await expect(repairStructuredOutput(request, runtime, signal(), onlyJson)).rejects.toThrow(message);
    expect(runtime.requests).toHaveLength(1);
  });

  it("does not retry after an abort", async () => {
    const controller = new AbortController();
    const runtime = scriptedRuntime(() => {
      controller.abort();
      return answer("文字");
    }, answer("{}"));
    await expect(repairStructuredOutput(request, runtime, controller.signal, onlyJson)).rejects.toThrow("Not an object: 文字");
    expect(runtime.requests).toHaveLength(1);
  });
});
