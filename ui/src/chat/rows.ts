// What a transcript row is drawn as, decided apart from drawing it.
import { cutText } from "../core/text";
import { interrupted, isCancelledState, MOVING_CODES, RESTING_CODES, type ChatEntry } from "./records";

export const SETUP_CARD_PREFIX = "Setup card: ";
export const QUOTE_CHARS = 280;
export const REPORT_KEY_CHARS = 80;

// A tool failure that only says the turn's context was cancelled: the reply was stopped.
const STOPPED_TEXT = /^failure in mcp tool execution:\s*context cancel(?:ed|led)[.!]?$/i;

export function isStoppedReply(entry: ChatEntry): boolean {
  return entry.role === "agent" && isCancelledState(entry.state) && STOPPED_TEXT.test(entry.text.trim());
}

// The rest of a user row that continues a connection setup, or null.
export function setupCardRest(entry: ChatEntry): string | null {
  return entry.role === "user" && entry.text.startsWith(SETUP_CARD_PREFIX)
    ? entry.text.slice(SETUP_CARD_PREFIX.length)
    : null;
}

export type RowTone = "plain" | "error" | "muted";

// Error rows are loud, unless the error only says the agent is resting or moving.
export function rowTone(entry: ChatEntry): RowTone {
  if (!entry.error || entry.providerError) return "plain";
  const code = entry.errorCode ?? "";
  if (RESTING_CODES.has(code) || MOVING_CODES.has(code)) return "muted";
  return "error";
}

// The row's text quoted into the draft: its start, each line marked, after what is there.
export function quoteIntoDraft(draft: string, text: string): string {
  const cut = text.length > QUOTE_CHARS ? `${cutText(text, QUOTE_CHARS)}…` : text;
  const quoted = cut
    .split("\n")
    .map((line) => `> ${line}`)
    .join("\n");
  return draft ? `${draft}\n\n${quoted}\n\n` : `${quoted}\n\n`;
}

// While a turn streams, its interrupted earlier copies would show beside the live turn.
export function drawnRows(rows: readonly ChatEntry[], streamingOrigin: string | null): readonly ChatEntry[] {
  if (!streamingOrigin) return rows;
  const hidden = (m: ChatEntry) =>
    m.role === "agent" && m.originMessageId === streamingOrigin && interrupted(m);
  return rows.some(hidden) ? rows.filter((m) => !hidden(m)) : rows;
}

export function reportKey(agentId: string, entry: ChatEntry): string {
  return `${agentId}::${entry.ts}::${cutText(entry.text, REPORT_KEY_CHARS)}`;
}

const serials = new WeakMap<ChatEntry, number>();
let nextSerial = 0;

// Stable across renders: the id, else origin and role, else a serial given on first sight.
export function rowKey(entry: ChatEntry): string {
  if (entry.id) return entry.id;
  if (entry.originMessageId) return `${entry.originMessageId}:${entry.role}`;
  let serial = serials.get(entry);
  if (serial === undefined) {
    serial = ++nextSerial;
    serials.set(entry, serial);
  }
  return `#${serial}`;
}

function localDay(seconds: number): string {
  const d = new Date(seconds * 1000);
  return `${d.getFullYear()}-${d.getMonth()}-${d.getDate()}`;
}

// Whether a date divider goes before row i.
export function startsDay(rows: readonly ChatEntry[], i: number): boolean {
  const row = rows[i];
  if (!row) return false;
  if (i === 0) return true;
  const before = rows[i - 1] as ChatEntry;
  return localDay(before.ts) !== localDay(row.ts);
}

// Retry is left out when the reply to this row failed at the AI service: the card offers it.
export function offersRetry(rows: readonly ChatEntry[], i: number): boolean {
  const row = rows[i];
  if (!row || row.role !== "user" || row.notice) return false;
  const next = rows[i + 1];
  return !next?.providerError;
}

// The partner whose computer ran the model, when it was one; "" when the partner is unnamed.
export function partnerOf(entry: ChatEntry): string | null {
  const engine = entry.engine;
  if (!engine || engine["trust_class"] !== "owner-visible") return null;
  const label = engine["provider_label"];
  return typeof label === "string" ? label.trim() : "";
}

// The text of the person's message this row answers, or null.
export function userTextBefore(rows: readonly ChatEntry[], i: number): string | null {
  for (let j = i - 1; j >= 0; j--) {
    const row = rows[j] as ChatEntry;
    if (row.role === "user" && !row.notice) return row.text;
  }
  return null;
}
