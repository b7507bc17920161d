import { createElement } from "react";
import { renderToStaticMarkup } from "react-dom/server";
import { describe, expect, it } from "vitest";
import { GlobalSearchDialog } from "../../../src/views/globalSearch/GlobalSearchDialog";
import type { GlobalSearchDialogProps } from "../../../src/views/globalSearch/GlobalSearchDialog";

const none = () => undefined;
const draw = (props: Partial<GlobalSearchDialogProps>) =>
  renderToStaticMarkup(
    createElement(GlobalSearchDialog, {
      studentName: "孩子1",
      query: "",
      status: "idle",
      results: [],
      error: "",
      onQueryChange: none,
      onSearch: none,
      onOpenResult: none,
      onClose: none,
      ...props,
    }),
  );

describe("the global search dialog", () => {
  it("shows the idle hint over earlier results, each with its kind, reason and place", () => {
    const html = draw({
      query: "函数",
      results: [
        { id: "f", kind: "file", title: "期中.pdf", snippet: "函数题", location: "03_考试与错题/期中.pdf", matchReason: "正文命中", score: 3 },
        { id: "m", kind: "conversation", title: "你说过", snippet: "", location: "持续对话", score: 2 },
      ],
    });
    expect(html).toContain("孩子1的本地内容");
    expect(html).toContain("输入一句自然语言，结果只限定在当前学生空间。");
    expect(html).toContain("<strong>期中.pdf</strong><small>本地资料</small>");
    expect(html).toContain("<em>正文命中 · 03_考试与错题/期中.pdf</em>");
    expect(html).toContain("<small>历史对话</small></span><em>持续对话</em>");
  });

  it.each([
    [{ status: "ready" as const }, "没有找到相关内容，可以换一种说法。"],
    [{ status: "failed" as const, error: "本地资料搜索失败" }, '<p class="mutation-error" role="alert">本地资料搜索失败</p>'],
    [{ status: "searching" as const, query: "函数" }, 'disabled="">'],
    [{ query: "  " }, 'disabled="">'],
  ])("%j", (props, shown) => {
    expect(draw(props)).toContain(shown);
  });
});
