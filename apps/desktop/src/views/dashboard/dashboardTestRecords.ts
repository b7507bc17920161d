// Records shared by the dashboard's tests.
import type { ScheduledTaskRecord } from "@quorvellin/contracts";

export function activeSchedule(updatedAt: string): ScheduledTaskRecord {
  return {
    workspaceId: "w",
    studentId: "s1",
    id: "plan-1",
    origin: "user",
    instruction: "每天背二十个单词",
    schedule: { kind: "recurring", expression: "每天 20:00", timezone: "Asia/Shanghai" },
    status: "active",
    createdAt: updatedAt,
    updatedAt,
  };
}
