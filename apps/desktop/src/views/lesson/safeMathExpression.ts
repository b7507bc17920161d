// The formula compiler of function plots. A lesson comes from a model, so its
// expressions are treated as hostile: only a small arithmetic grammar over x
// is let through to mathjs's evaluator, and the tree is bounded in size.
import { parse } from "mathjs";
import type { MathNode } from "mathjs";

const maxLength = 160;
const maxNodes = 80;
const allowedCharacters = /^[A-Za-z0-9_+\-*/^().,\s]+$/u;
const allowedFunctions = new Set(["sin", "cos", "tan", "sqrt", "abs", "log", "exp", "min", "max"]);
const allowedSymbols = new Set(["x", "pi", "e", ...allowedFunctions]);
const allowedOperators = new Set(["+", "-", "*", "/", "^"]);

export type SafeMathEvaluator = (x: number) => number;

function checkNode(node: MathNode): void {
  switch (node.type) {
    case "ConstantNode": {
      const value = (node as MathNode & { value: unknown }).value;
      if (typeof value !== "number" || !Number.isFinite(value)) throw new Error("函数表达式包含无效常量");
      return;
    }
    case "SymbolNode": {
      const name = (node as MathNode & { name?: string }).name;
      if (name === undefined || !allowedSymbols.has(name)) {
        throw new Error(`函数表达式包含不支持的符号：${name || "未知"}`);
      }
      return;
    }
    case "OperatorNode": {
      const op = (node as MathNode & { op?: string }).op;
      if (op === undefined || !allowedOperators.has(op)) throw new Error(`函数表达式包含不支持的运算：${op || "未知"}`);
      return;
    }
    case "FunctionNode": {
      const call = node as MathNode & { fn: MathNode & { name?: string }; args: MathNode[] };
      const plainName = call.fn.type === "SymbolNode" ? call.fn.name : undefined;
      if (plainName === undefined || !allowedFunctions.has(plainName) || call.args.length > 2) {
        throw new Error("函数表达式包含不支持的函数");
      }
      return;
    }
    case "ParenthesisNode":
      return;
    default:
      throw new Error(`函数表达式包含不支持的结构：${node.type}`);
  }
}

/** An evaluator of the expression in x; throws the reason the expression is refused. */
export function compileSafeMathExpression(text: string): SafeMathEvaluator {
  if (text.length > maxLength || text.length === 0 || !allowedCharacters.test(text)) {
    throw new Error("函数表达式包含不支持的内容");
  }
  const tree = parse(text);
  let count = 0;
  // Pre-order: each node before its children, a call's name before its arguments.
  tree.traverse((node) => {
    count += 1;
    if (count > maxNodes) throw new Error("函数表达式过于复杂");
    checkNode(node);
  });
  const compiled = tree.compile();
  return (x: number) => {
    let value: unknown;
    try {
      value = compiled.evaluate({ x, pi: Math.PI, e: Math.E });
    } catch {
      return Number.NaN;
    }
    return typeof value === "number" && Number.isFinite(value) ? value : Number.NaN;
  };
}
