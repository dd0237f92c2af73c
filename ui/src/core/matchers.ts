// The stream events that call for an early read of the agenda and of a room's decisions, with
// the longer spacing those reads keep. Spread one into the poller's options.
import type { PollerOptions } from "./poller";
import type { StreamFrame } from "./streamTrust";

export const STOCK_REFRESH_DELAY_MS = 5_000;

export type StockMatcher = Required<Pick<PollerOptions, "matcher" | "refreshDelayMs">>;

const AGENDA_TYPES: ReadonlySet<string> = new Set(["agenda.changed", "needs_you.changed", "job.event"]);

// `agent` limits the finished turns that count to that agent's.
export function agendaMatcher(agent?: string): StockMatcher {
  return {
    matcher: (frame) =>
      AGENDA_TYPES.has(frame.type) ||
      (frame.type === "chat.turn.final" && (agent === undefined || frame["agent"] === agent)),
    refreshDelayMs: STOCK_REFRESH_DELAY_MS,
  };
}

// A frame names its room by room_id, conversation_id or meta.room_id.
export function roomIdOf(frame: StreamFrame): string | null {
  for (const value of [frame["room_id"], frame["conversation_id"]])
    if (typeof value === "string" && value) return value;
  const meta = frame["meta"];
  if (typeof meta === "object" && meta !== null && !Array.isArray(meta)) {
    const id = (meta as Record<string, unknown>)["room_id"];
    if (typeof id === "string" && id) return id;
  }
  return null;
}

export function decisionsMatcher(roomId: string): StockMatcher {
  return {
    matcher: (frame) => frame.type === "decisions.changed" && roomIdOf(frame) === roomId,
    refreshDelayMs: STOCK_REFRESH_DELAY_MS,
  };
}
