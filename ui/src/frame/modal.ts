// Keyboard handling shared by the window's modal dialogs: focus moves in when one opens, Tab and
// Shift+Tab stay inside it, the rest of the page is inert meanwhile, Escape closes it from any of
// its controls, and focus goes back to the control that opened it.
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";

export interface ModalOptions {
  // Escape calls it; without it the dialog handles Escape itself.
  close?: () => void;
  // Leave the rest of the page as it is (a panel whose owner makes only part of it inert).
  keepPage?: boolean;
  // Where focus goes when the opener is gone by the time the dialog closes.
  fallback?: () => HTMLElement | null;
}

interface Open {
  root: HTMLElement;
  options: { current: ModalOptions };
  opener: HTMLElement | null;
  inerted: HTMLElement[];
  // Its own ancestors, made inert by a dialog beneath it, given back while it is open.
  lifted: HTMLElement[];
}

const TABBABLE =
  "a[href], area[href], button, input, select, textarea, iframe, summary, [tabindex], [contenteditable]";

const stack: Open[] = [];
// The button of the menu that last held focus: a menu item that opens a dialog closes its menu in
// the same render, so by the time the dialog opens focus has already dropped to the body.
let menuButton: HTMLElement | null = null;
let watching = false;

function watchFocus() {
  if (watching) return;
  watching = true;
  document.addEventListener("focusin", (e) => {
    menuButton = e.target instanceof HTMLElement ? buttonOfMenu(e.target) : null;
  });
}

// A menu item's dialog goes back to the button that opened the menu: the item goes with it.
function buttonOfMenu(el: HTMLElement): HTMLElement | null {
  const menu = el.closest('[role="menu"]');
  return menu?.parentElement?.querySelector<HTMLElement>('[aria-haspopup="menu"]') ?? null;
}

// How many open dialogs hold each element inert; elements that were inert already are not counted.
const held = new Map<HTMLElement, number>();

function shown(el: HTMLElement): boolean {
  if (el.closest("[hidden], [inert]")) return false;
  return typeof el.checkVisibility === "function" ? el.checkVisibility() : true;
}

// The controls Tab reaches inside `root`, in document order.
export function tabStops(root: HTMLElement): HTMLElement[] {
  return Array.from(root.querySelectorAll<HTMLElement>(TABBABLE)).filter((el) => {
    if (el.tabIndex < 0 || el.getAttribute("contenteditable") === "false") return false;
    if ((el as HTMLButtonElement).disabled || (el as HTMLInputElement).type === "hidden") return false;
    return shown(el);
  });
}

function focusable(el: HTMLElement | null): el is HTMLElement {
  return el !== null && el.isConnected && el !== document.body && shown(el);
}

function holdInert(el: HTMLElement) {
  const n = held.get(el);
  if (n !== undefined) held.set(el, n + 1);
  else if (!el.hasAttribute("inert")) {
    el.setAttribute("inert", "");
    held.set(el, 1);
  }
}

function releaseInert(el: HTMLElement) {
  const n = held.get(el);
  if (n === undefined) return;
  if (n > 1) held.set(el, n - 1);
  else {
    held.delete(el);
    el.removeAttribute("inert");
  }
}

// Everything beside the path from the dialog up to the body.
function pageAround(root: HTMLElement): HTMLElement[] {
  const out: HTMLElement[] = [];
  for (
    let node: HTMLElement = root;
    node.parentElement && node !== document.body;
    node = node.parentElement
  ) {
    for (const sibling of Array.from(node.parentElement.children)) {
      if (
        sibling !== node &&
        sibling instanceof HTMLElement &&
        !["SCRIPT", "STYLE"].includes(sibling.tagName)
      )
        out.push(sibling);
    }
  }
  return out;
}

