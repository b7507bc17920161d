// Model text speaks of the family in the third person and labels advice with
// internal words; these two functions reword it before the family reads it.
// They only change wording and never fail.

// White space inside one line: anything \s matches except a line terminator.
const inline = "[^\\S\\n\\r\\u2028\\u2029]";

// The trailing white space runs over blank lines below the heading and stops
// before the last line break ahead of the next text, which "$" (multiline)
// finds by backtracking.
const reversibleHeading = new RegExp(`^(${inline}*(?:#{1,6}${inline}*)?)可逆行动建议\\s*$`, "gmu");
const reversibleLabel = new RegExp(`^(${inline}*(?:[-*]${inline}+|\\d+[.、]${inline}*)?)可撤销[：:]\\s*`, "gmu");

/** Renames the heading "可逆行动建议", drops the label "可撤销：", trims. */
export function tidyActionWording(text: string): string {
  return text.replace(reversibleHeading, "$1下一步建议").replace(reversibleLabel, "$1").trim();
}

const subjectWords = "可能|也许|目前|已经|还|仍|需要|可以|希望|想要|对|在|未|没有|有|是|将|应|不|要|通过";
const thirdPersonSubject = new RegExp(
  `(^|[。！？；]\\s*)(?:当前)?(?:用户|学习者|该学生|该家长|对方)(?=${subjectWords})`,
  "gu",
);
const audienceLabel = /^(?:面向)?(?:用户|学习者)的?(?:建议|说明)[：:]\s*/u;

/** Drops third-person subjects at sentence starts and a leading audience label, then tidies. */
export function toUserFacingText(text: string): string {
  return tidyActionWording(text.replace(thirdPersonSubject, "$1").replace(audienceLabel, ""));
}
