import { describe, expect, it } from "vitest";
import { compileSafeMathExpression } from "./safeMathExpression";

// "x" followed by n times "+x" is a tree of 2n + 1 nodes.
const sumOfX = (nodes: number) => ["x", ...Array.from({ length: (nodes - 1) / 2 }, () => "x")].join("+");

describe("compileSafeMathExpression", () => {
  it.each([
    ["2x + sin(x)", 2, 4 + Math.sin(2)],
    ["log(x, 2)", 8, 3],
    ["max(x, 1)", -3, 1],
    ["-x^2 + pi", 1, Math.PI - 1],
    ["exp(1) - e", 0, 0],
    ["sqrt(x)", -4, Number.NaN],
    ["1 / x", 0, Number.NaN],
    ["x".padEnd(160, " "), 5, 5],
    ["-" + sumOfX(79), 1, 38],
  ])("%j at %d is %d", (expression, x, value) => {
    const result = compileSafeMathExpression(expression)(x);
    if (Number.isNaN(value)) expect(result).toBeNaN();
    else expect(result).toBeCloseTo(value);
  });

  it.each([
    ["", "函数表达式包含不支持的内容"],
    ["x".padEnd(161, " "), "函数表达式包含不支持的内容"],
    ["x = 1", "函数表达式包含不支持的内容"],
    ["x > 1", "函数表达式包含不支持的内容"],
    ["x.^2", "函数表达式包含不支持的运算：.^"],
    ["x mod 2", "函数表达式包含不支持的运算：mod"],
    ["x and 1", "函数表达式包含不支持的运算：and"],
    ["y + 1", "函数表达式包含不支持的符号：y"],
    ["1e999", "函数表达式包含无效常量"],
    ["x\n1", "函数表达式包含不支持的结构：BlockNode"],
    ["max(x, 1, 2)", "函数表达式包含不支持的函数"],
    ["f(x)", "函数表达式包含不支持的函数"],
    [sumOfX(81), "函数表达式过于复杂"],
  ])("refuses %j", (expression, message) => {
    expect(() => compileSafeMathExpression(expression)).toThrow(message);
  });

  it("counts a call as the call, its name and its arguments", () => {
    expect(() => compileSafeMathExpression("sin(" + sumOfX(77) + "*1)")).toThrow("函数表达式过于复杂");
    expect(compileSafeMathExpression("sin(" + sumOfX(77) + ")")).toBeTypeOf("function");
  });

  it("passes a syntax error on with the parser's own message", () => {
    expect(() => compileSafeMathExpression("x +")).toThrow(/Unexpected end of expression/u);
  });
});
