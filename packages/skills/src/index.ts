export * from "./validation";
export * from "./lifecycle";
export * from "./capabilityAudit";
export * from "./taskSafety";
export * from "./searchText";
export * from "./capabilityRegistry";
export * from "./interactiveLesson";
