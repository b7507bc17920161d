// Filled by the issues that build this package.
export {};
