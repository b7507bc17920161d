export * from "./validation";
export * from "./lifecycle";
export * from "./capabilityAudit";
export * from "./taskSafety";
