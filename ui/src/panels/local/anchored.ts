// The panel window's side of the this-computer and attached panels: opened and tucked away by
// main (or its badge), and telling main when it listens.
import { useEffect, useRef } from "preact/hooks";
import { currentWindow, emitTo, listen, type Unlisten } from "../../core/bridge";
import { MAIN_LABEL, PANEL_OPEN } from "../events";
import { isViewLabelOf } from "../labels";
import { LOCAL_READY_EVENT } from "./hotkey";

export const HIDE_AFTER_MS = 220;

export type Anchor = "this-computer" | "attached-window" | "shared-window";

export function queryValue(key: string): string | null {
  try {
    return new URLSearchParams(window.location.search).get(key);
  } catch {
    return null;
  }
}

export function anchorOf(value: string | null): Anchor | null {
  return value === "this-computer" || value === "attached-window" || value === "shared-window" ? value : null;
}

export function hideSoon(): ReturnType<typeof setTimeout> {
  return setTimeout(() => {
    void currentWindow()
      .hide()
      .catch(() => {});
  }, HIDE_AFTER_MS);
}

// Listens for open and close from main or the agent's own views; `more` adds listeners that
// must be in place before main hears the panel is ready.
export function useAnchoredPanel(
  agentId: string,
  label: string,
  anchor: Anchor | null,
  more?: () => Array<Promise<Unlisten>>,
): void {
  const hiding = useRef<ReturnType<typeof setTimeout> | null>(null);
  useEffect(() => {
    if (!anchor) return;
    let gone = false;
    const pending = [
      listen<{ open?: unknown }>(PANEL_OPEN, (e) => {
        if (e.source !== MAIN_LABEL && !isViewLabelOf(agentId, e.source)) return;
        if (typeof e.payload?.open !== "boolean") return;
        if (hiding.current !== null) clearTimeout(hiding.current);
        hiding.current = e.payload.open ? null : hideSoon();
      }),
      ...(more?.() ?? []),
    ];
    const all = Promise.all(pending);
    void all.then(() => {
      if (!gone) void emitTo(MAIN_LABEL, LOCAL_READY_EVENT, { label }).catch(() => {});
    });
    return () => {
      gone = true;
      void all.then((offs) => offs.forEach((off) => off()));
      if (hiding.current !== null) clearTimeout(hiding.current);
    };
  }, [agentId, label, anchor]);
}
