// Format repair: an answer that breaks its skill's output contract is restated
// by the model in the contract's form, without tools and without new content.
import { modelRequestSchema, parse } from "@quorvellin/contracts";
import type { ModelRequest } from "@quorvellin/contracts";
import type { ModelStreamRouter } from "@quorvellin/harness";
import type { OutputValidator, UsageEvent } from "./modelAttempt";
import { retryReason, runWithOneRetry, secondAttemptRunId, withoutTools } from "./modelAttempt";

export interface RepairResult {
  outputText: string;
  usage: UsageEvent | null;
  attempts: 1 | 2;
}

const repairSystemLines = [
  "你只负责修复回答格式，不重新扩展任务、不改变原回答的实质含义。",
  "必须重新阅读下方主任务输出合同，补齐所有必填字段和数组。",
  "只输出一个完整的根JSON对象，不得使用Markdown，不得添加说明文字。",
  "根对象必须直接符合主任务合同，禁止使用answer、content、data、output或result作为外层包装。",
  "不得调用工具，不得编造原始材料中不存在的证据ID。",
];

const streamTexts = { toolRequested: "格式整理过程不能执行其他操作", incomplete: "回答格式整理未完成" };

export function buildRepairRequest(
  primaryRequest: unknown,
  invalidOutput: string,
  validationError: unknown,
  repairRunId: string,
): ModelRequest {
  const primary = parse(modelRequestSchema, primaryRequest);
  const hint = retryReason(validationError, "回答未通过产品结构校验");
  return parse(modelRequestSchema, {
    ...withoutTools(primary),
    runId: repairRunId,
    systemInstructions: [...repairSystemLines, `主任务输出合同：\n${primary.systemInstructions}`].join("\n"),
    userContent: [
      `原始任务：\n${primary.userContent}`,
      `未通过校验的回答：\n${invalidOutput}`,
      `校验提示：${hint}`,
      "请返回修复后的唯一完整JSON对象。",
    ].join("\n\n"),
    routing: {
      taskFamily: primary.routing?.taskFamily ?? "general",
      impact: primary.routing?.impact ?? "standard",
      purpose: "primary",
    },
  });
}

export async function repairStructuredOutput(
  request: unknown,
  runtime: ModelStreamRouter,
  signal: AbortSignal,
  validateOutput: OutputValidator,
): Promise<RepairResult> {
  const first = parse(modelRequestSchema, request);
  const accept = (text: string) => {
    validateOutput(text);
    return text;
  };
  const retry = (text: string, failure: unknown) =>
    buildRepairRequest(first, text, failure, secondAttemptRunId(first.runId, "-retry-2"));
  const { value, usage, attempts } = await runWithOneRetry(first, runtime, signal, streamTexts, accept, retry);
  return { outputText: value, usage, attempts };
}
