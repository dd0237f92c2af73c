// Messages and drafts kept in local storage per account and agent, so a restart or a crash
// loses nothing the person wrote.
import { isJsonObject } from "../errors/nativeErrors";
import { accountAgentKey, readStored, readStoredJson, removeStored, writeStoredJson } from "../core/storage";

export const HELD_PREFIX = "a2a.chat.heldMessages.v1:";
export const DRAFT_PREFIX = "a2a.chat.draft.v1:";
export const KEEP_MS = 24 * 60 * 60_000;
export const MAX_STORED_CHARS = 20_000;
export const MAX_ANSWERED = 20;

export type HeldStatus = "sending" | "queued" | "answered";

export interface HeldMessage {
  id: string;
  text: string;
  // Milliseconds.
  at: number;
  status: HeldStatus;
  said?: string;
}

const STATUSES: ReadonlySet<string> = new Set(["sending", "queued", "answered"]);

function heldItem(value: unknown, now: number): HeldMessage | null {
  if (!isJsonObject(value)) return null;
  const { id, text, at, status, said } = value;
  if (typeof id !== "string" || !id || typeof text !== "string" || !text.trim()) return null;
  if (typeof at !== "number" || !Number.isFinite(at) || now - at >= KEEP_MS) return null;
  if (typeof status !== "string" || !STATUSES.has(status)) return null;
  const item: HeldMessage = { id, text, at, status: status as HeldStatus };
  if (typeof said === "string") item.said = said;
  return item;
}

export function readHeld(scope: string, agentId: string, now: number = Date.now()): HeldMessage[] {
  const key = accountAgentKey(HELD_PREFIX, scope, agentId);
  const raw = readStoredJson(key, (v) => (Array.isArray(v) ? v : null));
  if (raw === null) {
    // Not a list at all: nothing in it can be read back.
    if (readStored(key) !== null) removeStored(key);
    return [];
  }
  const kept = raw.map((v) => heldItem(v, now)).filter((v): v is HeldMessage => v !== null);
  if (kept.length !== raw.length) writeList(key, kept);
  return kept;
}

function writeList(key: string, list: readonly HeldMessage[]): void {
  if (!list.length) removeStored(key);
  else writeStoredJson(key, list);
}

// At most 20 answered items are kept beyond the others; the oldest answered ones go first.
export function boundHeld(list: readonly HeldMessage[]): HeldMessage[] {
  const answered = list.filter((m) => m.status === "answered").sort((a, b) => a.at - b.at);
  const dropped = new Set(answered.slice(0, Math.max(0, answered.length - MAX_ANSWERED)));
  return list.filter((m) => !dropped.has(m) && m.text.length <= MAX_STORED_CHARS);
}

export function writeHeld(scope: string, agentId: string, list: readonly HeldMessage[]): void {
  writeList(accountAgentKey(HELD_PREFIX, scope, agentId), boundHeld(list));
}

// Adds or replaces the record with this id; a text too long to keep is never stored.
export function putHeld(scope: string, agentId: string, item: HeldMessage, now: number = Date.now()): void {
  const others = readHeld(scope, agentId, now).filter((m) => m.id !== item.id);
  if (item.text.length > MAX_STORED_CHARS || !item.text.trim()) {
    writeHeld(scope, agentId, others);
    return;
  }
  writeHeld(scope, agentId, [...others, item]);
}

export function removeHeld(scope: string, agentId: string, id: string, now: number = Date.now()): void {
  const list = readHeld(scope, agentId, now);
  const kept = list.filter((m) => m.id !== id);
  if (kept.length !== list.length) writeHeld(scope, agentId, kept);
}

// ---- the composer draft

export function writeDraft(scope: string, agentId: string, text: string, now: number = Date.now()): void {
  const key = accountAgentKey(DRAFT_PREFIX, scope, agentId);
  if (!text.trim() || text.length > MAX_STORED_CHARS) removeStored(key);
  else writeStoredJson(key, { text, at: now });
}

export function readDraft(scope: string, agentId: string, now: number = Date.now()): string | null {
  const key = accountAgentKey(DRAFT_PREFIX, scope, agentId);
  const draft = readStoredJson(key, (v) =>
    isJsonObject(v) && typeof v["text"] === "string" && typeof v["at"] === "number"
      ? { text: v["text"], at: v["at"] }
      : null,
  );
  if (!draft || now - draft.at >= KEEP_MS || !draft.text.trim()) {
    if (readStored(key) !== null) removeStored(key);
    return null;
  }
  return draft.text;
}
