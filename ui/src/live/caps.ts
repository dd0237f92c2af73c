// What this webview can do for a live screen. The answers come from the engine itself (a peer
// connection made, keys generated), not from its name, except where only the name tells.
// This module imports only the key generator, so the build can keep it a chunk of its own.
import { generateKeyPair } from "./keygen";

export interface LiveCaps {
  // A peer connection can be made.
  webrtc: boolean;
  // X25519 and Ed25519 keys can be generated and frames can be encrypted in the media pipeline.
  canEncrypt: boolean;
  // The codecs to offer for an unencrypted screen, best first; "h264" is always last.
  receivableCodecs: string[];
  // A peer connection whose frames the page can reach, which the direct path decrypts itself.
  canGoDirect: boolean;
}

// The globals read; tests hand in their own.
export interface CapsScope {
  RTCPeerConnection?: unknown;
  RTCRtpSender?: unknown;
  RTCRtpReceiver?: unknown;
  RTCRtpScriptTransform?: unknown;
  crypto?: { subtle?: SubtleCrypto };
  navigator?: { userAgent?: string };
}

const FALLBACK_CODECS = ["h264"];

// Every WebKit engine counts: the media client treats them all alike, whatever the platform
// (WebKitGTK and the other browsers on iOS say "Safari" too). Chromium-based agents carry
// "AppleWebKit" and "Safari" for history's sake but name themselves "Chrome".
export function isSafari(userAgent: string): boolean {
  return /AppleWebKit\//i.test(userAgent) && !/Chrom(e|ium)\//i.test(userAgent);
}

function canMakePeerConnection(scope: CapsScope): boolean {
  const Ctor = scope.RTCPeerConnection;
  if (typeof Ctor !== "function") return false;
  try {
    const pc = new (Ctor as new () => { close(): void })();
    pc.close();
    return true;
  } catch {
    return false;
  }
}

function hasEncodedStreams(ctor: unknown): boolean {
  const proto = typeof ctor === "function" ? (ctor as { prototype?: object }).prototype : undefined;
  return !!proto && typeof (proto as { createEncodedStreams?: unknown }).createEncodedStreams === "function";
}

function hasScriptTransform(scope: CapsScope): boolean {
  return typeof scope.RTCRtpScriptTransform === "function";
}

// Generating both keys is the only reliable check: engines list algorithms they then refuse.
async function hasScreenKeys(scope: CapsScope): Promise<boolean> {
  const subtle = scope.crypto?.subtle;
  if (!subtle) return false;
  try {
    await generateKeyPair(subtle, "X25519", false, ["deriveBits"]);
    await generateKeyPair(subtle, "Ed25519", false, ["sign", "verify"]);
    return true;
  } catch {
    return false;
  }
}

function videoCodecsReceivable(scope: CapsScope): string[] {
  try {
    const Receiver = scope.RTCRtpReceiver as
      { getCapabilities?: (kind: string) => { codecs?: Array<{ mimeType?: string }> } | null } | undefined;
    const codecs = Receiver?.getCapabilities?.("video")?.codecs;
    if (!Array.isArray(codecs)) return FALLBACK_CODECS;
    const types = new Set(codecs.map((c) => String(c.mimeType ?? "").toLowerCase()));
    const out: string[] = [];
    if (types.has("video/h265")) out.push("h265");
    if (types.has("video/av1") && !isSafari(scope.navigator?.userAgent ?? "")) out.push("av1");
    out.push("h264");
    return out;
  } catch {
    return FALLBACK_CODECS;
  }
}

export async function readLiveCaps(scope: CapsScope = globalThis as CapsScope): Promise<LiveCaps> {
  const webrtc = canMakePeerConnection(scope);
  const senderStreams = hasEncodedStreams(scope.RTCRtpSender);
  const receiverStreams = hasEncodedStreams(scope.RTCRtpReceiver);
  const transform = hasScriptTransform(scope);
  const frameEncryption = transform || senderStreams;
  return {
    webrtc,
    canEncrypt: frameEncryption && (await hasScreenKeys(scope)),
    receivableCodecs: webrtc ? videoCodecsReceivable(scope) : FALLBACK_CODECS,
    canGoDirect: webrtc && (transform || receiverStreams),
  };
}

let once: Promise<LiveCaps> | null = null;

// The engine does not change while the page lives: the keys are generated once.
export function liveCaps(): Promise<LiveCaps> {
  once ??= readLiveCaps();
  return once;
}
