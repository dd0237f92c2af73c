// Undecorated views move by their own header: a primary press on a drag region, not on one of
// its controls, hands the move to the window manager.
import { currentWindow } from "../core/bridge";

const CONTROLS = "button, a, input, textarea, select, [role=button], [data-no-drag]";

export function onDragRegionPress(event: PointerEvent | MouseEvent): void {
  if (event.button !== 0) return;
  const target = event.target as Element | null;
  if (!target || !target.closest?.("[data-drag-region]") || target.closest(CONTROLS)) return;
  void currentWindow()
    .startDragging()
    .catch(() => {});
}
