// One pointer gesture on the pane: the pointer is captured so a fast drag cannot slip off the
// band, and Escape ends only the gesture (caught before the pane's own full-screen keys).
import type { PointerAt } from "./pane";

export interface GestureHandlers {
  move(at: PointerAt): void;
  release(at: PointerAt): void;
  cancel(): void;
}

// Primary presses only, and not on controls other than the grip.
export function startsMove(e: PointerEvent): boolean {
  if (e.button !== 0 || !e.isPrimary) return false;
  const target = e.target instanceof Element ? e.target : null;
  if (!target) return true;
  const control = target.closest("button, a, input, textarea, select, [contenteditable='true']");
  return control === null || control.hasAttribute("data-pane-grip");
}

export function trackGesture(element: Element, down: PointerEvent, handlers: GestureHandlers): () => void {
  const id = down.pointerId;
  try {
    element.setPointerCapture?.(id);
  } catch {
    // A pointer already gone cannot be captured; the window listeners still see it.
  }
  const target = element.ownerDocument.defaultView ?? window;
  const mine = (e: PointerEvent) => e.pointerId === id;
  const onMove = (e: PointerEvent) => {
    if (mine(e)) handlers.move(e);
  };
  const onUp = (e: PointerEvent) => {
    if (!mine(e)) return;
    stop();
    handlers.release(e);
  };
  const onCancel = (e: PointerEvent) => {
    if (!mine(e)) return;
    stop();
    handlers.cancel();
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key !== "Escape") return;
    e.preventDefault();
    e.stopImmediatePropagation();
    stop();
    handlers.cancel();
  };
  function stop() {
    target.removeEventListener("pointermove", onMove);
    target.removeEventListener("pointerup", onUp);
    target.removeEventListener("pointercancel", onCancel);
    target.removeEventListener("keydown", onKey, true);
    try {
      if (element.hasPointerCapture?.(id)) element.releasePointerCapture(id);
    } catch {
      // Already released.
    }
  }
  target.addEventListener("pointermove", onMove);
  target.addEventListener("pointerup", onUp);
  target.addEventListener("pointercancel", onCancel);
  target.addEventListener("keydown", onKey, true);
  return stop;
}

interface Gestured {
  pointerMoved(at: PointerAt): void;
  pointerReleased(at: PointerAt): void;
  cancelGesture(): boolean;
}

// `start` asks the pane whether this press begins its gesture.
export function beginGesture(
  pane: Gestured,
  element: Element,
  down: PointerEvent,
  start: (at: PointerAt) => boolean,
): boolean {
  if (down.button !== 0 || !start(down)) return false;
  down.preventDefault();
  trackGesture(element, down, {
    move: (at) => pane.pointerMoved(at),
    release: (at) => pane.pointerReleased(at),
    cancel: () => pane.cancelGesture(),
  });
  return true;
}
