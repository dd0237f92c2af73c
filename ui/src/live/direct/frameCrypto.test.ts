// Frames sealed by the test publisher on node:crypto, opened by the worker's code.
import { randomBytes } from "node:crypto";
import { describe, expect, it } from "vitest";
import { escape, sealFrame } from "../../../../tests/peers/screen-publisher/frames.mjs";
import { clearHeaderLength, FRAME_SALT, FrameDecryptor, removeEmulationPrevention } from "./frameCrypto";

const GROUP = randomBytes(32);
// An IDR slice: NAL header 0x65, then the slice's first byte, then its data.
const slice = (start: number[], data = randomBytes(200)) =>
  Buffer.concat([Buffer.from(start), Buffer.from([0x65, 0x88]), data]);
// SPS and PPS before the slice, as a key frame carries them.
const keyFrame = (start: number[]) =>
  Buffer.concat([
    Buffer.from([0, 0, 0, 1, 0x67, 0x42, 0, 0x1f]),
    Buffer.from([0, 0, 0, 1, 0x68, 0xce]),
    slice(start),
  ]);

async function decryptor() {
  const d = new FrameDecryptor();
  await d.setKey(GROUP, 2);
  return d;
}

describe("frame decryption", () => {
  it("reads the library's salt from the installed package", () => {
    expect(FRAME_SALT).toBe("LKFrameEncryptionKey");
  });

  it.each([
    ["a 4-byte start code", keyFrame([0, 0, 0, 1]), {}],
    ["a 3-byte start code", slice([0, 0, 1]), {}],
    ["escaped bytes inside the ciphertext", slice([0, 0, 1]), { zeroCiphertext: true }],
    [
      "escaped bytes inside the IV",
      slice([0, 0, 0, 1]),
      { iv: Buffer.from([0, 0, 1, 0, 0, 0, 0, 0, 2, 0, 0, 3]) },
    ],
  ])("opens a frame with %s to its header and plaintext", async (_, frame, options) => {
    const d = await decryptor();
    const sealed = sealFrame(GROUP, 2, frame, options);
    if ("zeroCiphertext" in options || "iv" in options) {
      expect(removeEmulationPrevention(sealed.frame).length).toBeLessThan(sealed.frame.length);
    }
    const out = await d.open(sealed.frame);
    expect(out && Buffer.from(out)).toEqual(sealed.plain);
    expect([d.decrypted, d.dropped]).toEqual([1, 0]);
  });

  it.each([
    ["too short", () => Buffer.from([0, 0, 1, 0x65, 1, 2, 3])],
    ["no slice", () => Buffer.concat([Buffer.from([0, 0, 0, 1, 0x67]), randomBytes(60)])],
    ["an unknown key", () => sealFrame(GROUP, 2, slice([0, 0, 1]), { index: 9 }).frame],
    ["another IV length", () => sealFrame(GROUP, 2, slice([0, 0, 1]), { ivLength: 16 }).frame],
    ["a bad tag", () => sealFrame(GROUP, 2, slice([0, 0, 1]), { tamper: true }).frame],
    ["another group key", () => sealFrame(randomBytes(32), 2, slice([0, 0, 1])).frame],
  ])("drops and counts a frame with %s", async (_, make) => {
    const d = await decryptor();
    expect(await d.open(make())).toBeNull();
    expect([d.decrypted, d.dropped]).toEqual([0, 1]);
  });

  it("finds the clear header two bytes into the first slice, past parameter sets", () => {
    const frame = keyFrame([0, 0, 0, 1]);
    expect(clearHeaderLength(frame)).toBe(8 + 6 + 4 + 2);
    expect(clearHeaderLength(Buffer.from([0, 0, 1, 0x41, 7]))).toBe(5);
    expect(clearHeaderLength(Buffer.from([0, 0, 1, 0x67, 7]))).toBe(-1);
  });

  it("removes exactly what escaping added", () => {
    const raw = Buffer.from([0, 0, 0, 0, 0, 1, 0, 0, 2, 0, 0, 3, 0, 0, 4, 0, 0]);
    expect(Buffer.from(removeEmulationPrevention(escape(raw)))).toEqual(raw);
  });
});
