#!/usr/bin/env node
// Builds public/vantor-appearance.js, the classic blocking script of the page, from the same
// source the design system module imports (src/appearance/appearance.ts).
//
//   node scripts/appearance.mjs          write it when it changed
//   node scripts/appearance.mjs --check  fail when the file is not what the source gives
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { build } from "vite";

const UI = join(dirname(fileURLToPath(import.meta.url)), "..");
const TARGET = join(UI, "public", "vantor-appearance.js");

const HEADER =
  "// Generated from src/appearance/appearance.ts by scripts/appearance.mjs; do not edit.\n" +
  "// A classic blocking script: the page loads it before any module so that the first paint\n" +
  "// already has the chosen theme.\n";

export async function appearanceScript() {
  const result = await build({
    configFile: false,
    root: UI,
    logLevel: "warn",
    publicDir: false,
    build: {
      write: false,
      minify: true,
      target: "es2019",
      lib: {
        entry: join(UI, "src/appearance/firstPaint.ts"),
        formats: ["iife"],
        name: "vantorAppearance",
        fileName: () => "vantor-appearance.js",
      },
    },
  });
  const output = (Array.isArray(result) ? result[0] : result).output;
  const chunk = output.find((o) => o.type === "chunk");
  if (!chunk || output.length !== 1) throw new Error("appearance: expected exactly one script");
  return HEADER + chunk.code.trimEnd() + "\n";
}

if (process.argv[1] && fileURLToPath(import.meta.url) === process.argv[1]) {
  const script = await appearanceScript();
  const current = existsSync(TARGET) ? readFileSync(TARGET, "utf8") : null;
  if (process.argv.includes("--check")) {
    if (current !== script) {
      console.error("appearance: public/vantor-appearance.js is stale; run `node scripts/appearance.mjs`");
      process.exit(1);
    }
  } else if (current !== script) {
    writeFileSync(TARGET, script);
    console.log("appearance: public/vantor-appearance.js rewritten");
  }
}
