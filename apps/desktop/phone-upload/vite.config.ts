// The phone page's encryption script as one classic script (the page loads it
// with a plain script element) and the page itself, copied from page/; both
// land in dist/phone-upload, which the native build embeds with the front end.
import { fileURLToPath } from "node:url";
import { defineConfig } from "vite";

const here = fileURLToPath(new URL(".", import.meta.url));

export default defineConfig({
  root: here,
  publicDir: "page",
  build: {
    outDir: "../dist/phone-upload",
    emptyOutDir: true,
    target: "es2019",
    lib: {
      entry: "crypto.ts",
      formats: ["iife"],
      name: "quorvellinPhoneUploadCrypto",
      fileName: () => "crypto.js",
    },
  },
});
