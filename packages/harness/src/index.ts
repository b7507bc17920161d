export * from "./studentContext";
export * from "./approvalRequests";
