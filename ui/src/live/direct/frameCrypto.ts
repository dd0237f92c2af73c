// Opening the direct path's encrypted H.264 frames, the way the media client library seals
// them: the slice's first two bytes stay clear and are the associated data, the rest is
// AES-GCM-128 ciphertext with its trailer (IV, IV length, key index), escaped against start
// codes. Kept free of the DOM so the worker, the tests and the benchmark run the same code.

declare const __LIVEKIT_FRAME_SALT__: string;
export const FRAME_SALT: string = __LIVEKIT_FRAME_SALT__;

export const MIN_FRAME = 30;
export const IV_LENGTH = 12;
const INFO = new Uint8Array(128);

export type DropReason = "short" | "no_slice" | "unknown_key" | "iv_length" | "bad_tag";

// AES-GCM-128 frame key from a raw group key: HKDF-SHA-256, the library's salt, 128 zero bytes.
export async function deriveFrameKey(subtle: SubtleCrypto, raw: Uint8Array): Promise<CryptoKey> {
  const material = await subtle.importKey("raw", raw.slice(), "HKDF", false, ["deriveKey"]);
  return subtle.deriveKey(
    { name: "HKDF", hash: "SHA-256", salt: new TextEncoder().encode(FRAME_SALT), info: INFO },
    material,
    { name: "AES-GCM", length: 128 },
    false,
    ["decrypt"],
  );
}

// Where the clear header ends: two bytes into the first NAL unit of type 1 or 5 that follows a
// three- or four-byte start code; -1 when the frame has none.
export function clearHeaderLength(frame: Uint8Array): number {
  for (let i = 0; i + 3 < frame.length; i++) {
    if (frame[i] !== 0 || frame[i + 1] !== 0) continue;
    let nal = -1;
    if (frame[i + 2] === 1) nal = i + 3;
    else if (frame[i + 2] === 0 && frame[i + 3] === 1) nal = i + 4;
    if (nal < 0 || nal >= frame.length) continue;
    const type = frame[nal]! & 0x1f;
    if (type === 1 || type === 5) return nal + 2 <= frame.length ? nal + 2 : -1;
    i = nal - 1;
  }
  return -1;
}

// 0, 0, 3 → 0, 0.
export function removeEmulationPrevention(data: Uint8Array): Uint8Array {
  const out = new Uint8Array(data.length);
  let n = 0;
  for (let i = 0; i < data.length; i++) {
    if (i + 2 < data.length && data[i] === 0 && data[i + 1] === 0 && data[i + 2] === 3) {
      out[n++] = 0;
      out[n++] = 0;
      i += 2;
      continue;
    }
    out[n++] = data[i]!;
  }
  return out.subarray(0, n);
}

export type FrameResult = { ok: true; frame: Uint8Array } | { ok: false; reason: DropReason };

export async function decryptFrame(
  subtle: SubtleCrypto,
  keys: ReadonlyMap<number, CryptoKey>,
  frame: Uint8Array,
): Promise<FrameResult> {
  if (frame.length < MIN_FRAME) return { ok: false, reason: "short" };
  const headerLength = clearHeaderLength(frame);
  if (headerLength < 0) return { ok: false, reason: "no_slice" };
  const header = frame.subarray(0, headerLength);
  const body = removeEmulationPrevention(frame.subarray(headerLength));
  if (body.length < IV_LENGTH + 2) return { ok: false, reason: "short" };
  const index = body[body.length - 1]!;
  const ivLength = body[body.length - 2]!;
  if (ivLength !== IV_LENGTH) return { ok: false, reason: "iv_length" };
  const key = keys.get(index);
  if (!key) return { ok: false, reason: "unknown_key" };
  const ivAt = body.length - 2 - IV_LENGTH;
  let plain: ArrayBuffer;
  try {
    plain = await subtle.decrypt(
      { name: "AES-GCM", iv: body.slice(ivAt, ivAt + IV_LENGTH), additionalData: header.slice() },
      key,
      body.slice(0, ivAt),
    );
  } catch {
    return { ok: false, reason: "bad_tag" };
  }
  const out = new Uint8Array(headerLength + plain.byteLength);
  out.set(header, 0);
  out.set(new Uint8Array(plain), headerLength);
  return { ok: true, frame: out };
}

// The worker's state: frame keys by index and the counts it reports.
export class FrameDecryptor {
  readonly keys = new Map<number, CryptoKey>();
  decrypted = 0;
  dropped = 0;
  readonly drops: Partial<Record<DropReason, number>> = {};

  constructor(private readonly subtle: SubtleCrypto = globalThis.crypto.subtle) {}

  async setKey(raw: Uint8Array, index: number): Promise<void> {
    this.keys.set(index, await deriveFrameKey(this.subtle, raw));
  }

  async open(frame: Uint8Array): Promise<Uint8Array | null> {
    const result = await decryptFrame(this.subtle, this.keys, frame);
    if (result.ok) {
      this.decrypted++;
      return result.frame;
    }
    this.dropped++;
    this.drops[result.reason] = (this.drops[result.reason] ?? 0) + 1;
    return null;
  }
}
