import { readFileSync, readdirSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { expertProfileList } from "@quorvellin/skills";
import { defaultAppearanceSettings } from "../../../src/rules/settings/appearanceExperience";
import type { AppearanceSettings } from "../../../src/rules/settings/appearanceExperience";
import {
  applyAppearanceDraft,
  closeAppearanceDialog,
  openAppearanceDialog,
  restoreDefaultAppearance,
  setAppearanceDraftMember,
} from "../../../src/controller/settings/dialogs";
import { AppearanceSettingsDialog } from "../../../src/views/appearance/AppearanceSettingsDialog";
import { ExpertAvatar } from "../../../src/views/appearance/ExpertAvatar";
import { expertAvatarUrl } from "../../../src/views/appearance/expertAvatarAssets";
import { GrowthCompanion } from "../../../src/views/appearance/GrowthCompanion";
import { fakeController } from "../../support/controllerFake";

const storageKey = "quorvellin.appearance-settings.v1";
const none = () => undefined;
const math = expertProfileList[0]!;

function drawDialog(applied: AppearanceSettings, draft: AppearanceSettings) {
  return renderToStaticMarkup(
    createElement(AppearanceSettingsDialog, {
      appliedSettings: applied,
      draftSettings: draft,
      experts: expertProfileList,
      renderExpertIcon: () => createElement("svg"),
      onThemePreview: none,
      onCompanionEnabledChange: none,
      onCompanionExpertChange: none,
      onReadingPreferenceChange: none,
      onRestoreDefault: none,
      onCancel: none,
      onApply: none,
    }),
  );
}

describe("the appearance draft", () => {
  it("is shown while the dialog is open, dropped on cancel and stored only on apply", () => {
    const { context, storage } = fakeController();
    const dialogs = () => context.store.getState().dialogs;
    openAppearanceDialog(context);
    setAppearanceDraftMember(context, "themeId", "clear-focus");
    expect(dialogs().appearanceDraft?.themeId).toBe("clear-focus");
    closeAppearanceDialog(context);
    expect(dialogs()).toMatchObject({ appearanceDraft: null, appearanceDialogOpen: false });
    expect(context.store.getState().preferences.appearanceSettings.themeId).toBe("quorvellin");
    expect(storage.items.has(storageKey)).toBe(false);

    openAppearanceDialog(context);
    setAppearanceDraftMember(context, "themeId", "celadon-academy");
    setAppearanceDraftMember(context, "companionEnabled", false);
    setAppearanceDraftMember(context, "highContrast", true);
    restoreDefaultAppearance(context);
    expect(dialogs().appearanceDraft).toEqual({ ...defaultAppearanceSettings, companionEnabled: false });
    applyAppearanceDraft(context);
    expect(dialogs().appearanceDialogOpen).toBe(false);
    expect(JSON.parse(storage.items.get(storageKey) ?? "")).toEqual({ ...defaultAppearanceSettings, companionEnabled: false });
  });
});

describe("the appearance views", () => {
  it("says whether the previewed draft is saved and names the theme shown", () => {
    const previewing = drawDialog(defaultAppearanceSettings, { ...defaultAppearanceSettings, themeId: "clear-focus" });
    expect(previewing).toContain('<p class="sr-only" role="status">正在预览清蓝专注，尚未保存</p>');
    expect(previewing).toMatch(/应用并保存<\/button>/u);
    expect(previewing).toContain(
      'role="radio" aria-checked="true" class="appearance-theme-card appearance-theme-clear-focus selected"',
    );
    const same = drawDialog(defaultAppearanceSettings, defaultAppearanceSettings);
    expect(same).toContain("正在预览澄栎本色，已保存");
    expect(same).toMatch(/完成<\/button>/u);
  });

  it("dims the companion choice when the companion is off and keeps the chosen expert", () => {
    const off = { ...defaultAppearanceSettings, companionEnabled: false, companionExpertId: math.id };
    const html = drawDialog(off, off);
    expect(html).toContain('<div class="companion-choice disabled">');
    expect(html).toContain("<select disabled=\"\">");
    expect(html).toContain(`<option value="${math.id}" selected="">${math.displayName} · ${math.category}</option>`);
    expect(html).toContain(`<p>${math.description}</p>`);
    expect(drawDialog(defaultAppearanceSettings, defaultAppearanceSettings)).toContain(
      "您也可以先去专家团召唤一位专家，它会自动成为成长伙伴。",
    );
  });

  it.each([
    ["running", true, "growth-companion-working"],
    ["waiting", true, "growth-companion-attention"],
    ["failed", false, "growth-companion-attention"],
    ["idle", false, "growth-companion-ready"],
  ] as const)("draws the companion while the task is %s", (status, busy, tone) => {
    const html = renderToStaticMarkup(
      createElement(GrowthCompanion, { expert: math, icon: null, status, onContinue: none, onHide: none }),
    );
    expect(html).toContain(`class="growth-companion ${tone} expert-card-${math.accent}"`);
    expect(html).toContain(`aria-label="${math.displayName}成长伙伴"`);
    expect(html.includes('class="growth-companion-main" disabled=""')).toBe(busy);
    expect(html.includes("继续请教")).toBe(!busy);
  });

  it("draws our figure in layers with the portrait over it and the badge on top", () => {
    const html = renderToStaticMarkup(createElement(ExpertAvatar, { expert: { id: "focus-rhythm" }, icon: "i" }));
    expect(html).toMatch(
      /^<span class="expert-avatar expert-avatar-card expert-avatar-focus-rhythm expert-avatar-with-headphones" style="[^"]*--avatar-hair-tilt:6deg[^"]*" aria-hidden="true"><span class="expert-avatar-glow"><\/span><span class="expert-avatar-hair-back"><\/span><span class="expert-avatar-body"><\/span><span class="expert-avatar-neck"><\/span><span class="expert-avatar-face"><span class="expert-avatar-features"><i><\/i><i><\/i><b><\/b><\/span><\/span><span class="expert-avatar-hair-front"><\/span><span class="expert-avatar-accessory"><\/span><img class="expert-avatar-image" src="[^"]*focus-rhythm[^"]*" alt="" loading="lazy" decoding="async"\/><span class="expert-avatar-badge">i<\/span><\/span>$/u,
    );
    const companion = renderToStaticMarkup(createElement(ExpertAvatar, { expert: math, icon: null, size: "companion" }));
    expect(companion).toMatch(/<img class="expert-avatar-image" src="[^"]*" alt="" loading="eager" decoding="async"\/>/u);
    // An expert without a portrait keeps the drawn figure alone.
    expect(renderToStaticMarkup(createElement(ExpertAvatar, { expert: { id: "family-helper" }, icon: null }))).not.toContain("<img");
  });

  it("ships one small square portrait of our own per expert, and none for any other id", () => {
    const portraits = join(dirname(fileURLToPath(import.meta.url)), "../../../src/views/appearance/portraits");
    const shipped = readdirSync(portraits).sort();
    expect(shipped).toEqual(expertProfileList.map((expert) => `${expert.id}.svg`).sort());
    for (const expert of expertProfileList) {
      expect(expertAvatarUrl(expert.id)).toContain(expert.id);
      const svg = readFileSync(join(portraits, `${expert.id}.svg`), "utf8");
      expect(svg).toMatch(/^<svg xmlns="http:\/\/www\.w3\.org\/2000\/svg" width="384" height="384" viewBox="0 0 384 384">/u);
      // Drawn here: nothing fetched, embedded or run from elsewhere.
      expect(svg).not.toMatch(/<image|<script|<foreignObject|href=|url\((?!#)|@import/iu);
      expect(svg.length).toBeLessThan(6 * 1024);
    }
    for (const other of ["", "unknown-expert", "__proto__", "../portraits/math-explanation", "math-explanation.svg"]) {
      expect(expertAvatarUrl(other)).toBeUndefined();
    }
  });
});
