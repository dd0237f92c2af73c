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
    typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : null,
  );
  const prefs = { ...DEFAULTS };
  if (stored) for (const key of KEYS) if (typeof stored[key] === "boolean") prefs[key] = stored[key] as boolean;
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
export function developerToolsOffered(userAgent: string = typeof navigator === "undefined" ? "" : navigator.userAgent): boolean {
  return !/iPhone/.test(userAgent) && !(/Android/.test(userAgent) && /Mobile/.test(userAgent));
}

let unsavedDeveloperTools: boolean | null = null;

function developerToolsOn(): boolean {
  return unsavedDeveloperTools ?? readStored(DEVELOPER_TOOLS_KEY) === "on";
}

export function setDeveloperTools(on: boolean): void {
  unsavedDeveloperTools = writeStored(DEVELOPER_TOOLS_KEY, on ? "on" : "off") ? null : on;
  announce();
}

let stopWatching: (() => void) | null = null;

function subscribe(listener: () => void): () => void {
  listeners.add(listener);
  if (listeners.size === 1) {
    stopWatching = onStoredChange([UI_PREFS_KEY, DEVELOPER_TOOLS_KEY], announce);
  }
  return () => {
    listeners.delete(listener);
    if (listeners.size === 0) {
      stopWatching?.();
      stopWatching = null;
    }
  };
}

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
