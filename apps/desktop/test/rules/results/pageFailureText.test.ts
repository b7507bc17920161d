import { describe, expect, it } from "vitest";
import { pageFailureTextOr } from "../../../src/rules/results/pageFailureText";

describe("pageFailureTextOr", () => {
  it.each([
    ["the page's own check", new Error("找不到几何点 P"), "找不到几何点 P"],
    ["a back-end failure in plain text", "database is locked", "函数图暂时无法显示"],
    ["a module that failed to load", new TypeError("Failed to fetch dynamically imported module"), "函数图暂时无法显示"],
    ["an error without a message", new Error(""), "函数图暂时无法显示"],
    ["nothing at all", undefined, "函数图暂时无法显示"],
  ])("%s", (_, reason, shown) => {
    expect(pageFailureTextOr(reason, "函数图暂时无法显示")).toBe(shown);
  });
});
