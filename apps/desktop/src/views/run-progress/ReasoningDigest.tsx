// The steps of a run without a work context, told in plain sentences.
import { ChevronDown } from "lucide-react";
import type { RunActivity } from "@quorvellin/contracts";
import { buildReasoningDigest } from "./reasoningDigestModel";
import { StatusIcon } from "./stageIcons";

export interface ReasoningDigestProps {
  activities: readonly RunActivity[];
  running: boolean;
}

export function ReasoningDigest({ activities, running }: ReasoningDigestProps) {
  const entries = buildReasoningDigest(activities).filter((entry) => entry.status !== "pending");
  if (entries.length === 0) return null;
  return (
    <details className="reasoning-digest" open={running}>
      <summary>
        <span>{running ? "查看澄栎正在怎样处理" : "查看本次处理思路"}</span>
        <small>依据真实步骤生成，不包含内部提示词</small>
        <ChevronDown size={15} />
      </summary>
      <ol>
        {entries.map((entry) => (
          <li key={entry.id} className={`reasoning-digest-${entry.status}`}>
            <span aria-hidden="true">
              <StatusIcon status={entry.status} size={13} />
            </span>
            <div>
              <strong>{entry.title}</strong>
              <p>{entry.summary}</p>
            </div>
          </li>
        ))}
      </ol>
    </details>
  );
}
