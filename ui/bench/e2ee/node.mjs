// The screen encryption's throughput in Node, on the built chunk the client embeds:
//   node bench/e2ee/node.mjs [ASSETS_DIR] [SECONDS]
// ASSETS_DIR defaults to ../build/debug/src/context/ui-dist/assets (from ui/).
import { readdirSync } from "node:fs";
import { webcrypto } from "node:crypto";
import { join, resolve } from "node:path";
import { pathToFileURL } from "node:url";
import { e2eeThroughput } from "./throughput.mjs";

const here = new URL(".", import.meta.url).pathname;
const assets = resolve(process.argv[2] ?? join(here, "../../../build/debug/src/context/ui-dist/assets"));
const seconds = Number(process.argv[3] ?? 1);
const chunk = readdirSync(assets).filter((f) => /^e2ee-[A-Za-z0-9_-]{8}\.js$/.test(f));
if (chunk.length !== 1) {
  console.error(`bench e2ee: ${assets} has ${chunk.length} e2ee chunks; build the UI first`);
  process.exit(2);
}
const e2ee = await import(pathToFileURL(join(assets, chunk[0])).href);
const rows = await e2eeThroughput(e2ee, webcrypto, seconds);
console.log(`bench e2ee: Node ${process.version}, ${chunk[0]}`);
for (const r of rows) {
  console.log(
    `  ${r.scenario.padEnd(26)} ${String(r.records_per_s).padStart(9)} records/s ${String(r.mb_per_s).padStart(9)} MB/s`,
  );
}
