export * from "./studentContext";
export * from "./approvalRequests";
export * from "./modelTools";
export * from "./modelRequest";
