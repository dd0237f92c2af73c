// How history rows meet the rows a thread already holds, and how much of it stays in memory.
// Pure: the callers write the answers to the latest state.
import { interrupted, isIncomplete, type ChatEntry, type ChatThread } from "./records";

export const WINDOW_TURNS = 200;
export const WINDOW_BYTES = 8 * 1024 * 1024;
export const TAIL_ROWS = 80;
export const TAIL_MIN_ROWS = 2;
export const TOTAL_BYTES = 24 * 1024 * 1024;
export const MAX_THREADS_WITH_ROWS = 5;

const sizes = new WeakMap<ChatEntry, number>();

// Two bytes a character of its JSON text; rows never change once made, so it is kept.
export function rowSize(row: ChatEntry): number {
  let size = sizes.get(row);
  if (size === undefined) {
    size = JSON.stringify(row).length * 2;
    sizes.set(row, size);
  }
  return size;
}

const complete = (m: ChatEntry) =>
  m.role === "agent" && !interrupted(m) && !isIncomplete(m.state ?? "completed");

// Field by field, the later values win; a complete reply beats an interrupted one.
export function mergeTwin(earlier: ChatEntry, later: ChatEntry): ChatEntry {
  const a = interrupted(earlier);
  const b = interrupted(later);
  if (a === b) return { ...earlier, ...later };
  const [gone, kept] = a ? [earlier, later] : [later, earlier];
  const out: ChatEntry = a ? { ...earlier, ...later } : { ...later, ...earlier };
  // Interrupted states must not stay on the complete row.
  if (!interrupted(kept)) {
    delete out.deliveryInterrupted;
    if (!kept.error) {
      delete out.error;
      delete out.errorCode;
    }
  }
  out.providerError = kept.providerError ?? null;
  if (gone.providerError && kept.error && !kept.providerError) out.providerError = gone.providerError;
  if (!out.providerError) delete out.providerError;
  if (!kept.steps?.length && gone.steps?.length) out.steps = gone.steps;
  return out;
}

function twinKey(m: ChatEntry): string | ChatEntry {
  if (m.originMessageId) return `o:${m.role}:${m.originMessageId}`;
  if (m.id) return `i:${m.id}`;
  return m;
}

// Rows of one origin and role are one row; the later list wins.
export function mergeRows(earlier: readonly ChatEntry[], later: readonly ChatEntry[]): ChatEntry[] {
  const out: ChatEntry[] = [];
  const at = new Map<string | ChatEntry, number>();
  for (const m of [...earlier, ...later]) {
    const key = twinKey(m);
    const i = at.get(key);
    if (i === undefined) {
      at.set(key, out.length);
      out.push(m);
    } else {
      out[i] = mergeTwin(out[i] as ChatEntry, m);
    }
  }
  return out;
}

const byTs = (a: ChatEntry, b: ChatEntry) => a.ts - b.ts;

// A page over what a thread held: of the held rows only the live ones newer than the page stay.
export function mergePage(page: readonly ChatEntry[], held: readonly ChatEntry[]): ChatEntry[] {
  const newest = page.reduce((n, m) => Math.max(n, m.ts), Number.NEGATIVE_INFINITY);
  const keys = new Map<string | ChatEntry, ChatEntry>();
  for (const m of page) keys.set(twinKey(m), m);
  const kept: ChatEntry[] = [];
  const merged = page.map((m) => m);
  for (const m of held) {
    const twin = keys.get(twinKey(m));
    if (twin) {
      const i = merged.indexOf(twin);
      // The page is the later word, but a live row keeps what the page does not say.
      merged[i] = mergeTwin(m, twin);
      keys.set(twinKey(m), merged[i] as ChatEntry);
      continue;
    }
    if (!m.cursor && m.ts >= newest) kept.push(m);
  }
  return [...merged, ...kept].sort(byTs);
}

// A row the page repeats is replaced by it; new rows join; by time.
export function joinLatest(rows: readonly ChatEntry[], page: readonly ChatEntry[]): ChatEntry[] {
  const out = [...rows];
  for (const p of page) {
    const i = out.findIndex((m) =>
      m.role === p.role && m.originMessageId && p.originMessageId
        ? m.originMessageId === p.originMessageId
        : m.role === p.role && m.text === p.text && m.ts === p.ts,
    );
    if (i < 0) out.push(p);
    else out[i] = m(out[i] as ChatEntry, p);
  }
  return out.sort(byTs);

  function m(a: ChatEntry, b: ChatEntry): ChatEntry {
    return a.originMessageId && b.originMessageId ? mergeTwin(a, b) : b;
  }
}

const startOf = (m: ChatEntry) => m.turnStartedAt ?? m.ts;

