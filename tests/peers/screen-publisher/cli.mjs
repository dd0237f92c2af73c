// The test publisher for a viewer in another process (tests/e2e/ui_e2e.py): reads one JSON
// request on standard input and prints one JSON answer.
//
//   {authoritySeed, seed (hex, 32 bytes each), room, identity, viewer, viewerEpk, messages: [...]}
//   → {authority, accept, records (base64url, one per message), code}
import { Authority, b64u, ScreenPublisher } from "./publisher.mjs";

const chunks = [];
for await (const chunk of process.stdin) chunks.push(chunk);
const ask = JSON.parse(Buffer.concat(chunks).toString("utf8"));
const authority = new Authority(Buffer.from(ask.authoritySeed, "hex"));
const pub = new ScreenPublisher({
  authority,
  identity: ask.identity,
  room: ask.room,
  seed: Buffer.from(ask.seed, "hex"),
});
const accept = pub.accept({ viewer: ask.viewer, viewerEpk: ask.viewerEpk });
const records = (ask.messages ?? []).map((m) => b64u(pub.seal(m)));
process.stdout.write(
  `${JSON.stringify({ authority: authority.publicKey, accept, records, code: pub.code })}\n`,
);
