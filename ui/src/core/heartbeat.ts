// A presence report that repeats while the page is visible and says once that it went away.
// Shared by the person's presence and a room's.

export const HEARTBEAT_MS = 5_000;

export interface HeartbeatOptions {
  periodMs?: number;
  // Window events that report at once (while visible) and start the period over.
  nudges?: readonly string[];
}

export function startPresenceHeartbeat(
  report: (present: boolean) => void,
  { periodMs = HEARTBEAT_MS, nudges = [] }: HeartbeatOptions = {},
): () => void {
  const hidden = () => document.visibilityState === "hidden";
  let timer: ReturnType<typeof setInterval> | null = null;
  let reportedAway = false;

  const send = (present: boolean) => {
    try {
      report(present);
    } catch {
      // a report is never worth an error
    }
  };
  const halt = () => {
    if (timer !== null) clearInterval(timer);
    timer = null;
  };
  const beat = () => {
    halt();
    reportedAway = false;
    send(true);
    timer = setInterval(() => send(true), periodMs);
  };
  const onVisibility = () => {
    if (!hidden()) {
      beat();
      return;
    }
    halt();
    if (!reportedAway) {
      reportedAway = true;
      send(false);
    }
  };
  const onNudge = () => {
    if (!hidden()) beat();
  };

  document.addEventListener("visibilitychange", onVisibility);
  for (const name of nudges) window.addEventListener(name, onNudge);
  if (!hidden()) beat();
  return () => {
    halt();
    document.removeEventListener("visibilitychange", onVisibility);
    for (const name of nudges) window.removeEventListener(name, onNudge);
  };
}
