// The welcome workbench's opening words and its three starter scenarios.

export const welcomeOpeningText =
  "我们先从最近的一件事开始：关于孩子的学习、状态或者未来规划，哪件事最让您想先弄清楚？可以是一道题、一次考试，也可以是一件您不知道该怎么处理的事。";

export type StarterIcon = "book-open" | "clipboard-check" | "calendar-days";

export interface StarterScenario {
  iconClass: "starter-icon-blue" | "starter-icon-green" | "starter-icon-gold";
  icon: StarterIcon;
  title: string;
  subtitle: string;
  prompt: string;
}

export const starterScenarios: readonly StarterScenario[] = [
  {
    iconClass: "starter-icon-blue",
    icon: "book-open",
    title: "讲懂一道错题",
    subtitle: "看作答、找卡点，再换一种讲法",
    prompt: "请结合这道错题和孩子的作答，换一种更容易理解的方式讲清楚，并设计一道自测题。",
  },
  {
    iconClass: "starter-icon-green",
    icon: "clipboard-check",
    title: "整理一份资料",
    subtitle: "从散乱内容形成可复用的重点",
    prompt: "请整理这份学习资料，提炼核心知识、易错点和接下来应该复习的内容。",
  },
  {
    iconClass: "starter-icon-gold",
    icon: "calendar-days",
    title: "制定学习计划",
    subtitle: "连接近期记录，安排下一步行动",
    prompt: "请根据最近的学习记录，制定一份能执行、能复盘的下阶段学习计划。",
  },
];

/** A persisted message's text as lines: each non-empty line a paragraph, each empty line a break. */
export function messageLines(content: string): { kind: "p" | "br"; text: string }[] {
  return content.split("\n").map((line) => (line === "" ? { kind: "br", text: "" } : { kind: "p", text: line }));
}
