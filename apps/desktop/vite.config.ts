import { defineConfig } from "vite";

export default defineConfig({
  base: "/",
  // QUORVELLIN_AI_SERVICE_HOST: the AI service's host, fixed at build time.
  envPrefix: ["VITE_", "QUORVELLIN_AI_SERVICE_HOST"],
  // The SILK decoder's worker: the hosts serve the script named with this
  // prefix (and only it) under the worker's own policy.
  worker: {
    format: "es",
    rollupOptions: { output: { entryFileNames: "assets/silk-worker-[hash].js" } },
  },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    // The page's policy admits fonts only from its own origin: never inline one as a data: URL.
    assetsInlineLimit: (file) => (/\.(woff2?|ttf|otf|eot)$/i.test(file) ? false : undefined),
    rollupOptions: {
      onwarn(warning, warn) {
        // The icon library marks its modules for server components, which this page does not use.
        if (warning.code === "MODULE_LEVEL_DIRECTIVE" && warning.message.includes('"use client"')) return;
        warn(warning);
      },
      // Scripts in ASCII, the page's Chinese as escapes: the web view then keeps
      // each script as one-byte text, which it receives, decodes and parses
      // sooner than the two-byte text a single Chinese character would force.
      output: { charset: "ascii" },
    },
  },
});
