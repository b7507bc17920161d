// Handlers the settings dialog draws whose flows are still being built
// elsewhere: named here once, so the views are wired and a single line
// changes when the flow lands.
import type { ControllerContext } from "./context";

/** "导出摘要": the technical summary export; its status is `result.technicalSummaryStatus`. */
export function exportTechnicalSummary(context: ControllerContext): void {
  void context;
}
