import { defineConfig } from "vitest/config";
import { frameSalt } from "./scripts/frameSalt.mjs";

// Every emitted file name carries an 8-character content tag ("App-DFtmyU37.js"); code that
// names frames strips "-" plus those 8 characters, so the length is part of the contract.
const TAG = "[hash:8]";

// The five characters before every voice ticket; the native build hands its cache value in.
const VOICE_TICKET_PREFIX = process.env.VANTOR_VOICE_TICKET_PREFIX ?? "vtk1_";
if (!/^[a-z]{3}[0-9]_$/.test(VOICE_TICKET_PREFIX))
  throw new Error('VANTOR_VOICE_TICKET_PREFIX must be three lower-case letters, a digit and "_"');

export default defineConfig({
  define: {
    __VANTOR_VOICE_TICKET_PREFIX__: JSON.stringify(VOICE_TICKET_PREFIX),
    __LIVEKIT_FRAME_SALT__: JSON.stringify(frameSalt()),
  },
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
