// The preferences kept on this device in local storage: notification switches, the badge
// flag and developer tools. Every screen of the page hears a change at once; other windows
// pick it up from the storage event.
import { useEffect, useState } from "preact/hooks";
import { onStoredChange, readStored, readStoredJson, writeStored, writeStoredJson } from "./storage";

export const UI_PREFS_KEY = "a2a.prefs.v1";
export const DEVELOPER_TOOLS_KEY = "vantor-developer-tools";

export interface UiPrefs {
  notifyNeedsOk: boolean;
  notifyReplyDone: boolean;
  appBadge: boolean;
}

const DEFAULTS: UiPrefs = { notifyNeedsOk: true, notifyReplyDone: true, appBadge: true };
const KEYS = Object.keys(DEFAULTS) as Array<keyof UiPrefs>;

export function readUiPrefs(): UiPrefs {
  const stored = readStoredJson(UI_PREFS_KEY, (value) =>
    typeof value === "object" && value !== null && !Array.isArray(value)
      ? (value as Record<string, unknown>)
      : null,
  );
  const prefs = { ...DEFAULTS };
  if (stored)
    for (const key of KEYS) if (typeof stored[key] === "boolean") prefs[key] = stored[key] as boolean;
  return prefs;
}

// Only what storage refused to keep lives here, for this page.
let unsaved: UiPrefs | null = null;
const listeners = new Set<() => void>();
const announce = () => listeners.forEach((l) => l());

function prefs(): UiPrefs {
  return unsaved ?? readUiPrefs();
}

export function setUiPref(key: keyof UiPrefs, value: boolean): void {
  const next = { ...prefs(), [key]: value };
  unsaved = writeStoredJson(UI_PREFS_KEY, next) ? null : next;
  announce();
}

// Offered only off phones; "shown" means offered and switched on.
export function developerToolsOffered(
  userAgent: string = typeof navigator === "undefined" ? "" : navigator.userAgent,
): boolean {
  return !/iPhone/.test(userAgent) && !/Android.*Mobile/.test(userAgent);
}

let stopWatching: (() => void) | null = null;

// Read once while storage events are heard (another window's change or cleared storage drops
// it); a write that storage refused holds for this page either way.
let developerToolsCache: boolean | null = null;
let developerToolsUnsaved = false;

export function developerToolsOn(): boolean {
  if (developerToolsCache !== null) return developerToolsCache;
  const on = readStored(DEVELOPER_TOOLS_KEY) === "on";
  if (stopWatching) developerToolsCache = on;
  return on;
}

export function setDeveloperTools(on: boolean): void {
  developerToolsUnsaved = !writeStored(DEVELOPER_TOOLS_KEY, on ? "on" : "off");
  developerToolsCache = developerToolsUnsaved || stopWatching ? on : null;
  announce();
}

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (listeners.size === 1) {
    stopWatching = onStoredChange([UI_PREFS_KEY, DEVELOPER_TOOLS_KEY], (key) => {
      if (key === null || key === DEVELOPER_TOOLS_KEY) {
        developerToolsCache = null;
        developerToolsUnsaved = false;
      }
      announce();
    });
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0) {
      stopWatching?.();
      stopWatching = null;
      // Nobody hears the storage events now, so a cached value could go stale.
      if (!developerToolsUnsaved) developerToolsCache = null;
    }
  };
}

export const subscribeDeveloperTools = subscribe;

function useStored<T>(read: () => T): T {
  const [value, setValue] = useState(read);
  useEffect(() => {
    setValue(read);
    return subscribe(() => setValue(read));
  }, []);
  return value;
}

export function useUiPrefs(): UiPrefs {
  return useStored(prefs);
}

export interface DeveloperTools {
  offered: boolean;
  on: boolean;
  shown: boolean;
}

export function useDeveloperTools(): DeveloperTools {
  const on = useStored(developerToolsOn);
  const offered = developerToolsOffered();
  return { offered, on, shown: offered && on };
}
