// What the frame tells the tray, and what the tray asks of the frame.
import { isJsonObject } from "../errors/nativeErrors";

export const TRAY_UPDATE_DELAY_MS = 300;
export const TRAY_MAX_COUNT = 9999;

export interface NeedsCounts {
  items: number;
  waitingMissions: number;
  stuckRuns: number;
}

const atLeastZero = (n: number) => (Number.isFinite(n) && n > 0 ? n : 0);

// Open items, waiting missions and stuck runs, none counted below zero.
export function countNeeds(counts: NeedsCounts): number {
  return atLeastZero(counts.items) + atLeastZero(counts.waitingMissions) + atLeastZero(counts.stuckRuns);
}

// Signed out the tray shows nothing waiting.
export function trayNeeds(signedIn: boolean, counts: NeedsCounts): number {
  return signedIn ? Math.floor(Math.min(TRAY_MAX_COUNT, countNeeds(counts))) : 0;
}

export interface TrayReporter {
  update(needs: number, badge: boolean): void;
  dispose(): void;
}

// The tray hears a pair 300 ms after it last changed; a newer change cancels the pending call.
export function createTrayReporter(
  send: (args: { needs: number; badge: boolean }) => void,
  delayMs: number = TRAY_UPDATE_DELAY_MS,
): TrayReporter {
  let last: string | null = null;
  let timer: ReturnType<typeof setTimeout> | null = null;
  return {
    update(needs, badge) {
      const key = `${needs}|${badge}`;
      if (key === last) return;
      last = key;
      if (timer !== null) clearTimeout(timer);
      timer = setTimeout(() => {
        timer = null;
        send({ needs, badge });
      }, delayMs);
    },
    dispose() {
      if (timer !== null) clearTimeout(timer);
      timer = null;
    },
  };
}

export type TrayAction = "needs" | "settings" | "update";

export function trayActionOf(payload: unknown): TrayAction | null {
  const kind = isJsonObject(payload) ? payload["kind"] : null;
  return kind === "needs" || kind === "settings" || kind === "update" ? kind : null;
}
