// The frame worker's decryption rate for 100 KB H.264 frames (hz = frames per second):
//   npx vitest bench src/live/direct/frameCrypto.bench.ts
import { randomBytes } from "node:crypto";
import { bench, describe } from "vitest";
import { sealFrame } from "../../../../tests/peers/screen-publisher/frames.mjs";
import { FrameDecryptor } from "./frameCrypto";

const group = randomBytes(32);
const decryptor = new FrameDecryptor();
await decryptor.setKey(group, 0);
const frames = Array.from(
  { length: 16 },
  () =>
    sealFrame(group, 0, Buffer.concat([Buffer.from([0, 0, 0, 1, 0x65, 0x88]), randomBytes(100_000)])).frame,
);
let next = 0;

describe("direct path frame decryption", () => {
  bench("open one 100 KB frame", async () => {
    const out = await decryptor.open(frames[next++ % frames.length]!);
    if (!out) throw new Error("a good frame was dropped");
  });
});
