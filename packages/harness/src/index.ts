export * from "./studentContext";
