// Version texts as the updater and the Host programs report them: "x.y.z", an optional "v",
// white space around and a build suffix from "+" on.

export type Version = readonly [number, number, number];

export function parseVersion(text: string | null | undefined): Version | null {
  if (typeof text !== "string") return null;
  const m = /^v?(\d+)\.(\d+)\.(\d+)$/.exec(text.trim().split("+")[0] ?? "");
  if (!m) return null;
  return [Number(m[1]), Number(m[2]), Number(m[3])];
}

// Negative, zero or positive like a sort comparator.
export function compareVersions(a: Version, b: Version): number {
  return a[0] - b[0] || a[1] - b[1] || a[2] - b[2];
}

// A text of another shape never counts as behind.
export function isBehind(running: string | null | undefined, latest: string | null | undefined): boolean {
  const r = parseVersion(running);
  const l = parseVersion(latest);
  return r !== null && l !== null && compareVersions(r, l) < 0;
}
