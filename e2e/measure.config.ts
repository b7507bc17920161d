import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["e2e/**/*.measure.ts", "packages/*/bench/**/*.measure.ts"],
    environment: "node",
    fileParallelism: false,
  },
});
