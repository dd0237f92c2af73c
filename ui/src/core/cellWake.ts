// One page-wide gate in front of "wake_cell": concurrent wakes share one call, and a cell that
// answered awake is trusted for a minute.
import { invoke } from "./bridge";

export interface CellWakeGate {
  // "ready", "unmanaged", "timeout" or "failed" as the core answers; rejects when the call fails.
  wake(): Promise<string>;
  reset(): void;
}

const FRESH_MS = 60_000;

export function createCellWakeGate(
  call: () => Promise<unknown> = () => invoke("wake_cell", {}),
  now: () => number = Date.now,
): CellWakeGate {
  let awakeAt: number | null = null;
  let running: Promise<string> | null = null;
  let generation = 0;

  return {
    wake() {
      if (awakeAt !== null && now() - awakeAt < FRESH_MS) return Promise.resolve("ready");
      if (running) return running;
      const started = generation;
      let asked: Promise<unknown>;
      try {
        asked = Promise.resolve(call());
      } catch (error) {
        asked = Promise.reject(error);
      }
      const pending: Promise<string> = asked
        .then((answer) => {
          const state = String(answer);
          if ((state === "ready" || state === "unmanaged") && started === generation) awakeAt = now();
          return state;
        })
        .finally(() => {
          // A failed call is forgotten, so the next wake asks again.
          if (running === pending) running = null;
        });
      running = pending;
      return pending;
    },
    reset() {
      awakeAt = null;
      generation++;
    },
  };
}

export const cellWake: CellWakeGate = createCellWakeGate();

// While signed in: wake at once when visible, and again on becoming visible or focused.
// The returned function stops that and forgets the freshness (signed out).
export function armCellWake(gate: CellWakeGate = cellWake): () => void {
  const poke = () => {
    gate.wake().catch(() => {});
  };
  const onVisibility = () => {
    if (document.visibilityState === "visible") poke();
  };
  if (document.visibilityState === "visible") poke();
  document.addEventListener("visibilitychange", onVisibility);
  window.addEventListener("focus", poke);
  return () => {
    document.removeEventListener("visibilitychange", onVisibility);
    window.removeEventListener("focus", poke);
    gate.reset();
  };
}
