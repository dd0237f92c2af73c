// The sidebar's width and fold, kept in local storage.
import { readStored, writeStored } from "../core/storage";

export const SIDEBAR_WIDTH_KEY = "a2a.sidebarWidth";
export const SIDEBAR_COLLAPSED_KEY = "a2a.sidebarCollapsed";
export const SIDEBAR_DEFAULT_WIDTH = 256;
export const SIDEBAR_MIN_WIDTH = 160;
export const SIDEBAR_MAX_WIDTH = 440;
export const SIDEBAR_COLLAPSED_WIDTH = 84;

export function clampSidebarWidth(width: number): number {
  return Math.min(SIDEBAR_MAX_WIDTH, Math.max(SIDEBAR_MIN_WIDTH, width));
}

// Zero, negative, absent or unreadable gives the default.
export function readSidebarWidth(): number {
  const text = readStored(SIDEBAR_WIDTH_KEY);
  const width = text === null || text.trim() === "" ? Number.NaN : Number(text);
  return Number.isFinite(width) && width > 0 ? clampSidebarWidth(width) : SIDEBAR_DEFAULT_WIDTH;
}

export function writeSidebarWidth(width: number): void {
  writeStored(SIDEBAR_WIDTH_KEY, String(width));
}

export function readSidebarCollapsed(): boolean {
  return readStored(SIDEBAR_COLLAPSED_KEY) === "1";
}

export function writeSidebarCollapsed(collapsed: boolean): void {
  writeStored(SIDEBAR_COLLAPSED_KEY, collapsed ? "1" : "0");
}

// A drag puts the sidebar's end edge under the pointer; right to left it grows from the right.
export function widthFromPointer(clientX: number, viewportWidth: number, rtl: boolean): number {
  return clampSidebarWidth(Math.round(rtl ? viewportWidth - clientX : clientX));
}
