// The inbox: what agents and rooms left for the person while they were away. Unread entries
// count on the rooms and the roster; an agent's own messages become reach-out rows of its chat.
import { readApprovalRequest } from "../needs/chatCards";
import { batch } from "@preact/signals";
import { fireAndForget, invoke } from "../core/bridge";
import { isJsonObject, type JsonObject } from "../errors/nativeErrors";
import type { ChatCore } from "./chatCore";
import type { ChatEntry, ChatThread } from "./records";

export const PENDING_PER_AGENT = 20;
export const REACHOUT_PREFIX = "reachout-";

export interface InboxMessage {
  id: string;
  roomId: string | null;
  sourceAgent: string | null;
  body: string;
  // Seconds.
  createdAt: number;
  read: boolean;
  inThread: boolean;
  kind: string;
  metadata: JsonObject;
}

const text = (v: unknown): string | null => (typeof v === "string" && v !== "" ? v : null);

// Both answer forms: the list itself or {messages}.
export function readInbox(answer: unknown): InboxMessage[] {
  const list = Array.isArray(answer)
    ? answer
    : isJsonObject(answer) && Array.isArray(answer["messages"])
      ? answer["messages"]
      : [];
  const out: InboxMessage[] = [];
  for (const m of list) {
    if (!isJsonObject(m)) continue;
    const id = typeof m["id"] === "number" ? String(m["id"]) : text(m["id"]);
    if (id === null) continue;
    const created = m["created_at"];
    out.push({
      id,
      roomId: text(m["room_id"]),
      sourceAgent: text(m["source_agent"]),
      body: typeof m["body"] === "string" ? m["body"] : "",
      createdAt: typeof created === "number" && Number.isFinite(created) ? created : 0,
      read: m["read_at"] !== null && m["read_at"] !== undefined,
      inThread: m["in_thread"] === true,
      kind: typeof m["kind"] === "string" ? m["kind"] : "",
      metadata: isJsonObject(m["metadata"]) ? m["metadata"] : {},
    });
  }
  return out;
}

// Seconds of an expiry given as seconds or as a date text; null when unreadable.
function expirySeconds(value: unknown): number | null {
  if (typeof value === "number" && Number.isFinite(value)) return value;
  if (typeof value === "string" && value) {
    const ms = Date.parse(value);
    return Number.isNaN(ms) ? null : ms / 1000;
  }
  return null;
}

function approvalOf(message: InboxMessage): JsonObject | null {
  if (message.kind !== "needs_input") return null;
  const request = message.metadata["approval_request"];
  return isJsonObject(request) ? request : null;
}

// The approval still waits for the person: requested and not expired.
function approvalOpen(approval: JsonObject | null, nowSeconds: number): boolean {
  if (!approval || approval["state"] !== "requested") return false;
  const expires = expirySeconds(approval["expires_at"]);
  return expires === null || expires > nowSeconds;
}

export function reachOutRow(message: InboxMessage): ChatEntry {
  const approval = approvalOf(message);
  const approvalRequest = readApprovalRequest(message.metadata);
  return {
    role: "agent",
    text: message.body,
    ts: message.createdAt,
    id: REACHOUT_PREFIX + message.id,
    ...(approval ? { approval } : {}),
    ...(approvalRequest ? { approvalRequest } : {}),
  };
}

// What the inbox counts, before the counts already known are laid over it.
export interface InboxCounts {
  rooms: Record<string, number>;
  agents: Record<string, number>;
}

export class Inbox {
  // By agent name: reach-outs that still wait for the person, and settled ones not yet shown.
  private readonly pending = new Map<string, ChatEntry[]>();
  private readonly settled = new Map<string, ChatEntry[]>();
  private readonly seen = new Set<string>();
  // Rows already given what fits them: a streamed chunk leaves the rows as they were.
  private checked = new WeakSet<readonly ChatEntry[]>();
  private account = 0;
  private merging = false;

  constructor(private readonly core: ChatCore) {}

  async fetch(): Promise<void> {
    const account = this.account;
    let answer: unknown;
    try {
      answer = await invoke("fetch_inbox");
    } catch {
      return;
    }
    if (account !== this.account) return;
    this.take(readInbox(answer));
  }

