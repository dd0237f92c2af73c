// The source picker's entries: window labels, the native menu and the dropdown's groups.
import type { MenuItem } from "../../core/bridge";
import { t } from "../../i18n";
import { compareInUiLanguage } from "../../i18n/format";
import type { RemoteWindow } from "../viewer/messages";
import { CHROME } from "./texts";

export interface SourceTool {
  key: string;
  label: string;
}

// What the picker shows: the whole screen, a window, or one of the owner's tools.
export type SourcePick = { kind: "window"; id: number } | { kind: "tool"; key: string };

export const MENU_TEXT_MAX = 64;
const TAB_TITLE_MAX = 40;

export function cutText(text: string, max: number): string {
  const chars = Array.from(text);
  return chars.length > max ? `${chars.slice(0, max - 1).join("")}…` : text;
}

const menuText = (text: string) => cutText(text, MENU_TEXT_MAX);

const windowFallback = (w: RemoteWindow) => t(CHROME.windowN, { id: w.id });

// The picker button's label for a window.
export function windowLabel(w: RemoteWindow): string {
  return w.app || w.title || windowFallback(w);
}

export interface AppGroup {
  app: string;
  windows: RemoteWindow[];
}

export function groupByApp(windows: readonly RemoteWindow[]): AppGroup[] {
  const groups = new Map<string, RemoteWindow[]>();
  for (const w of windows) {
    const app = w.app || w.title || t(CHROME.other);
    const list = groups.get(app);
    if (list) list.push(w);
    else groups.set(app, [w]);
  }
  return [...groups.entries()]
    .map(([app, list]) => ({ app, windows: list }))
    .sort((a, b) => compareInUiLanguage(a.app, b.app));
}

export const menuId = {
  screen: "source:screen",
  window: (id: number) => `source:window:${id}`,
  tool: (key: string) => `source:tool:${key}`,
};

export function readMenuId(id: string | null): SourcePick | null {
  if (id === menuId.screen) return { kind: "window", id: 0 };
  const win = /^source:window:(\d+)$/.exec(id ?? "");
  if (win) return { kind: "window", id: Number(win[1]) };
  const tool = /^source:tool:(.+)$/.exec(id ?? "");
  return tool ? { kind: "tool", key: tool[1]! } : null;
}

export function sourceMenu(
  windows: readonly RemoteWindow[],
  selected: number,
  tools: readonly SourceTool[],
  tool: string | null,
): MenuItem[] {
  const items: MenuItem[] = [
    {
      id: menuId.screen,
      text: menuText(t(CHROME.wholeScreen)),
      kind: "check",
      checked: selected === 0 && !tool,
    },
  ];
  const groups = groupByApp(windows);
  if (groups.length) items.push({ kind: "separator" });
  for (const group of groups) {
    if (group.windows.length === 1) {
      const w = group.windows[0]!;
      const text = w.title && w.title !== group.app ? `${group.app} — ${w.title}` : group.app;
      items.push({
        id: menuId.window(w.id),
        text: menuText(text),
        kind: "check",
        checked: !tool && selected === w.id,
      });
      continue;
    }
    const holds = !tool && group.windows.some((w) => w.id === selected);
    const label = t(CHROME.appCount, { app: group.app, count: group.windows.length });
    items.push({
      kind: "submenu",
      text: menuText(holds ? `✓ ${label}` : label),
      items: group.windows.map((w) => ({
        id: menuId.window(w.id),
        text: menuText(w.title || `${group.app} ${w.id}`),
        kind: "check" as const,
        checked: !tool && selected === w.id,
      })),
    });
  }
  if (tools.length) {
    items.push({ kind: "separator" });
    for (const entry of tools)
      items.push({
        id: menuId.tool(entry.key),
        text: menuText(entry.label),
        kind: "check",
        checked: tool === entry.key,
      });
  }
  return items;
}

// The inline tabs' labels, in the windows' order.
export function tabLabels(windows: readonly RemoteWindow[]): string[] {
  const bases = windows.map((w) => (w.app || w.title || windowFallback(w)).trim());
  const counts = new Map<string, number>([["desktop", 1]]);
  for (const base of bases) counts.set(base.toLowerCase(), (counts.get(base.toLowerCase()) ?? 0) + 1);
  const labels = windows.map((w, i) => {
    const base = bases[i]!;
    if ((counts.get(base.toLowerCase()) ?? 0) <= 1) return base;
    const shown = base.toLowerCase() === "desktop" ? t(CHROME.desktopWindow) : base;
    const title = w.title.trim();
    return title && title !== base ? `${shown} — ${cutText(title, TAB_TITLE_MAX)}` : shown;
  });
  const seen = new Map<string, number>();
  return labels.map((label) => {
    const key = label.toLowerCase();
    const n = (seen.get(key) ?? 0) + 1;
    seen.set(key, n);
    return n === 1 ? label : `${label} ${n}`;
  });
}
