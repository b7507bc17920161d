import { describe, expect, it } from "vitest";
import {
  permissionModeDescription,
  readAgentQueueMode,
  readPermissionMode,
  resolveQueueDelivery,
  steeringMessagesOfRun,
} from "../../../src/rules/runs/agentSession";

const storage = (values: Record<string, string>) => ({ getItem: (key: string) => values[key] ?? null });
const failing = {
  getItem: (): string | null => {
    throw new Error("denied");
  },
};

describe("queue and permission modes", () => {
  it("reads only the known values and falls back on anything else", () => {
    expect(readAgentQueueMode(storage({ "quorvellin:agent-queue-mode": "interrupt" }))).toBe("interrupt");
    expect(readAgentQueueMode(storage({ "quorvellin:agent-queue-mode": "Steer" }))).toBe("steer");
    expect(readAgentQueueMode(failing)).toBe("steer");
    expect(readAgentQueueMode(undefined)).toBe("steer");
    expect(readPermissionMode(storage({ "quorvellin:permission-mode": "custom" }))).toBe("custom");
    expect(readPermissionMode(storage({ "quorvellin:permission-mode": "full" }))).toBe("workspace-full");
    expect(readPermissionMode(failing)).toBe("workspace-full");
    expect(permissionModeDescription("ask")).toBe("澄栎可以查找本机学习资料；保存、修改或联网前会先征求您的同意。");
    expect(permissionModeDescription("other")).toBe(
      "澄栎可以查找本机学习资料，并保存可以撤销的成果；涉及重要操作仍会先问您。",
    );
  });

  it.each([
    ["interrupt", true, false, "interrupt", "selected"],
    ["steer", true, true, "followup", "attachments_require_replan"],
    ["steer", false, false, "followup", "run_not_steerable"],
    ["steer", false, true, "steer", "selected"],
    ["followup", true, false, "followup", "selected"],
  ] as const)("resolves %s (attachments %s, steerable %s)", (mode, attachments, canSteer, delivery, reason) => {
    expect(resolveQueueDelivery(mode, attachments, canSteer)).toEqual({ delivery, reason });
  });
});

describe("steering messages of a run", () => {
  it("keeps the run's steering user messages in time order, equal times in conversation order", () => {
    const message = (id: string, createdAt: string, overrides: Record<string, unknown> = {}) => ({
      id,
      role: "user" as const,
      content: `text ${id}`,
      taskId: "task-1",
      agentRunId: "run-1",
      agentDelivery: "steer" as const,
      createdAt,
      ...overrides,
    });
    const messages = [
      message("m3", "2026-01-01T00:00:02.000Z"),
      message("m1", "2026-01-01T00:00:01.000Z"),
      message("m2", "2026-01-01T00:00:01.000Z"),
      message("other-run", "2026-01-01T00:00:00.000Z", { agentRunId: "run-2" }),
      message("followup", "2026-01-01T00:00:00.000Z", { agentDelivery: "followup" }),
      message("assistant", "2026-01-01T00:00:00.000Z", { role: "assistant" }),
      message("other-task", "2026-01-01T00:00:00.000Z", { taskId: "task-2" }),
    ];
    expect(steeringMessagesOfRun(messages, "task-1", "run-1")).toEqual([
      { id: "m1", content: "text m1", createdAt: "2026-01-01T00:00:01.000Z" },
      { id: "m2", content: "text m2", createdAt: "2026-01-01T00:00:01.000Z" },
      { id: "m3", content: "text m3", createdAt: "2026-01-01T00:00:02.000Z" },
    ]);
  });
});
