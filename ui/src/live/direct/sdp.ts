// The few things the direct path reads from or changes in a session description.

const HEX_PAIRS = /^[0-9A-F]{2}(:[0-9A-F]{2}){31}$/;

// "sha-256 " and 32 upper-case hex pairs joined by ":"; null for anything else.
export function normaliseFingerprint(algorithm: string, value: string): string | null {
  if (algorithm.trim().toLowerCase() !== "sha-256") return null;
  const hex = value.trim().toUpperCase();
  return HEX_PAIRS.test(hex) ? `sha-256 ${hex}` : null;
}

// The description's fingerprint: every "a=fingerprint:" line must give the same normalised
// value; null when there is none, one does not read, or two differ.
export function sdpFingerprint(sdp: string): string | null {
  let found: string | null = null;
  for (const line of sdp.split(/\r?\n/)) {
    if (!line.startsWith("a=fingerprint:")) continue;
    const [algorithm = "", value = ""] = line.slice("a=fingerprint:".length).trim().split(/\s+/, 2);
    const normal = normaliseFingerprint(algorithm, value);
    if (!normal || (found !== null && found !== normal)) return null;
    found = normal;
  }
  return found;
}

// For "block-udp": no candidate reaches the other side, nor the end-of-candidates mark.
export function stripCandidates(sdp: string): string {
  const eol = sdp.includes("\r\n") ? "\r\n" : "\n";
  return sdp
    .split(/\r?\n/)
    .filter((line) => !line.startsWith("a=candidate:") && !line.startsWith("a=end-of-candidates"))
    .join(eol);
}

export function stunOnly(servers: unknown): RTCIceServer[] {
  if (!Array.isArray(servers)) return [];
  const urls = servers.filter((s): s is string => typeof s === "string" && s.startsWith("stun:"));
  return urls.length ? [{ urls }] : [];
}
