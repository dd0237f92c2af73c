// The toolbar over the top of the picture, with its grip.
import type { ComponentChildren } from "preact";
import { t } from "../../i18n";
import { onDragRegionPress } from "../../panels/dragRegion";
import type { PillHandlers } from "./reveal";
import { CHROME } from "./texts";
import "./chrome.css";

export function RevealPill({
  revealed,
  handlers,
  onGrip,
  children,
}: {
  revealed: boolean;
  handlers: PillHandlers;
  // The owner moves its pane itself; without it the grip moves the window.
  onGrip?: (e: PointerEvent) => void;
  children?: ComponentChildren;
}) {
  const press = (e: PointerEvent) => {
    if (onGrip) {
      const target = e.target as Element | null;
      if (!target?.closest?.("button, a, input, select, [role=button], [role=tab]")) onGrip(e);
      return;
    }
    onDragRegionPress(e);
  };
  return (
    <div
      class="vantor-reveal-pill"
      role="toolbar"
      aria-label={t(CHROME.pill)}
      data-vantor-view="reveal-pill"
      data-revealed={revealed ? "1" : ""}
      aria-hidden={revealed ? undefined : true}
      data-drag-region={onGrip ? undefined : ""}
      onPointerEnter={handlers.onPointerEnter}
      onPointerLeave={handlers.onPointerLeave}
      onFocusIn={handlers.onFocusIn}
      onFocusOut={handlers.onFocusOut}
      onPointerDown={press}
    >
      <span
        class="vantor-reveal-grip"
        data-drag-region={onGrip ? undefined : ""}
        title={t(onGrip ? CHROME.gripPane : CHROME.gripWindow)}
        aria-hidden="true"
      >
        ⠿
      </span>
      {children}
    </div>
  );
}
