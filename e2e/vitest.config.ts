import { defineConfig } from "vitest/config";

export default defineConfig({
  test: {
    include: ["e2e/**/*.e2e.ts"],
    environment: "node",
    testTimeout: 60_000,
    hookTimeout: 60_000,
    fileParallelism: false,
    // A poll waits on a page, the host or a fake over real I/O, which a busy
    // machine slows well past the default second.
    expect: { poll: { timeout: 15_000 } },
  },
});
