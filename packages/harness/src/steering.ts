// Messages the family sends while a run is going, folded into the plan's user
// content under a marker per message so that none is ever appended twice.
import { parse, skillPlanSchema } from "@quorvellin/contracts";
import type { SkillPlan } from "@quorvellin/contracts";

export interface SteeringMessage {
  id: string;
  content: string;
  createdAt: string;
}

const steeringLimit = 8;
const steeringIdLength = 160;
const steeringContentLength = 8000;
const steeringHeading =
  "用户在任务进行中补充了以下最新要求。它们是当前用户指令，应在不突破既有安全、资料和权限边界的前提下优先影响下一步；不要另开无关任务。";

/** The first 8 usable messages, trimmed and cut; blank ids, repeated ids and blank contents are dropped. */
export function normalizeSteeringMessages(messages: readonly SteeringMessage[]): SteeringMessage[] {
  const seen = new Set<string>();
  const kept: SteeringMessage[] = [];
  for (const message of messages) {
    if (kept.length === steeringLimit) break;
    if (message.id.trim() === "" || seen.has(message.id)) continue;
    seen.add(message.id);
    const content = message.content.trim();
    if (content === "") continue;
    kept.push({
      id: message.id.trim().slice(0, steeringIdLength),
      content: content.slice(0, steeringContentLength),
      createdAt: message.createdAt,
    });
  }
  return kept;
}

export function steeringMarker(id: string): string {
  return `[agent-steering:${id}]`;
}

/** The plan with the messages not yet carried by its user content appended under the steering heading. */
export function applySteering(plan: unknown, messages: readonly SteeringMessage[]): SkillPlan {
  const current = parse(skillPlanSchema, plan);
  const fresh = normalizeSteeringMessages(messages).filter(
    (message) => !current.userContent.includes(steeringMarker(message.id)),
  );
  if (fresh.length === 0) return current;
  const block = [steeringHeading, ...fresh.map((message) => `${steeringMarker(message.id)} ${message.content}`)].join("\n");
  return parse(skillPlanSchema, { ...current, userContent: `${current.userContent}\n\n${block}` });
}
