import { defineConfig } from "vitest/config";

// Every emitted file name carries an 8-character content tag ("App-DFtmyU37.js"); code that
// names frames strips "-" plus those 8 characters, so the length is part of the contract.
const TAG = "[hash:8]";

export default defineConfig({
  // The development server the description's devUrl names.
  server: { port: 1420, strictPort: true, host: "localhost" },
  build: {
    outDir: "dist",
    emptyOutDir: true,
    rolldownOptions: {
      // The live-view checks and the screen encryption are chunks of their own, so the
      // end-to-end probes import the very code the page would run.
      input: { index: "index.html", caps: "src/live/caps.ts", e2ee: "src/live/e2ee/index.ts" },
      preserveEntrySignatures: "exports-only",
      output: {
        entryFileNames: `assets/[name]-${TAG}.js`,
        chunkFileNames: `assets/[name]-${TAG}.js`,
        assetFileNames: `assets/[name]-${TAG}[extname]`,
      },
    },
  },
  test: {
    environment: "happy-dom",
    include: ["src/**/*.test.{ts,tsx}"],
    setupFiles: ["./vitest.setup.ts"],
    // A generous bound for a loaded machine; no test relies on it for timing.
    testTimeout: 20000,
  },
});
