// The sealed record of the screen's data path and the pieces around it: framing of signed and
// authenticated inputs, message padding, the replay window and the security code.
// All integers are big-endian.
import { type Bytes, concat, u32, utf8 } from "./bytes";

export const MAGIC = utf8("VSE1");
export const HEADER_SIZE = 26;
export const TAG_SIZE = 16;
export const MIN_RECORD = HEADER_SIZE + TAG_SIZE;
const NONCE_SIZE = 12;

export const KIND = {
  publisherMessage: 112,
  viewerMessage: 118,
  publisherFile: 80,
  viewerFile: 86,
} as const;
// 0 reliable, 1 lossy.
export type Lane = 0 | 1;

export interface RecordHeader {
  kind: number;
  lane: number;
  sequence: bigint;
}

// The label's bytes as they are, then each field with a 2-byte length.
export function frame(label: string | Uint8Array, fields: Array<string | Uint8Array>): Bytes {
  const parts: Uint8Array[] = [typeof label === "string" ? utf8(label) : label];
  for (const field of fields) {
    const bytes = typeof field === "string" ? utf8(field) : field;
    if (bytes.length > 0xffff) throw new RangeError("framed field longer than 65535 bytes");
    parts.push(new Uint8Array([bytes.length >> 8, bytes.length & 0xff]), bytes);
  }
  return concat(...parts);
}

export function isRecord(bytes: Uint8Array): boolean {
  return bytes.length >= MIN_RECORD && MAGIC.every((b, i) => bytes[i] === b);
}

export function readHeader(record: Uint8Array): RecordHeader {
  const view = new DataView(record.buffer, record.byteOffset, HEADER_SIZE);
  return { kind: view.getUint8(4), lane: view.getUint8(5), sequence: view.getBigUint64(6) };
}

// 4-byte length, the text, zeros up to the next power of two from 64 to 1024 bytes, above that
// to a multiple of 1024: only the rough size of a message shows on the wire.
export function paddedSize(length: number): number {
  const total = length + 4;
  if (total <= 64) return 64;
  if (total <= 1024) return 2 ** Math.ceil(Math.log2(total));
  return Math.ceil(total / 1024) * 1024;
}

export function pad(text: Uint8Array): Bytes {
  const out = new Uint8Array(paddedSize(text.length));
  out.set(u32(text.length), 0);
  out.set(text, 4);
  return out;
}

export function unpad(plain: Uint8Array): Bytes {
  if (plain.length < 4) throw new Error("padded message too short");
  const length = new DataView(plain.buffer, plain.byteOffset, 4).getUint32(0);
  if (length > plain.length - 4) throw new Error("padded message length out of range");
  return plain.slice(4, 4 + length);
}

export interface Sealing {
  subtle: SubtleCrypto;
  random: (bytes: Bytes) => Bytes;
  key: CryptoKey;
  sender: string;
  receiver: string;
  // Empty for messages; "{id}\u0000{path}" for file records.
  context: string;
}

function header(kind: number, lane: number, sequence: bigint, nonce: Uint8Array): Bytes {
  const out = new Uint8Array(HEADER_SIZE);
  out.set(MAGIC, 0);
  const view = new DataView(out.buffer);
  view.setUint8(4, kind);
  view.setUint8(5, lane);
  view.setBigUint64(6, sequence);
  out.set(nonce, 14);
  return out;
}

function associated(head: Uint8Array, s: Sealing): Bytes {
  return frame(head, [s.sender, s.receiver, s.context]);
}

export async function sealRecord(
  s: Sealing,
  kind: number,
  lane: number,
  sequence: bigint,
  plain: Uint8Array,
): Promise<Bytes> {
  const head = header(kind, lane, sequence, s.random(new Uint8Array(NONCE_SIZE)));
  const sealed = await s.subtle.encrypt(
    { name: "AES-GCM", iv: head.subarray(14, 26), additionalData: associated(head, s) },
    s.key,
    plain as Bytes,
  );
  return concat(head, new Uint8Array(sealed));
}

// Throws when the tag does not verify; the caller checks kind, lane and sequence.
export async function openRecord(s: Sealing, record: Uint8Array): Promise<Bytes> {
  const head = record.slice(0, HEADER_SIZE);
  const plain = await s.subtle.decrypt(
    { name: "AES-GCM", iv: head.subarray(14, 26), additionalData: associated(head, s) },
    s.key,
    record.slice(HEADER_SIZE),
  );
  return new Uint8Array(plain);
}

// The highest sequence seen and which of the 63 below it were: anything older, or seen, is a
// replay. `check` never changes the window, so a record is marked only once it verified.
export class ReplayWindow {
  private highest = -1n;
  private mask = 0n;

  check(sequence: bigint): boolean {
    if (sequence > this.highest) return true;
    const behind = this.highest - sequence;
    if (behind > 63n) return false;
    return (this.mask & (1n << behind)) === 0n;
  }

  mark(sequence: bigint): void {
    if (sequence > this.highest) {
      const ahead = this.highest < 0n ? 64n : sequence - this.highest;
      this.mask = ahead >= 64n ? 1n : ((this.mask << ahead) | 1n) & 0xffffffffffffffffn;
      this.highest = sequence;
    } else {
      this.mask |= 1n << (this.highest - sequence);
    }
  }
}

// Sixteen digits in four groups: the first 8 bytes of the key's SHA-256 modulo 10^16.
export function codeFromDigest(digest: Uint8Array): string {
  const first = new DataView(digest.buffer, digest.byteOffset, 8).getBigUint64(0);
  const digits = (first % 10n ** 16n).toString().padStart(16, "0");
  return digits.match(/.{4}/g)!.join(" ");
}

export async function securityCode(subtle: SubtleCrypto, identityKey: Uint8Array): Promise<string> {
  return codeFromDigest(new Uint8Array(await subtle.digest("SHA-256", identityKey as Bytes)));
}
