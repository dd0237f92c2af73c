// Dismissed update notices, newest last. Storage that cannot be written keeps them for the page.
import { signal } from "@preact/signals";
import { readStoredJson, writeStoredJson } from "../core/storage";

export const APP_DISMISSED_KEY = "a2a.chatUpdate.dismissed";
export const HOST_DISMISSED_KEY = "a2a.hostUpdate.dismissed";
export const DISMISSALS_KEPT = 20;

const page = new Map<string, readonly string[]>();
// Bumped on every dismissal so banners drawn from these lists redraw.
export const dismissalsChanged = signal(0);

const readList = (value: unknown): string[] | null =>
  Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : null;

export function dismissedKeys(key: string): ReadonlySet<string> {
  void dismissalsChanged.value;
  return new Set([...(readStoredJson(key, readList) ?? []), ...(page.get(key) ?? [])]);
}

export function dismiss(key: string, items: readonly string[]): void {
  const stored = readStoredJson(key, readList) ?? [];
  const before = [...stored, ...(page.get(key) ?? []).filter((k) => !stored.includes(k))];
  const next = [...before.filter((k) => !items.includes(k)), ...items].slice(-DISMISSALS_KEPT);
  page.set(key, next);
  writeStoredJson(key, next);
  dismissalsChanged.value++;
}

// Tests start from an empty page.
export function forgetPageDismissals(): void {
  page.clear();
}
