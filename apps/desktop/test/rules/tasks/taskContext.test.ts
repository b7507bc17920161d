import { describe, expect, it } from "vitest";
import { detectAnotherChild, parseAnotherChildReply, uniqueStudentName } from "../../../src/rules/tasks/taskContext";

describe("another child in a request", () => {
  it.each([
    ["我家老二这个孩子叫小雨，高三，数学很差", { suggestedName: "小雨", grade: "高三" }],
    ["我家老二叫小雨，高三，数学很差", { suggestedName: "小雨", grade: "高三" }],
    ["二宝今年上高一了，称呼是 阿宁", { suggestedName: "阿宁", grade: "高一" }],
    ["老二的名字是小北", { suggestedName: "小北", grade: "高中" }],
    ["另一个孩子也想问", { grade: "高中" }],
    ["二宝这个孩子的名字是 Tom·Li，在读高一", { suggestedName: "Tom·Li", grade: "高一" }],
    ["女儿还有一个问题", { grade: "高中" }],
    ["家里第二个上高二的学生叫王小明同学的物理", { suggestedName: "王小明同学的物理", grade: "高二" }],
  ])("%s is about another child", (text, expected) => {
    expect(detectAnotherChild(`  ${text} `)).toEqual({ originalPrompt: text, ...expected });
  });

  it.each([
    ["这道题的另一个解法"],
    ["另一个\n孩子"],
    ["另一个非常非常非常非常非常调皮的孩子"],
    ["老二\n叫小雨"],
    ["我家老二今年刚转学到新的学校里叫小雨"],
    ["这道题叫老二题"],
    ["孩子数学很差"],
  ])("%j is not", (text) => {
    expect(detectAnotherChild(text)).toBeUndefined();
  });

  it.each([
    ["是的！", "confirm"],
    ["对。", "confirm"],
    [" 嗯，， ", "confirm"],
    ["可以!! ", "confirm"],
    ["不是另一个", "decline"],
    ["还是这个孩子。", "decline"],
    ["是啊", "unrelated"],
    ["是的，不过先问个问题", "unrelated"],
  ] as const)("the reply %j is %s", (text, reply) => {
    expect(parseAnotherChildReply(text)).toBe(reply);
  });

  it.each([
    [["孩子1"], "小雨", "小雨"],
    [["孩子1"], undefined, "第2个孩子"],
    [["孩子1"], "  ", "第2个孩子"],
    [["孩子1", "小雨"], "小雨", "第3个孩子"],
    [["孩子1", "第3个孩子"], "孩子1", "第3个孩子-abcd"],
  ])("among %j the name %j becomes %s", (names, suggested, expected) => {
    const students = names.map((displayName) => ({ displayName }));
    expect(uniqueStudentName(students, suggested, () => "abcdef12-0000")).toBe(expected);
  });
});
