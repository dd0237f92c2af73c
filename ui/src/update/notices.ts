// The quiet update reads behind the banners: per account, shared by every mount, spaced so a
// remount or a quick hide and show does not ask again.
import { signal } from "@preact/signals";
import { invoke } from "../core/bridge";
import { readHostUpdates, updateBehindSince, type BehindSince, type HostUpdate } from "./hostUpdates";
import { readUpdateCheck } from "./flow";

export const APP_CHECK_MS = 6 * 60 * 60_000;
export const APP_CHECK_SPACING_MS = 2 * 60 * 60_000;
export const HOST_READ_MS = 30 * 60_000;
export const HOST_READ_SPACING_MS = 10 * 60_000;

export type AppNotice = { latest: string } | { macos: string } | null;
export interface HostsRead {
  hosts: HostUpdate[];
  since: BehindSince;
}

class NoticeCache<V> {
  account: string | null = null;
  lastStart = Number.NEGATIVE_INFINITY;
  readonly value = signal<V | null>(null);

  // Answers whether a read may begin now for this account, and marks it begun.
  begin(account: string, now: number, spacing: number): boolean {
    if (account !== this.account) {
      this.account = account;
      this.lastStart = Number.NEGATIVE_INFINITY;
      this.value.value = null;
    }
    if (now - this.lastStart < spacing) return false;
    this.lastStart = now;
    return true;
  }

  valueFor(account: string): V | null {
    // Read first, so a view that asks before the first read still follows the value.
    const value = this.value.value;
    return this.account === account ? value : null;
  }

  reset(): void {
    this.account = null;
    this.lastStart = Number.NEGATIVE_INFINITY;
    this.value.value = null;
  }
}

export const appNotices = new NoticeCache<AppNotice>();
export const hostNoticesCache = new NoticeCache<HostsRead>();

export function resetNoticeCaches(): void {
  appNotices.reset();
  hostNoticesCache.reset();
}

export async function checkAppQuietly(account: string, now: () => number): Promise<void> {
  if (!appNotices.begin(account, now(), APP_CHECK_SPACING_MS)) return;
  let check;
  try {
    check = readUpdateCheck(await invoke("check_for_update", { quiet: true }));
  } catch {
    return;
  }
  if (!check || appNotices.account !== account) return;
  appNotices.value.value = check.available
    ? { latest: check.latestVersion }
    : check.macosRequired
      ? { macos: check.macosRequired }
      : null;
}

export async function readHostsQuietly(account: string, now: () => number): Promise<void> {
  if (!hostNoticesCache.begin(account, now(), HOST_READ_SPACING_MS)) return;
  let hosts;
  try {
    hosts = readHostUpdates(await invoke("host_software_updates"));
  } catch {
    return;
  }
  if (!hosts || hostNoticesCache.account !== account) return;
  hostNoticesCache.value.value = { hosts, since: updateBehindSince(account, hosts, now()) };
}