// What every change leaves: no interrupted copy beside a complete reply, nothing before the erase.
export function tidy(thread: ChatThread, cutoff: number | undefined): Partial<ChatThread> | null {
  let messages = thread.messages;
  let tail = thread.historyTail;
  let queue = thread.queue;
  const done = new Map<string, number>();
  messages.forEach((m, i) => {
    if (m.originMessageId && complete(m)) done.set(m.originMessageId, i);
  });
  const dropped = messages.filter(
    (m) => m.role === "agent" && m.originMessageId && done.has(m.originMessageId) && interrupted(m),
  );
  if (dropped.length) {
    const next = [...messages];
    for (const d of dropped) {
      const i = done.get(d.originMessageId as string) as number;
      const reply = next[i] as ChatEntry;
      if (d.providerError && !reply.providerError) next[i] = { ...reply, providerError: d.providerError };
    }
    const gone = new Set(dropped);
    messages = next.filter((m) => !gone.has(m));
  }
  if (cutoff !== undefined && cutoff > 0) {
    const keep = (m: ChatEntry) => startOf(m) >= cutoff;
    if (!messages.every(keep)) messages = messages.filter(keep);
    if (!tail.every(keep)) tail = tail.filter(keep);
    if (!queue.every((q) => q.submittedAt >= cutoff)) queue = queue.filter((q) => q.submittedAt >= cutoff);
  }
  if (messages === thread.messages && tail === thread.historyTail && queue === thread.queue) return null;
  return { messages, historyTail: tail, queue };
}

function turnOf(m: ChatEntry): string | ChatEntry {
  return m.turnId ? `t:${m.turnId}` : m.originMessageId ? `o:${m.originMessageId}` : m;
}

// One thread's window and tail within their bounds; null when nothing changes.
export function boundThread(thread: ChatThread): Partial<ChatThread> | null {
  const olderV2 =
    thread.historyDirection === "older" && thread.historyVersion === 2 && !thread.historyIndexing;
  let rows = thread.messages;
  let tail = thread.historyTail;
  const change: Partial<ChatThread> = {};
  if (olderV2 && thread.historyHasNewer && rows.some((m) => !m.cursor)) {
    tail = [...rows.filter((m) => !m.cursor), ...tail];
    rows = rows.filter((m) => m.cursor);
  }
  const fromNewest = thread.historyDirection === "newer";
  const order = fromNewest ? [...rows].reverse() : rows;
  let turns = 0;
  let bytes = 0;
  let last: string | ChatEntry | null = null;
  let kept = order.length;
  for (let i = 0; i < order.length; i++) {
    const row = order[i] as ChatEntry;
    const turn = turnOf(row);
    if (turn !== last) {
      let turnBytes = 0;
      for (let j = i; j < order.length && turnOf(order[j] as ChatEntry) === turn; j++)
        turnBytes += rowSize(order[j] as ChatEntry);
      if (last !== null && (turns >= WINDOW_TURNS || bytes + turnBytes > WINDOW_BYTES)) {
        kept = i;
        break;
      }
      turns++;
      last = turn;
    }
    bytes += rowSize(row);
  }
  if (kept < order.length) {
    const keptRows = order.slice(0, kept);
    const leaving = order.slice(kept);
    const window = fromNewest ? keptRows.reverse() : keptRows;
    rows = window;
    if (fromNewest) {
      change.timelineHasMore = true;
      const first = window[0];
      if (first?.cursor) change.historyOlderCursor = first.cursor;
      if (first) change.timelineCursor = first.ts;
    } else {
      change.historyHasNewer = true;
      const end = window[window.length - 1];
      if (end?.cursor) change.historyNewerCursor = end.cursor;
      if (olderV2) tail = [...leaving.filter((m) => !m.cursor), ...tail];
    }
  }
  tail = boundTail(tail);
  if (rows !== thread.messages) change.messages = rows;
  if (tail !== thread.historyTail) change.historyTail = tail;
  return Object.keys(change).length ? change : null;
}

// The last 80 rows, and of those from the newest as many as fit in 8 MiB, never fewer than two.
export function boundTail(tail: readonly ChatEntry[]): readonly ChatEntry[] {
  let out = tail.length > TAIL_ROWS ? tail.slice(-TAIL_ROWS) : tail;
  let bytes = 0;
  let from = out.length;
  for (let i = out.length - 1; i >= 0; i--) {
    const size = rowSize(out[i] as ChatEntry);
    if (bytes + size > WINDOW_BYTES && out.length - i > TAIL_MIN_ROWS) break;
    bytes += size;
    from = i;
  }
  if (from > 0) out = out.slice(from);
  return out;
}

const holdsRows = (th: ChatThread) => th.messages.length > 0 || th.historyTail.length > 0;
const threadBytes = (th: ChatThread) =>
  th.messages.reduce((n, m) => n + rowSize(m), 0) + th.historyTail.reduce((n, m) => n + rowSize(m), 0);

// The threads that give way, least recently touched first, until all fit; none of the open,
// streaming or mirroring ones, and the pass ends when no other thread can give way.
export function evictions(threads: readonly ChatThread[], openId: string | null): string[] {
  let total = threads.reduce((n, th) => n + threadBytes(th), 0);
  let holding = threads.filter(holdsRows).length;
  const candidates = threads
    .filter((th) => holdsRows(th) && th.id !== openId && !th.streaming && th.mirror === null)
    .sort((a, b) => (a.historyTouched ?? 0) - (b.historyTouched ?? 0));
  const out: string[] = [];
  for (const th of candidates) {
    if (total <= TOTAL_BYTES && holding <= MAX_THREADS_WITH_ROWS) break;
    out.push(th.id);
    total -= threadBytes(th);
    holding--;
  }
  return out;
}
