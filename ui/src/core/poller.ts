// A periodic read that runs only while the page is visible, slows to 300 s while the
// coordinator stream is trusted, and can be woken early by matching stream events.
import { pageStreamTrust, type StreamFrame, type StreamTrust } from "./streamTrust";

export const TRUSTED_INTERVAL_MS = 300_000;
export const DEFAULT_REFRESH_DELAY_MS = 2_500;

export interface PollerOptions {
  read: () => unknown;
  intervalMs: number;
  trust?: StreamTrust;
  // Events that call for an early read, no sooner than refreshDelayMs after the last one.
  matcher?: (frame: StreamFrame) => boolean;
  refreshDelayMs?: number;
  // Whether to read at once on start and on becoming visible (the caller may do it itself).
  immediate?: boolean;
  readOnVisible?: boolean;
  now?: () => number;
}

export function startStreamAwarePoller(options: PollerOptions): () => void {
  const trust = options.trust ?? pageStreamTrust;
  const now = options.now ?? Date.now;
  const delay = options.refreshDelayMs ?? DEFAULT_REFRESH_DELAY_MS;
  const hidden = () => document.visibilityState === "hidden";
  let timer: ReturnType<typeof setTimeout> | null = null;
  let early: ReturnType<typeof setTimeout> | null = null;
  let lastRead = Number.NEGATIVE_INFINITY;
  let stopped = false;

  const read = () => {
    lastRead = now();
    try {
      const result = options.read();
      if (result instanceof Promise) result.catch(() => {});
    } catch {
      // the next round tries again
    }
  };
  const interval = () =>
    trust.trusted ? Math.max(options.intervalMs, TRUSTED_INTERVAL_MS) : options.intervalMs;
  const schedule = () => {
    if (timer !== null) clearTimeout(timer);
    timer = null;
    if (stopped || hidden()) return;
    timer = setTimeout(() => {
      timer = null;
      read();
      schedule();
    }, interval());
  };
  const onVisibility = () => {
    if (hidden()) {
      if (timer !== null) clearTimeout(timer);
      timer = null;
      return;
    }
    if (options.readOnVisible !== false) read();
    schedule();
  };

  document.addEventListener("visibilitychange", onVisibility);
  const offTrust = trust.onChange(schedule);
  const offTap = options.matcher
    ? trust.tap((frame) => {
        if (early !== null || !options.matcher?.(frame)) return;
        early = setTimeout(
          () => {
            early = null;
            if (!hidden()) read();
          },
          Math.max(0, lastRead + delay - now()),
        );
      })
    : () => {};

  if (!hidden() && options.immediate !== false) read();
  schedule();

  return () => {
    stopped = true;
    if (timer !== null) clearTimeout(timer);
    if (early !== null) clearTimeout(early);
    document.removeEventListener("visibilitychange", onVisibility);
    offTrust();
    offTap();
  };
}
