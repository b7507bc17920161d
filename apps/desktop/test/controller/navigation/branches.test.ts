import { describe, expect, it } from "vitest";
import { activeBranchMessages } from "@quorvellin/domain";
import { activateBranch, branchFromMessage, branchLabel, openTask } from "../../../src/controller/navigation/branches";
import { patchSlice, setSlice } from "../../../src/store/store";
import { auditEvents, fakeController } from "../../support/controllerFake";
import { conversationId, message, task } from "../../support/records";

function conversationWith(count: number) {
  const fake = fakeController();
  const product = structuredClone(fake.context.store.getState().product);
  const messages = Array.from({ length: count }, (_, n) =>
    message(`第${n}条  回答\n内容`, { role: n % 2 === 0 ? "user" : "assistant" }),
  );
  product.messages.push(...messages);
  setSlice(fake.context.store, "product", product);
  return { ...fake, messages };
}

const visibleIds = (fake: ReturnType<typeof conversationWith>) =>
  activeBranchMessages(fake.context.store.getState().product, conversationId).map((shown) => shown.id);

describe("conversation branches", () => {
  it.each([
    ["a short text", "好的", "从“好的”继续"],
    ["white space runs", "先  读\n\n题", "从“先 读 题”继续"],
    ["28 characters", "字".repeat(40), `从“${"字".repeat(28)}”继续`],
    ["a pair at the cut", `${"字".repeat(27)}😀尾`, `从“${"字".repeat(27)}”继续`],
  ])("labels %s", (_case, content, label) => {
    expect(branchLabel(content)).toBe(label);
  });

  it("forks twice in a row, then returns to the whole main line", () => {
    const fake = conversationWith(4);
    const [, first, , last] = fake.messages;
    branchFromMessage(fake.context, first!.id);
    expect(visibleIds(fake)).toEqual(fake.messages.slice(0, 2).map((shown) => shown.id));
    const firstBranchId = fake.context.store.getState().product.conversations[0]!.activeBranchId!;
    const reply = message("新的思路回答", { role: "assistant", agentBranchId: firstBranchId, createdAt: "2026-03-02T00:00:00.000Z" });
    setSlice(fake.context.store, "product", { ...fake.context.store.getState().product, messages: [...fake.context.store.getState().product.messages, reply] });
    branchFromMessage(fake.context, reply.id);
    const conversation = fake.context.store.getState().product.conversations[0]!;
    const secondBranchId = conversation.branches![1]!.id;
    expect(conversation.activeBranchId).toBe(secondBranchId);
    expect(conversation.branches?.[1]).toMatchObject({ parentBranchId: firstBranchId, forkedAtMessageId: reply.id, label: "从“新的思路回答”继续" });
    expect(fake.context.store.getState().composer.composerText).toBe("请从这里换一个思路继续：");
    expect(fake.context.store.getState().navigation).toMatchObject({ freshTask: true, composerSkillId: "immediate-learning" });

    activateBranch(fake.context);
    expect(fake.context.store.getState().product.conversations[0]!.activeBranchId).toBeUndefined();
    expect(visibleIds(fake)).toEqual(fake.messages.map((shown) => shown.id));
    expect(visibleIds(fake)).toContain(last!.id);
    const audit = { runId: conversationId, outcome: "recorded" };
    expect(auditEvents(fake.log)).toEqual([
      expect.objectContaining({ ...audit, eventType: "conversation_branched", relatedId: firstBranchId, detailIds: [first!.id] }),
      expect.objectContaining({ ...audit, eventType: "conversation_branched", relatedId: secondBranchId, detailIds: [reply.id] }),
      expect.objectContaining({ ...audit, eventType: "branch_activated", detailIds: [] }),
    ]);
    expect(auditEvents(fake.log)[2]).not.toHaveProperty("relatedId");
    expect(fake.log.filter((line) => line === "focus")).toHaveLength(3);
  });

  it.each([
    ["while a run is in progress", (fake: ReturnType<typeof conversationWith>) => setSlice(fake.context.store, "runStatus", "running")],
    ["while an approval of this student waits", (fake: ReturnType<typeof conversationWith>) =>
      patchSlice(fake.context.store, "preferences", { pendingApproval: { workspaceId: "workspace-local", studentId: "student-local" } as never })],
    ["at a message outside the visible path", (fake: ReturnType<typeof conversationWith>) => {
      branchFromMessage(fake.context, fake.messages[0]!.id);
      fake.log.length = 0;
    }],
  ])("refuses silently %s", (_case, arrange) => {
    const fake = conversationWith(3);
    arrange(fake);
    const before = fake.context.store.getState().product;
    branchFromMessage(fake.context, fake.messages[2]!.id);
    activateBranch(fake.context, "branch-unknown");
    expect(fake.log).toEqual([]);
    expect(fake.context.store.getState().product).toBe(before);
  });

  it("opens an open task with the composer kept, an archived one without touching it", () => {
    const fake = fakeController();
    const open = task("函数", { skillId: "scheduled-task" });
    const archived = task("旧任务", { archivedAt: "2026-03-01T10:00:00.000Z" });
    setSlice(fake.context.store, "product", { ...fake.context.store.getState().product, tasks: [open, archived] });
    patchSlice(fake.context.store, "navigation", { freshTask: true, primaryView: "history" });
    patchSlice(fake.context.store, "composer", { composerText: "草稿" });
    openTask(fake.context, archived.id);
    expect(fake.context.store.getState().navigation.composerSkillId).toBe("immediate-learning");
    openTask(fake.context, open.id);
    expect(fake.context.store.getState().composer.composerText).toBe("草稿");
    expect(fake.context.store.getState().navigation).toMatchObject({ selectedTaskId: open.id, freshTask: false, primaryView: "task" });
  });
});
