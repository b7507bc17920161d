// How each expert is drawn: the figure in layers (our own art, always under
// the portrait, and what shows when the portrait cannot load) and the
// portrait image of each expert, drawn here and shipped as a separate asset.

export type AvatarAccessory = "glasses" | "hair-clip" | "headband" | "headphones" | "none";

export interface ExpertFigure {
  skin: string;
  hair: string;
  shirt: string;
  /** Degrees; turns the hair or the face as `tiltTarget` says. */
  tilt: number;
  tiltTarget: "hair" | "face";
  accessory: AvatarAccessory;
  longHair: boolean;
}

const figure = (
  skin: string,
  hair: string,
  shirt: string,
  tiltTarget: "hair" | "face",
  tilt: number,
  accessory: AvatarAccessory,
  longHair = false,
): ExpertFigure => ({ skin, hair, shirt, tilt, tiltTarget, accessory, longHair });

export const expertFigures: Readonly<Record<string, ExpertFigure>> = {
  "math-explanation": figure("#e9b88b", "#243237", "#347db2", "hair", -5, "glasses"),
  "english-learning": figure("#f0c09d", "#6c4538", "#7a67b5", "hair", 4, "hair-clip", true),
  "mistake-review": figure("#eab18b", "#343034", "#bd5e67", "face", -2, "none", true),
  "exam-sprint": figure("#dca67f", "#242524", "#bc7a22", "hair", 4, "headband"),
  "study-planning": figure("#f1c7a3", "#423730", "#2d895e", "hair", -3, "hair-clip", true),
  "learning-method": figure("#dfad87", "#4e5652", "#297f7c", "hair", -6, "glasses"),
  "materials-organization": figure("#efbc94", "#3c2f2b", "#347db2", "face", 2, "none"),
  "focus-rhythm": figure("#e5af86", "#2d2d31", "#bc7a22", "hair", 6, "headphones"),
  "family-communication": figure("#f2c29d", "#4b3832", "#7a67b5", "face", -2, "hair-clip", true),
  "wellbeing-routine": figure("#dfaa82", "#2f3a34", "#2d895e", "hair", -3, "headband"),
  "admission-planning": figure("#e8b48b", "#26333c", "#347db2", "hair", 3, "glasses"),
  "family-nutrition": figure("#f1bf97", "#5a4035", "#2d895e", "face", 2, "none"),
  "emotion-clarity": figure("#e3ad88", "#34303d", "#7a67b5", "hair", -4, "hair-clip", true),
};

/** Skin and hair of an expert without a row of its own; the shirt is the accent. */
export const defaultFigure: ExpertFigure = figure("#efbd92", "#29312c", "var(--expert-accent)", "hair", 0, "none");

// Only the addresses are in the code (never inlined as data: URLs, however
// small): each picture loads when an avatar shows it.
const portraitUrls: Readonly<Record<string, string>> = import.meta.glob<string>("./portraits/*.svg", {
  query: "?no-inline",
  import: "default",
  eager: true,
});

/** The expert's portrait image, when one ships with the front end. */
export function expertAvatarUrl(expertId: string): string | undefined {
  const key = `./portraits/${expertId}.svg`;
  return Object.hasOwn(portraitUrls, key) ? portraitUrls[key] : undefined;
}
