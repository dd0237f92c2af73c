// Laying out a day of the day and week views: timed items as blocks in columns, the rest as
// "Any time".
import type { AgendaItem } from "./parse";

export const MIN_BLOCK_MS = 30 * 60_000;
export const LONGEST_SPAN_MS = 6 * 3_600_000;
export const COLUMN_CAP = 3;
export const FIRST_HOUR = 7;
export const LAST_HOUR = 20;

export interface Block {
  item: AgendaItem;
  startMs: number;
  endMs: number;
  column: number;
  // Folded repeats of the same done item in this hour.
  repeats: number;
}

export interface Overflow {
  startMs: number;
  endMs: number;
  count: number;
}

export interface DayGrid {
  blocks: Block[];
  overflow: Overflow[];
  anyTime: AgendaItem[];
  columns: number;
  firstHour: number;
  lastHour: number;
}

// The end counts when it is after the start and the item is a meeting or lasts at most 6 h.
export function blockEnd(item: AgendaItem): number {
  const start = item.atMs as number;
  const end = item.endAtMs;
  const counts =
    end !== null && end > start && (item.kind.startsWith("meeting") || end - start <= LONGEST_SPAN_MS);
  return Math.max(counts ? (end as number) : start, start + MIN_BLOCK_MS);
}

const hourOf = (ms: number) => Math.floor(ms / 3_600_000);

export function dayGrid(items: readonly AgendaItem[], dayStartMs: number, cap = COLUMN_CAP): DayGrid {
  const anyTime: AgendaItem[] = [];
  const folded = new Map<string, Block>();
  const spans: Block[] = [];
  for (const item of items) {
    if (item.atMs === null) {
      anyTime.push(item);
      continue;
    }
    if (item.lane === "done") {
      const key = JSON.stringify([item.agent, item.kind, item.title, item.titleCode, hourOf(item.atMs)]);
      const seen = folded.get(key);
      if (seen) {
        seen.repeats += item.repeats;
        continue;
      }
      const block = { item, startMs: item.atMs, endMs: blockEnd(item), column: 0, repeats: item.repeats };
      folded.set(key, block);
      spans.push(block);
      continue;
    }
    spans.push({ item, startMs: item.atMs, endMs: blockEnd(item), column: 0, repeats: item.repeats });
  }
  spans.sort((a, b) => a.startMs - b.startMs || b.endMs - a.endMs);

  // Each block takes the first column free at its start; past the cap it joins a "+N".
  const columnEnds: number[] = [];
  const blocks: Block[] = [];
  const overflow: Overflow[] = [];
  for (const span of spans) {
    let column = columnEnds.findIndex((end) => end <= span.startMs);
    if (column < 0) column = columnEnds.length;
    if (column >= cap) {
      const last = overflow[overflow.length - 1];
      if (last && span.startMs < last.endMs) {
        last.count++;
        last.endMs = Math.max(last.endMs, span.endMs);
      } else overflow.push({ startMs: span.startMs, endMs: span.endMs, count: 1 });
      continue;
    }
    columnEnds[column] = span.endMs;
    blocks.push({ ...span, column });
  }

  let firstHour = FIRST_HOUR;
  let lastHour = LAST_HOUR;
  for (const b of [...blocks, ...overflow]) {
    firstHour = Math.min(firstHour, Math.max(0, Math.floor((b.startMs - dayStartMs) / 3_600_000)));
    lastHour = Math.max(lastHour, Math.min(24, Math.ceil((b.endMs - dayStartMs) / 3_600_000)));
  }
  return {
    blocks,
    overflow,
    anyTime,
    columns: Math.min(cap, Math.max(1, columnEnds.length)),
    firstHour,
    lastHour,
  };
}
