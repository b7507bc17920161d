// The icon of a step or note by its status, shared by the progress stages,
// the notebook and the digest.
import { Check, CircleAlert, CircleStop, Clock3, LoaderCircle } from "lucide-react";
import type { RunActivity } from "@quorvellin/contracts";

export function StatusIcon({ status, size }: { status: RunActivity["status"]; size: number }) {
  switch (status) {
    case "active":
      return <LoaderCircle className="spin" size={size} />;
    case "completed":
      return <Check size={size} />;
    case "failed":
      return <CircleAlert size={size} />;
    case "cancelled":
      return <CircleStop size={size} />;
    default:
      return <Clock3 size={12} />;
  }
}
