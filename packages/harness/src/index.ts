export * from "./studentContext";
export * from "./toolBroker";
export * from "./steering";