  take(messages: readonly InboxMessage[]): void {
    const store = this.core.store;
    const place = store.place.peek();
    const idOf = new Map<string, string>();
    for (const row of store.agentRoster.rows.peek()) {
      if (row.item.fleetName && !idOf.has(row.item.fleetName)) idOf.set(row.item.fleetName, row.item.id);
    }
    const counts: InboxCounts = { rooms: {}, agents: {} };
    const nowSeconds = this.core.now() / 1000;
    for (const m of messages) {
      if (!m.read) {
        if (m.roomId !== null) {
          if (place.room !== m.roomId) counts.rooms[m.roomId] = (counts.rooms[m.roomId] ?? 0) + 1;
        } else if (m.sourceAgent !== null) {
          const agentId = idOf.get(m.sourceAgent);
          if (agentId !== undefined && place.conversation !== agentId)
            counts.agents[agentId] = (counts.agents[agentId] ?? 0) + 1;
        }
      }
      if (!m.body || m.sourceAgent === null || m.roomId !== null || m.inThread) continue;
      if (this.seen.has(m.id)) continue;
      this.seen.add(m.id);
      const row = reachOutRow(m);
      // An open chat has read what its agent left.
      const unread = !m.read && place.conversation !== idOf.get(m.sourceAgent);
      const waiting = unread || approvalOpen(row.approval ?? null, nowSeconds);
      const into = waiting ? this.pending : this.settled;
      const list = [...(into.get(m.sourceAgent) ?? []), row].sort((a, b) => a.ts - b.ts);
      into.set(m.sourceAgent, waiting ? list.slice(-PENDING_PER_AGENT) : list);
      this.checked = new WeakSet();
    }
    const roster = store.agentRoster;
    batch(() => {
      store.roomUnread.value = { ...counts.rooms, ...store.roomUnread.peek() };
      roster.unread.value = { ...counts.agents, ...roster.unread.peek() };
    });
    this.merge();
  }

  // A reach-out the stream announced: it waits for the agent's thread like an unread one. Answers
  // whether it was new.
  reachOut(message: InboxMessage): boolean {
    const agent = message.sourceAgent;
    if (agent === null || !message.body || this.seen.has(message.id)) return false;
    this.seen.add(message.id);
    const list = [...(this.pending.get(agent) ?? []), reachOutRow(message)].sort((a, b) => a.ts - b.ts);
    this.pending.set(agent, list.slice(-PENDING_PER_AGENT));
    this.checked = new WeakSet();
    this.merge();
    return true;
  }

  // Every thread whose history was read takes the reach-outs that belong in it.
  merge(): void {
    if (this.merging || (!this.pending.size && !this.settled.size)) return;
    this.merging = true;
    try {
      for (const agentId of this.core.store.threads.peek()) {
        const thread = this.core.thread(agentId);
        if (!thread || thread.historyTouched === undefined || thread.historyEvicted) continue;
        if (this.checked.has(thread.messages)) continue;
        const name = this.core.fleetNameOf(agentId);
        const rows = this.rowsFor(name, thread);
        if (rows.length) {
          this.core.patch(agentId, (th) => ({
            messages: [...th.messages, ...rows.filter((r) => !th.messages.some((m) => m.id === r.id))].sort(
              (a, b) => a.ts - b.ts,
            ),
          }));
        }
        const after = this.core.thread(agentId);
        if (after) this.checked.add(after.messages);
      }
    } finally {
      this.merging = false;
    }
  }

  private rowsFor(name: string, thread: ChatThread): ChatEntry[] {
    const have = new Set<string>();
    const said = new Set<string>();
    // The tail holds rows beyond the window: a reach-out there is already in the chat.
    for (const m of [...thread.messages, ...thread.historyTail]) {
      if (m.id) have.add(m.id);
      if (m.role === "agent") said.add(m.text);
    }
    const fits = (r: ChatEntry) => !have.has(r.id as string) && !said.has(r.text);
    const out = (this.pending.get(name) ?? []).filter(fits);
    const settled = this.settled.get(name);
    if (settled?.length) {
      const oldest = thread.messages.reduce((n, m) => Math.min(n, m.ts), Number.POSITIVE_INFINITY);
      const older = thread.timelineHasMore || thread.historyIndexing;
      const used = settled.filter((r) => !older || r.ts > oldest);
      if (used.length) {
        out.push(...used.filter(fits));
        const left = settled.filter((r) => !used.includes(r));
        if (left.length) this.settled.set(name, left);
        else this.settled.delete(name);
      }
    }
    return out;
  }

  // The agent's chat was opened: what it left is read now, and its reach-outs settle, unless an
  // approval still waits.
  agentRead(agentName: string): void {
    const pending = this.pending.get(agentName);
    if (!pending?.length) return;
    const nowSeconds = this.core.now() / 1000;
    const open = pending.filter((r) => approvalOpen(r.approval ?? null, nowSeconds));
    const settled = pending.filter((r) => !open.includes(r));
    if (open.length) this.pending.set(agentName, open);
    else this.pending.delete(agentName);
    if (settled.length) this.settled.set(agentName, [...(this.settled.get(agentName) ?? []), ...settled]);
    this.checked = new WeakSet();
  }

  // The rooms screen opened a room: its count goes and the service hears it was read.
  markRoomRead(roomId: string): void {
    const counts = this.core.store.roomUnread.peek();
    if (counts[roomId]) {
      const { [roomId]: _read, ...rest } = counts;
      this.core.store.roomUnread.value = rest;
    }
    fireAndForget("mark_inbox_read", { roomId });
  }

  dropAccountState(): void {
    this.account++;
    this.pending.clear();
    this.settled.clear();
    this.seen.clear();
    this.core.store.roomUnread.value = {};
  }
}
