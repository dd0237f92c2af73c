// When the pill over the picture shows: at start for a while, when the mouse nears the top edge,
// while the pointer or focus is on the pill and while a menu from it is open.
import { signal } from "@preact/signals";
import { useEffect, useState } from "preact/hooks";

export const REVEAL_START_MS = 2_600;
export const TOP_ZONE_PX = 10;
export const STAGE_LEAVE_MS = 900;
export const PILL_LEAVE_MS = 700;
export const MENU_CLOSE_MS = 900;

export class Reveal {
  readonly shown = signal(false);
  private hovering = false;
  private menu = false;
  private timer: ReturnType<typeof setTimeout> | null = null;

  start(reveal: boolean, hold: boolean): void {
    if (!reveal || hold) return;
    this.show();
    this.hideAfter(REVEAL_START_MS);
  }

  // `y` is the mouse's distance from the stage's top edge.
  stageMove(y: number): void {
    if (y <= TOP_ZONE_PX) {
      this.show();
      return;
    }
    if (this.shown.value && !this.hovering && !this.menu && this.timer === null)
      this.hideAfter(STAGE_LEAVE_MS);
  }

  pillEnter(): void {
    this.hovering = true;
    this.show();
  }

  pillLeave(): void {
    this.hovering = false;
    if (!this.menu) this.hideAfter(PILL_LEAVE_MS);
  }

  keepOpen(): void {
    this.menu = true;
    this.show();
  }

  release(): void {
    this.menu = false;
    if (!this.hovering) this.hideAfter(MENU_CLOSE_MS);
  }

  dispose(): void {
    this.cancel();
  }

  private show(): void {
    this.cancel();
    this.shown.value = true;
  }

  private cancel(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private hideAfter(ms: number): void {
    this.cancel();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.shown.value = false;
    }, ms);
  }
}

export interface PillHandlers {
  onPointerEnter: () => void;
  onPointerLeave: () => void;
  onFocusIn: () => void;
  onFocusOut: (e: FocusEvent) => void;
}

export interface RevealHooks {
  revealed: boolean;
  onStageMove: (e: MouseEvent) => void;
  pill: PillHandlers;
  keepOpen: () => void;
  release: () => void;
}

// `hold`: the viewer keeps the chrome up while it is not live or not interactive.
export function useReveal(reveal: boolean, hold: boolean, pinned = false): RevealHooks {
  const [state] = useState(() => new Reveal());
  // Shown for a while once the view no longer holds it.
  useEffect(() => {
    state.start(reveal, hold);
  }, [reveal, hold]);
  useEffect(() => () => state.dispose(), []);
  return {
    revealed: state.shown.value || pinned || (reveal && hold),
    onStageMove: (e) => {
      const stage = e.currentTarget as Element | null;
      const top = stage?.getBoundingClientRect().top ?? 0;
      state.stageMove(e.clientY - top);
    },
    pill: {
      onPointerEnter: () => state.pillEnter(),
      onPointerLeave: () => state.pillLeave(),
      onFocusIn: () => state.pillEnter(),
      onFocusOut: (e) => {
        const next = e.relatedTarget as Node | null;
        const pill = e.currentTarget as Node | null;
        if (!next || !pill?.contains(next)) state.pillLeave();
      },
    },
    keepOpen: () => state.keepOpen(),
    release: () => state.release(),
  };
}
