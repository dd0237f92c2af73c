// The queue inside the main window's frame: read while signed in, counted for the sidebar, the
// palette and the tray, and spread over the roster rows.
import { effect, type ReadonlySignal, type Signal } from "@preact/signals";
import { isDecidable, type NeedsCountsOf } from "./model";
import type { BadgeReporter, NeedsNotifier } from "./notify";
import type { NeedsStore } from "./store";

export interface NeedsHost {
  readonly signedIn: ReadonlySignal<boolean>;
  readonly needs: Signal<NeedsCountsOf>;
  readonly needsQueue: NeedsStore;
  readonly roster: ReadonlySignal<ReadonlyArray<{ id: string; fleetName: string }>>;
  readonly agentRoster: { readonly waiting: Signal<Readonly<Record<string, number>>> };
}

const NONE: NeedsCountsOf = { items: 0, waitingMissions: 0, stuckRuns: 0 };

export function startNeedsReading(host: NeedsHost): () => void {
  const queue = host.needsQueue;
  let stop: (() => void) | null = null;
  const offSession = effect(() => {
    const signedIn = host.signedIn.value;
    stop?.();
    stop = null;
    if (signedIn) stop = queue.start();
    else queue.clear();
  });
  const offCounts = effect(() => {
    const counts = queue.counts.value;
    host.needs.value = host.signedIn.value ? counts : NONE;
  });
  // Items name their agent by its name; roster rows are keyed by the agent's id.
  const offWaiting = effect(() => {
    const byAgent = queue.waitingByAgent.value;
    const waiting: Record<string, number> = {};
    for (const row of host.roster.value) {
      const n = (byAgent[row.fleetName] ?? 0) + (row.fleetName === row.id ? 0 : (byAgent[row.id] ?? 0));
      if (n > 0) waiting[row.id] = n;
    }
    host.agentRoster.waiting.value = waiting;
  });
  return () => {
    offSession();
    offCounts();
    offWaiting();
    stop?.();
    stop = null;
  };
}

export interface NeedsAlerts {
  notifier: NeedsNotifier;
  badge: BadgeReporter;
  badgeOn: () => boolean;
  now?: () => number;
}

// Desktop window only: a notification for new decisions, the badge for what is waiting. Both
// start from the first list after sign-in.
export function startNeedsAlerts(queue: NeedsStore, alerts: NeedsAlerts): () => void {
  const now = alerts.now ?? Date.now;
  const offNotify = effect(() => {
    const items = queue.items.value;
    if (!queue.loaded.value) {
      alerts.notifier.reset();
      return;
    }
    const at = now();
    const snoozes = [queue.serverSnoozed.peek(), queue.localSnoozed.peek()];
    void alerts.notifier.onList(items.filter((i) => isDecidable(i, at, ...snoozes)).map((i) => i.id));
  });
  const offBadge = effect(() => {
    const counts = queue.counts.value;
    if (!queue.loaded.value) {
      alerts.badge.reset();
      return;
    }
    alerts.badge.update(alerts.badgeOn() ? counts.items + counts.waitingMissions : 0);
  });
  return () => {
    offNotify();
    offBadge();
    alerts.badge.cancel();
  };
}
