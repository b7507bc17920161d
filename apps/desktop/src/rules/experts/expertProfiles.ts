// The thirteen expert profiles, by id, in their fixed order. The views of the
// expert centre add each profile's texts; preferences only need the ids.
export const expertProfileIds = [
  "math-explanation",
  "english-learning",
  "mistake-review",
  "exam-sprint",
  "study-planning",
  "learning-method",
  "materials-organization",
  "focus-rhythm",
  "family-communication",
  "wellbeing-routine",
  "admission-planning",
  "family-nutrition",
  "emotion-clarity",
] as const;
