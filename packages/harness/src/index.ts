export * from "./studentContext";
export * from "./toolBroker";
export * from "./steering";
export * from "./toolPlanUpdates";
export * from "./agentLoop";
export * from "./modelTools";
export * from "./modelRequest";
