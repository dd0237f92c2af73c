// The publisher's H.264 side of the direct path: an encoder's Annex B stream cut into access
// units, made safe for sealing, and each sealed unit cut into RTP payloads (RFC 6184,
// packetization mode 1).
import { escape } from "./frames.mjs";

const SLICE = 1;
const IDR = 5;
const FU_A = 28;
// Payload bytes per RTP packet, well under any loopback MTU.
export const MAX_PAYLOAD = 1200;

// NAL units of an Annex B stream, start codes removed.
export function nalUnits(stream) {
  const starts = [];
  for (let i = 0; i + 2 < stream.length; i++) {
    if (stream[i] === 0 && stream[i + 1] === 0 && stream[i + 2] === 1) {
      starts.push(i + 3);
      i += 2;
    }
  }
  return starts.map((at, n) => {
    let end = n + 1 < starts.length ? starts[n + 1] - 3 : stream.length;
    // A four-byte start code's leading zero belongs to the start code.
    while (n + 1 < starts.length && end > at && stream[end - 1] === 0) end--;
    return stream.subarray(at, end);
  });
}

// Access units: the parameter sets and notes before a slice go with it (one slice a picture).
export function accessUnits(stream) {
  const units = [];
  let pending = [];
  for (const nal of nalUnits(stream)) {
    pending.push(nal);
    const type = nal[0] & 0x1f;
    if (type === SLICE || type === IDR) {
      units.push(pending);
      pending = [];
    }
  }
  return units;
}

export function annexB(nals) {
  return Buffer.concat(nals.flatMap((nal) => [Buffer.from([0, 0, 0, 1]), nal]));
}

function unescape(bytes) {
  const out = [];
  let zeros = 0;
  for (const b of bytes) {
    if (zeros >= 2 && b === 3) {
      zeros = 0;
      continue;
    }
    out.push(b);
    zeros = b === 0 ? zeros + 1 : 0;
  }
  return out;
}

function toBits(bytes) {
  return bytes.map((b) => b.toString(2).padStart(8, "0")).join("");
}

function ue(bits, at) {
  let zeros = 0;
  while (bits[at + zeros] === "0") zeros++;
  const end = at + 2 * zeros + 1;
  return { value: parseInt(bits.slice(at + zeros, end), 2) - 1, end };
}

function ueBits(value) {
  const code = (value + 1).toString(2);
  return "0".repeat(code.length - 1) + code;
}

// The receiver reads the picture parameter set's id of a slice before the frame is opened, so
// it has to sit in the one clear byte after the slice's NAL header. An I slice written as type 7
// ("all slices of the picture are I") pushes it past that byte; type 2 is the same slice,
// four bits shorter. Only for CAVLC slices: the rest of the slice moves up unchanged and the
// stop bit is written again.
export function shortSliceType(nal) {
  const type = nal[0] & 0x1f;
  if (type !== SLICE && type !== IDR) return nal;
  const bits = toBits(unescape(nal.subarray(1)));
  const first = ue(bits, 0);
  const slice = ue(bits, first.end);
  if (slice.value !== 7) return nal;
  const stop = bits.lastIndexOf("1");
  let out =
    bits.slice(0, first.end) + ueBits(2) + bits.slice(slice.end, stop) + "1";
  out = out.padEnd(Math.ceil(out.length / 8) * 8, "0");
  const rbsp = Buffer.alloc(out.length / 8);
  for (let i = 0; i < rbsp.length; i++)
    rbsp[i] = parseInt(out.slice(i * 8, i * 8 + 8), 2);
  return Buffer.concat([nal.subarray(0, 1), escape(rbsp)]);
}

// RTP payloads of one (sealed) access unit: small NAL units whole, large ones as FU-A.
export function packetize(unit, max = MAX_PAYLOAD) {
  const payloads = [];
  for (const nal of nalUnits(unit)) {
    if (nal.length <= max) {
      payloads.push(Buffer.from(nal));
      continue;
    }
    const indicator = (nal[0] & 0xe0) | FU_A;
    const type = nal[0] & 0x1f;
    for (let at = 1; at < nal.length; at += max - 2) {
      const end = Math.min(nal.length, at + max - 2);
      const header =
        (at === 1 ? 0x80 : 0) | (end === nal.length ? 0x40 : 0) | type;
      payloads.push(
        Buffer.concat([
          Buffer.from([indicator, header]),
          nal.subarray(at, end),
        ]),
      );
    }
  }
  return payloads;
}
