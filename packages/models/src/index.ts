export * from "./http";
export * from "./failures";
export * from "./pricing";
export * from "./disclosure";
export * from "./chatBody";
export * from "./adapter";
export * from "./providers";
export * from "./router";
