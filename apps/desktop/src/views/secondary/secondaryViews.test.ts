// The secondary views drawn from plain props: the states the family sees
// when lists are empty, filtered away or still refreshing.
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { expertProfileList } from "@quorvellin/skills";
import { task } from "../../../test/support/records";
import { ExpertCenterView } from "../experts/ExpertCenterView";
import type { ExpertCenterViewProps } from "../experts/ExpertCenterView";
import { LearningLibraryView } from "../library/LearningLibraryView";
import { SettingsDialog } from "../settings/SettingsDialog";
import type { SettingsDialogProps } from "../settings/SettingsDialog";
import { TaskHistoryView } from "./TaskHistoryView";

const noop = () => undefined;

function history(filter: "all" | "archived"): string {
  const running = task("函数", { status: "running" });
  return renderToStaticMarkup(
    createElement(TaskHistoryView, {
      lists: { studentTasks: [running], pendingTasks: [running], finishedTasks: [], archivedTasks: [] },
      artifacts: [],
      messages: [],
      filter,
      onFilterChange: noop,
      onOpenTask: noop,
      onArchiveFinished: noop,
      onRestoreArchived: noop,
      onStartNewTask: noop,
    }),
  );
}

function experts(props: Partial<ExpertCenterViewProps>): string {
  return renderToStaticMarkup(
    createElement(ExpertCenterView, {
      tab: "experts",
      category: "全部",
      query: "",
      savedExpertIds: [],
      matchingExperts: expertProfileList,
      chosenExpertId: null,
      capabilities: [],
      installedSkills: [],
      supportComponent: null,
      supportComponentState: "idle",
      supportComponentError: "",
      onTabChange: noop,
      onCategoryChange: noop,
      onQueryChange: noop,
      onShowAllExperts: noop,
      onToggleSavedExpert: noop,
      onContinueWithExpert: noop,
      onStartTaskWithText: noop,
      onUseSkill: noop,
      onUseInstalledSkill: noop,
      ...props,
    }),
  );
}

describe("the task history", () => {
  it("shows the archive's empty state without a new-task button and with restore disabled", () => {
    const html = history("archived");
    expect(html).toContain("还没有归档任务");
    expect(html).not.toContain("新建任务");
    expect(html).toMatch(/<button type="button" class="secondary-button" disabled="">.*恢复全部/);
  });

  it("disables archiving while nothing is finished and marks the current filter", () => {
    const html = history("all");
    expect(html).toMatch(/<button type="button" class="secondary-button" disabled="">.*归档已结束任务/);
    expect(html).toContain('class="active" aria-pressed="true">全部<span>1</span>');
    expect(html).toContain("family-task-state family-task-state-active");
  });
});

describe("the expert centre", () => {
  it("tells an empty saved list from a search that excludes the saved experts", () => {
    expect(experts({ tab: "saved", matchingExperts: [] })).toContain("还没有收藏专家");
    const excluded = experts({ tab: "saved", matchingExperts: [], savedExpertIds: [expertProfileList[0]!.id] });
    expect(excluded).toContain("没有找到合适的专家");
    expect(excluded).toContain("我的专家<span>1</span>");
  });

  it("keeps counting all profiles while the cards are narrowed, and marks the chosen expert", () => {
    const chosen = expertProfileList[1]!;
    const html = experts({ matchingExperts: [chosen], chosenExpertId: chosen.id });
    expect(html).toContain(`${expertProfileList.length} 位专家`);
    expect(html).toContain(`aria-label="请${chosen.displayName}帮我" disabled="">当前专家`);
    expect(html).not.toContain("我的专家<span>");
  });
});

describe("the library", () => {
  const props = { summaries: [], error: "", onConfigure: noop, onOpenRoot: noop, onOpenDirectory: noop, onRefresh: noop };

  it("asks for a location while it is unknown, or configured but unavailable", () => {
    for (const location of [null, { configured: true, available: false, recommendedRoot: "/r", recommendationReason: "" }]) {
      const html = renderToStaticMarkup(createElement(LearningLibraryView, { ...props, location, status: "idle" }));
      expect(html).toContain("设置资料保存位置后，澄栎会开始自动整理");
    }
  });

  it("disables refreshing while a refresh runs and reports an empty folder", () => {
    const location = { configured: true, available: true, rootPath: "/r", recommendedRoot: "/r", recommendationReason: "" };
    const html = renderToStaticMarkup(createElement(LearningLibraryView, { ...props, location, status: "refreshing" }));
    expect(html).toMatch(/class="text-button" disabled=""><svg[^>]*class="[^"]*spin/);
    expect(html).toContain("0 项本地内容，按最近使用时间排列");
    expect(html).toContain("还没有资料或成果");
  });
});

describe("the settings outside the shell", () => {
  it("has no reminder block and cannot check for updates or export", () => {
    const props = {
      desktopRuntime: false,
      weixin: {
        binding: null,
        state: "idle",
        qrImage: "",
        pairingCode: "",
        error: "",
        queueCount: 0,
        mediaActivity: "idle",
        studentName: "孩子1",
      },
      update: { desktopRuntime: false, status: null, activity: "idle", error: "", waitReason: null },
      reminders: { enabled: true, permission: "idle", preferences: {}, deniedGuidance: "" },
      summaryExportStatus: "idle",
    } as unknown as SettingsDialogProps;
    const html = renderToStaticMarkup(createElement(SettingsDialog, props));
    expect(html).not.toContain("reminder-settings-block");
    expect(html).toMatch(/disabled="">.*检查更新/);
    expect(html).toMatch(/disabled="">.*导出摘要/);
  });
});