function onKeyDown(e: KeyboardEvent) {
  const top = stack[stack.length - 1];
  if (!top || e.defaultPrevented) return;
  const { root } = top;
  const active = document.activeElement as HTMLElement | null;
  const inside = active !== null && root.contains(active);
  if (e.key === "Escape") {
    const close = top.options.current.close;
    if (!close || e.isComposing || (!inside && top.options.current.keepPage)) return;
    // Escape belongs to the dialog on top, not to the page's own keys beneath it.
    e.preventDefault();
    e.stopImmediatePropagation();
    close();
    return;
  }
  // The webview names Shift+Tab's key "Unidentified"; its code still says Tab.
  if ((e.key !== "Tab" && e.code !== "Tab") || e.altKey || e.ctrlKey || e.metaKey) return;
  // A panel that leaves the page usable lets focus go once the person moved it out.
  if (!inside && top.options.current.keepPage) return;
  const stops = tabStops(root);
  const first = stops[0];
  const last = stops[stops.length - 1];
  if (!first || !last) {
    e.preventDefault();
    root.focus();
  } else if (!inside) {
    e.preventDefault();
    (e.shiftKey ? last : first).focus();
  } else if (e.shiftKey && (active === first || active === root)) {
    e.preventDefault();
    last.focus();
  } else if (!e.shiftKey && active === last) {
    e.preventDefault();
    first.focus();
  }
}

function openModal(entry: Open) {
  if (!stack.length) window.addEventListener("keydown", onKeyDown);
  stack.push(entry);
  for (let el = entry.root.parentElement; el; el = el.parentElement) {
    if (held.has(el)) {
      el.removeAttribute("inert");
      entry.lifted.push(el);
    }
  }
  if (!entry.options.current.keepPage) {
    entry.inerted = pageAround(entry.root);
    entry.inerted.forEach(holdInert);
  }
}

function closeModal(entry: Open) {
  const at = stack.indexOf(entry);
  if (at < 0) return;
  stack.splice(at, 1);
  if (!stack.length) window.removeEventListener("keydown", onKeyDown);
  entry.inerted.forEach(releaseInert);
  for (const el of entry.lifted) if (held.has(el)) el.setAttribute("inert", "");
  // Only the dialog on top hands focus back; one beneath keeps what the top one holds.
  if (at !== stack.length) return;
  const active = document.activeElement as HTMLElement | null;
  if (active && active !== document.body && active.isConnected && !entry.root.contains(active)) return;
  const giveBack = () => {
    const target = focusable(entry.opener) ? entry.opener : (entry.options.current.fallback?.() ?? null);
    target?.focus({ preventScroll: true });
  };
  // An opener under an inert part (the pane beneath the needs panel) is freed by its owner in the
  // same render that closes the dialog: give focus back once that render is done.
  if (entry.opener?.isConnected && entry.opener.closest("[inert]")) {
    const depth = stack.length;
    queueMicrotask(() => {
      const now = document.activeElement;
      if (stack.length === depth && (!now || now === document.body || !now.isConnected)) giveBack();
    });
  } else giveBack();
}

function firstFocus(root: HTMLElement) {
  if (root.contains(document.activeElement)) return;
  const target = tabStops(root)[0];
  if (target) target.focus();
  else {
    if (!root.hasAttribute("tabindex")) root.tabIndex = -1;
    root.focus();
  }
}

// Makes the element the ref is put on a modal dialog while `open` holds.
export function useModal<T extends HTMLElement>(open: boolean, options: ModalOptions = {}) {
  const root = useRef<T | null>(null);
  const latest = useRef(options);
  latest.current = options;
  watchFocus();
  // The opener is taken before any effect of the dialog moves focus.
  useLayoutEffect(() => {
    const el = root.current;
    if (!open || !el) return;
    const active = document.activeElement as HTMLElement | null;
    const dropped = !active || active === document.body;
    const entry: Open = {
      root: el,
      options: latest,
      opener: dropped
        ? menuButton?.isConnected
          ? menuButton
          : null
        : el.contains(active)
          ? null
          : (buttonOfMenu(active) ?? active),
      inerted: [],
      lifted: [],
    };
    openModal(entry);
    return () => closeModal(entry);
  }, [open]);
  // A control the dialog focuses itself, in an effect of its own, wins over the first one.
  useEffect(() => {
    if (open && root.current) firstFocus(root.current);
  }, [open]);
  return root;
}

// The frame's main pane: where focus lands when a dialog's opener went away meanwhile.
export const mainPane = () => document.querySelector<HTMLElement>("main.vantor-main");
