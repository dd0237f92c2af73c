// Closes an open menu when the person presses outside it or presses Escape.
import { useEffect, useRef } from "preact/hooks";

export function useDismiss<T extends HTMLElement>(open: boolean, close: () => void) {
  const root = useRef<T | null>(null);
  const latest = useRef(close);
  latest.current = close;
  useEffect(() => {
    if (!open) return;
    const onPointer = (e: Event) => {
      if (root.current && e.target instanceof Node && !root.current.contains(e.target)) latest.current();
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === "Escape") latest.current();
    };
    document.addEventListener("pointerdown", onPointer, true);
    document.addEventListener("keydown", onKey);
    return () => {
      document.removeEventListener("pointerdown", onPointer, true);
      document.removeEventListener("keydown", onKey);
    };
  }, [open]);
  return root;
}
