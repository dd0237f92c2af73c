// The publisher's side of the direct path's video frames: H.264 frames sealed the way the
// media client library seals them (clear slice header, AES-GCM-128 with the frame key derived
// from a group key, IV | IV length | key index trailer, start codes escaped), on node:crypto
// alone. Only the library's salt is shared, read from the installed package.
import { createCipheriv, hkdfSync, randomBytes } from "node:crypto";
import { frameSalt } from "../../../ui/scripts/frameSalt.mjs";

export const FRAME_SALT = frameSalt();

export function frameKey(groupKey) {
  return Buffer.from(
    hkdfSync(
      "sha256",
      groupKey,
      Buffer.from(FRAME_SALT),
      Buffer.alloc(128),
      16,
    ),
  );
}

// Where the clear header ends: two bytes into the first slice (NAL type 1 or 5).
export function headerLength(frame) {
  for (let i = 0; i + 3 < frame.length; i++) {
    if (frame[i] !== 0 || frame[i + 1] !== 0) continue;
    const nal =
      frame[i + 2] === 1
        ? i + 3
        : frame[i + 2] === 0 && frame[i + 3] === 1
          ? i + 4
          : -1;
    if (nal < 0) continue;
    const type = frame[nal] & 0x1f;
    if (type === 1 || type === 5) return nal + 2;
  }
  throw new Error("no slice in the frame");
}

// Inserts 3 after two zeros wherever the next byte is 0 to 3.
export function escape(bytes) {
  const out = [];
  let zeros = 0;
  for (const b of bytes) {
    if (zeros >= 2 && b <= 3) {
      out.push(3);
      zeros = 0;
    }
    out.push(b);
    zeros = b === 0 ? zeros + 1 : 0;
  }
  return Buffer.from(out);
}

// options: iv (12 bytes), ivLength (the trailer's claim), index (the trailer's key index),
// tamper (flip a ciphertext bit), zeroCiphertext (make the ciphertext start 0, 0, 1 so that
// escaping has to act inside it).
export function sealFrame(groupKey, index, frame, options = {}) {
  const key = frameKey(groupKey);
  const at = headerLength(frame);
  const header = frame.subarray(0, at);
  const iv = options.iv ?? randomBytes(12);
  let plain = Buffer.from(frame.subarray(at));
  if (options.zeroCiphertext) {
    // CTR mode: ciphertext = plaintext XOR keystream, so a plaintext equal to the keystream
    // gives zeros.
    const stream = createCipheriv("aes-128-gcm", key, iv).update(
      Buffer.alloc(3),
    );
    plain = Buffer.concat([
      Buffer.from([stream[0], stream[1], stream[2] ^ 1]),
      plain.subarray(3),
    ]);
  }
  const cipher = createCipheriv("aes-128-gcm", key, iv);
  cipher.setAAD(header);
  const sealed = Buffer.concat([
    cipher.update(plain),
    cipher.final(),
    cipher.getAuthTag(),
  ]);
  if (options.tamper) sealed[0] ^= 1;
  const trailer = Buffer.from([options.ivLength ?? 12, options.index ?? index]);
  const body = escape(Buffer.concat([sealed, iv, trailer]));
  return {
    frame: Buffer.concat([header, body]),
    plain: Buffer.concat([header, plain]),
  };
}
