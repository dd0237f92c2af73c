// The media client library's default frame-encryption salt, read from the installed package at
// build time: the direct path's worker derives its frame keys exactly as the library does.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";

export function frameSalt() {
  const require = createRequire(import.meta.url);
  // The package's types sit beside its main module: dist/src/e2ee/constants.d.ts.
  const dist = dirname(require.resolve("livekit-client"));
  const text = readFileSync(join(dist, "src", "e2ee", "constants.d.ts"), "utf8");
  const found = /export declare const SALT = "([^"]+)";/.exec(text);
  if (!found) throw new Error("livekit-client: its frame-encryption salt was not found");
  return found[1];
}
