// Recognising a request about another child of the family, reading the
// family's answer to "这是另一个孩子吗？" and naming the new student.
import type { StudentGrade } from "@quorvellin/contracts";

export interface AnotherChildCandidate {
  originalPrompt: string;
  suggestedName?: string;
  grade: StudentGrade;
}

export type AnotherChildReply = "confirm" | "decline" | "unrelated";

const otherMarkers = "另一个|另外一个|还有一个|第二个|老二|二宝";
const childWords = "孩子|女儿|儿子|学生";
const childWordsBefore = "孩子|女儿|儿子";
// "老二" and "二宝" already name a child, so a name given after them does too:
// "我家老二叫小雨" needs no word for child.
const siblingMarkers = "老二|二宝";
const namingWords = "叫|名字是|称呼是";
// At most ten characters between the two words, none of them a line break.
const between = "[^\\r\\n]{0,10}?";
const anotherChildPattern = new RegExp(
  [
    `(?:${otherMarkers})${between}(?:${childWords})`,
    `(?:${childWordsBefore})${between}(?:${otherMarkers})`,
    `(?:${siblingMarkers})${between}(?:${namingWords})`,
  ].join("|"),
  "u",
);
const nameCharacter = "[\\p{Script=Han}A-Za-z0-9·]";
const namePattern = new RegExp(`(?:${namingWords})\\s*(${nameCharacter}{1,12})`, "u");
const gradePattern = /高一|高二|高三/u;

/** The candidate when the text speaks of another child, else undefined. */
export function detectAnotherChild(text: string): AnotherChildCandidate | undefined {
  const prompt = text.trim();
  if (!anotherChildPattern.test(prompt)) return undefined;
  const name = namePattern.exec(prompt)?.[1];
  const grade = (gradePattern.exec(prompt)?.[0] ?? "高中") as StudentGrade;
  return { originalPrompt: prompt, ...(name === undefined ? {} : { suggestedName: name }), grade };
}

const trailing = "[，。！! ]*";
const confirmPattern = new RegExp(`^(?:是|是的|对|对的|没错|嗯|确认|可以|就是)${trailing}$`, "u");
const declinePattern = new RegExp(`^(?:不是|不对|不用|不是另一个|还是这个孩子)${trailing}$`, "u");

export function parseAnotherChildReply(text: string): AnotherChildReply {
  const answer = text.trim();
  if (confirmPattern.test(answer)) return "confirm";
  if (declinePattern.test(answer)) return "decline";
  return "unrelated";
}

/** A display name no student of the workspace has yet. */
export function uniqueStudentName(
  students: readonly { displayName: string }[],
  suggestedName: string | undefined,
  uuid: () => string,
): string {
  const taken = new Set(students.map((student) => student.displayName));
  const suggested = suggestedName?.trim() ?? "";
  if (suggested !== "" && !taken.has(suggested)) return suggested;
  const numbered = `第${students.length + 1}个孩子`;
  return taken.has(numbered) ? `${numbered}-${uuid().slice(0, 4)}` : numbered;
}
