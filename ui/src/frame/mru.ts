// Which agent to open first: the one most recently opened on this device.
import { readStoredJson, writeStoredJson } from "../core/storage";

export const AGENT_MRU_KEY = "a2a.agentMru";

export function readMru(): Record<string, number> {
  return (
    readStoredJson(AGENT_MRU_KEY, (value) => {
      if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
      const out: Record<string, number> = {};
      for (const [id, at] of Object.entries(value as Record<string, unknown>)) {
        if (typeof at === "number" && Number.isFinite(at)) out[id] = at;
      }
      return out;
    }) ?? {}
  );
}

export function noteOpened(agentId: string, at: number = Date.now()): void {
  writeStoredJson(AGENT_MRU_KEY, { ...readMru(), [agentId]: at });
}

// The largest time wins; on a tie, or with no times at all, the earlier in sidebar order.
export function mostRecent(ids: readonly string[], mru: Readonly<Record<string, number>>): string | null {
  let best: string | null = null;
  let bestAt = Number.NEGATIVE_INFINITY;
  for (const id of ids) {
    const at = Object.prototype.hasOwnProperty.call(mru, id) ? (mru[id] as number) : Number.NEGATIVE_INFINITY;
    if (best === null || at > bestAt) {
      best = id;
      bestAt = at;
    }
  }
  return best;
}
