// Views whose modules are fetched when first needed, so the entry module stays small: what a
// view shows while it loads, one fetch shared by every mount and preload, and a loaded view that
// renders at once ever after.
import type { ComponentType, JSX } from "preact";
import { useEffect, useState } from "preact/hooks";

export const VIEW_LOAD_ERROR = "vantor:view-load-error";

export interface LazyView<P extends object> {
  (props: P): JSX.Element | null;
  // Fetches the module now; a failure is left for the next mount to meet again.
  preload(): Promise<void>;
}

export function lazyView<P extends object>(
  load: () => Promise<ComponentType<P>>,
  // Shown until the module is there; nothing when not given.
  Loading: ComponentType<P> | null = null,
): LazyView<P> {
  let loaded: ComponentType<P> | null = null;
  let pending: Promise<ComponentType<P>> | null = null;
  const fetch = () => {
    pending ??= load().then(
      (component) => (loaded = component),
      (error: unknown) => {
        // Not remembered: a later mount or preload tries again.
        pending = null;
        throw error;
      },
    );
    return pending;
  };

  function View(props: P) {
    const [state, setState] = useState<{ component: ComponentType<P> | null; error: unknown }>(() => ({
      component: loaded,
      error: null,
    }));
    useEffect(() => {
      if (state.component) return;
      let live = true;
      fetch().then(
        (component) => live && setState({ component, error: null }),
        (error: unknown) => {
          if (!live) return;
          // Announced first; unless a handler cancels it, the error boundary takes over.
          const event = new CustomEvent(VIEW_LOAD_ERROR, { cancelable: true, detail: error });
          const go = window.dispatchEvent(event);
          setState({ component: null, error: go ? (error ?? new Error("view failed to load")) : null });
        },
      );
      return () => {
        live = false;
      };
    }, []);
    if (state.error) throw state.error;
    const Shown = state.component ?? Loading;
    return Shown ? <Shown {...props} /> : null;
  }
  View.preload = () =>
    fetch().then(
      () => {},
      () => {},
    );
  return View;
}

// Work that must not hold up the first picture: it runs once the second frame from now has begun.
// One frame is not enough: the effects that ask for this often run before the first frame (the
// renderer runs them on a timer when a frame is slow to come), and work done between the first
// and the second frame holds up the second, which is the one that puts the picture on screen.
// Returns a cancel.
export function afterFirstPaint(work: () => void): () => void {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let frame: number | null = null;
  let cancelled = false;
  const later = () => {
    frame = null;
    if (!cancelled) timer = setTimeout(() => !cancelled && work(), 0);
  };
  if (typeof requestAnimationFrame === "function") {
    frame = requestAnimationFrame(() => {
      frame = cancelled ? null : requestAnimationFrame(later);
    });
  } else {
    later();
  }
  return () => {
    cancelled = true;
    if (frame !== null && typeof cancelAnimationFrame === "function") cancelAnimationFrame(frame);
    if (timer !== null) clearTimeout(timer);
  };
}
