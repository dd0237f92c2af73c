// Which of the person's computers run an outdated Host, and how they get the new one.
import { removeStored, readStoredJson, writeStoredJson } from "../core/storage";
import { formatList, t } from "../i18n";
import { compareVersions, isBehind, parseVersion } from "./versions";

export interface HostUpdate {
  id: string;
  name: string;
  running: string | null;
  latest: string | null;
  offline: boolean;
  verified: boolean;
  autoUpdate: boolean | null;
  adminNeeded: boolean | null;
  minimumMacos: string | null;
}

const text = (v: unknown): string | null => (typeof v === "string" && v.trim() ? v : null);
const flag = (v: unknown): boolean | null => (typeof v === "boolean" ? v : null);

export function readHostUpdates(answer: unknown): HostUpdate[] | null {
  if (!Array.isArray(answer)) return null;
  const hosts: HostUpdate[] = [];
  for (const item of answer) {
    if (typeof item !== "object" || item === null) continue;
    const r = item as Record<string, unknown>;
    const id = text(r["id"]);
    if (id === null) continue;
    hosts.push({
      id,
      name: typeof r["name"] === "string" ? r["name"].trim() : "",
      running: text(r["running"]),
      latest: text(r["latest"]),
      offline: r["offline"] === true,
      verified: r["verified"] === true,
      autoUpdate: flag(r["autoUpdate"]),
      adminNeeded: flag(r["adminNeeded"]),
      minimumMacos: text(r["minimumMacos"]),
    });
  }
  return hosts;
}

// 32-bit FNV-1a over every UTF-16 code unit (the avatar hash takes one unit per code point),
// as 8 lower-case hex digits.
export function fnv1aHex(value: string): string {
  let hash = 2166136261;
  for (let i = 0; i < value.length; i++) {
    hash ^= value.charCodeAt(i);
    hash = Math.imul(hash, 16777619) >>> 0;
  }
  return hash.toString(16).padStart(8, "0");
}

export const LEGACY_BEHIND_SINCE_KEY = "a2a.hostUpdate.behindSince";

export function behindSinceKey(scope: string): string {
  return `${LEGACY_BEHIND_SINCE_KEY}.${fnv1aHex(scope)}`;
}

export interface BehindRecord {
  running: string;
  since: number;
}
export type BehindSince = Record<string, BehindRecord>;

function readBehindSince(value: unknown): BehindSince | null {
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const map: BehindSince = {};
  for (const [id, record] of Object.entries(value as Record<string, unknown>)) {
    if (typeof record !== "object" || record === null) continue;
    const { running, since } = record as Record<string, unknown>;
    if (typeof running === "string" && typeof since === "number" && Number.isFinite(since))
      map[id] = { running, since };
  }
  return map;
}

// Keeps a host's start while it stays behind on the same version; a start in the future (the
// clock moved back) begins again.
export function nextBehindSince(before: BehindSince, hosts: readonly HostUpdate[], now: number): BehindSince {
  const next: BehindSince = {};
  for (const host of hosts) {
    if (!isBehind(host.running, host.latest) || host.running === null) continue;
    const kept = before[host.id];
    next[host.id] =
      kept && kept.running === host.running && kept.since <= now
        ? kept
        : { running: host.running, since: now };
  }
  return next;
}

// Reads the account's map, moves it on with this answer and writes it back.
export function updateBehindSince(scope: string, hosts: readonly HostUpdate[], now: number): BehindSince {
  const key = behindSinceKey(scope);
  const next = nextBehindSince(readStoredJson(key, readBehindSince) ?? {}, hosts, now);
  writeStoredJson(key, next);
  removeStored(LEGACY_BEHIND_SINCE_KEY);
  return next;
}

// Hosts from this version on update themselves overnight.
const OVERNIGHT_FROM = parseVersion("0.2.458")!;
export const OVERNIGHT_GRACE_MS = 24 * 60 * 60_000;

export interface HostNotice {
  host: HostUpdate;
  byHand: boolean;
  key: string;
}

export function hostNotices(
  hosts: readonly HostUpdate[],
  since: BehindSince,
  dismissed: ReadonlySet<string>,
  now: number,
): { byHand: HostNotice[]; overnight: HostNotice[] } {
  const byHand: HostNotice[] = [];
  const overnight: HostNotice[] = [];
  for (const host of hosts) {
    if (host.offline || !host.verified || !isBehind(host.running, host.latest)) continue;
    const record = since[host.id];
    const stuck =
      record !== undefined && record.running === host.running && now - record.since > OVERNIGHT_GRACE_MS;
    const hand =
      compareVersions(parseVersion(host.running)!, OVERNIGHT_FROM) < 0 ||
      host.autoUpdate === false ||
      host.adminNeeded === true ||
      stuck;
    const key = hand ? `${host.id}:${host.latest}` : `${host.id}:tonight:${host.running}`;
    if (dismissed.has(key)) continue;
    (hand ? byHand : overnight).push({ host, byHand: hand, key });
  }
  return { byHand, overnight };
}

// The highest minimum among the hosts, without trailing ".0" parts; other shapes do not count.
export function hostMacos(hosts: readonly HostUpdate[]): string | null {
  let best: number[] | null = null;
  for (const host of hosts) {
    const text = host.minimumMacos?.trim() ?? "";
    if (!/^\d+(\.\d+){0,2}$/.test(text)) continue;
    const parts = text.split(".").map(Number);
    while (parts.length > 1 && parts[parts.length - 1] === 0) parts.pop();
    if (best === null || compareParts(parts, best) > 0) best = parts;
  }
  return best === null ? null : best.join(".");
}

function compareParts(a: number[], b: number[]): number {
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    const d = (a[i] ?? 0) - (b[i] ?? 0);
    if (d) return d;
  }
  return 0;
}

// The banner's notices: those to update by hand when there are any, else the overnight ones.
export function listedNotices(notices: ReturnType<typeof hostNotices>): HostNotice[] {
  return notices.byHand.length ? notices.byHand : notices.overnight;
}

export function hostBannerText(listed: readonly HostNotice[]): string | null {
  const first = listed[0];
  if (!first) return null;
  const hosts = listed.map((n) => n.host);
  if (!first.byHand) {
    if (hosts.length === 1 && first.host.name)
      return t(
        "A Vantor Host update installs on {name} tonight, unless automatic updates are turned off there.",
        {
          name: first.host.name,
        },
      );
    return t(
      "{count, plural, one {A Vantor Host update installs on # of your computers tonight, unless automatic updates are turned off there.} other {A Vantor Host update installs on # of your computers tonight, unless automatic updates are turned off there.}}",
      { count: hosts.length },
    );
  }
  const macos = hostMacos(hosts);
  const nameOf = (host: HostUpdate) => host.name || t("one of your computers");
  if (hosts.length === 1) {
    const values = { latest: first.host.latest ?? "", name: nameOf(first.host) };
    return macos
      ? t(
          "Vantor Host {latest} is available for {name} if it runs macOS {hostMacos} or later. Open Vantor Host on that computer and choose Check for updates.",
          { ...values, hostMacos: macos },
        )
      : t(
          "Vantor Host {latest} is available for {name}. Open Vantor Host on that computer and choose Check for updates.",
          values,
        );
  }
  const several = t(
    "A Vantor Host update is available for {names}. Open Vantor Host on each of them and choose Check for updates.",
    { names: formatList(hosts.map(nameOf)) },
  );
  return macos
    ? `${several} ${t("New versions of Vantor Host need macOS {hostMacos} or later.", { hostMacos: macos })}`
    : several;
}
