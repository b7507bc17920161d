import { defineConfig } from "vite";

export default defineConfig({
  base: "/",
  // QUORVELLIN_AI_SERVICE_HOST: the AI service's host, fixed at build time.
  envPrefix: ["VITE_", "QUORVELLIN_AI_SERVICE_HOST"],
  build: {
    outDir: "dist",
    emptyOutDir: true,
    rollupOptions: {
      onwarn(warning, warn) {
        // The icon library marks its modules for server components, which this page does not use.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE" && warning.message.includes('"use client"')) return;
        warn(warning);
      },
    },
  },
});
