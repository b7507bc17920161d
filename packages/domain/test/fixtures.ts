// A two-student workspace that the reducer tests change one action at a time.
import { validateProductSnapshot } from "../src";
import type { ProductState } from "../src";

export const at = "2026-07-14T08:00:00.000Z";
export const later = (minutes: number) => new Date(Date.parse(at) + minutes * 60000).toISOString();

export function task(id: string, studentId: string, extra: Record<string, unknown> = {}) {
  return {
    id,
    workspaceId: "w",
    studentId,
    title: `任务 ${id}`,
    status: "completed",
    createdAt: at,
    updatedAt: at,
    ...extra,
  };
}

export function message(id: string, createdAt: string, extra: Record<string, unknown> = {}) {
  return {
    id,
    conversationId: "conversation-s1",
    workspaceId: "w",
    studentId: "s1",
    role: "user",
    kind: "message",
    content: `消息 ${id}`,
    createdAt,
    ...extra,
  };
}

export function branch(id: string, forkedAtMessageId: string, parentBranchId?: string) {
  return {
    id,
    ...(parentBranchId === undefined ? {} : { parentBranchId }),
    forkedAtMessageId,
    label: `分支 ${id}`,
    createdAt: later(30),
  };
}

export function artifact(id: string, taskId: string, studentId = "s1", extra: Record<string, unknown> = {}) {
  return {
    id,
    workspaceId: "w",
    studentId,
    taskId,
    title: `成果 ${id}`,
    status: "proposed",
    version: 1,
    createdAt: at,
    ...extra,
  };
}

export const workspace = {
  id: "w",
  name: "家庭学习空间",
  students: [
    { id: "s1", displayName: "小明", grade: "高二" },
    { id: "s2", displayName: "小红", grade: "高一" },
  ],
  currentStudentId: "s1",
  createdAt: at,
};

export function snapshot(extra: Record<string, unknown> = {}): Record<string, unknown> {
  return {
    workspace,
    tasks: [task("t1", "s1"), task("t2", "s1", { status: "running" }), task("t3", "s2")],
    artifacts: [artifact("a1", "t1")],
    ...extra,
  };
}

export function state(extra: Record<string, unknown> = {}): ProductState {
  return validateProductSnapshot(snapshot(extra));
}
