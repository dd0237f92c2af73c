// What main sends each panel of an agent, and when two of them count as the same.
import type { ChatEntry, ChatThread } from "../chat/records";
import type { ViewChip } from "../desktop/viewContext";

export const PANEL_MESSAGES = 40;

export interface PanelMessage {
  key: string;
  role: "user" | "agent";
  text: string;
  ts: number;
  error?: true;
  files?: number;
  chip?: ViewChip;
}

export interface PanelState {
  agentId: string;
  name: string;
  messages: PanelMessage[];
  streaming: boolean;
  liveText: string;
  liveStatus: string;
  queued: number;
  needs: number;
  seesView: boolean;
}

// What the host tells its panel about the view beside it.
export interface PanelView {
  label: string;
  pins: number;
  thumb: string | null;
  driving: boolean;
  canPoint: boolean;
}

// `index` counts in the whole thread, so a key stays put while the window of 40 slides.
export function messageKey(entry: ChatEntry, index: number): string {
  if (entry.id) return entry.id;
  if (entry.originMessageId) return entry.originMessageId;
  return `${entry.role}-${Number.isFinite(entry.ts) ? entry.ts : 0}-${index}`;
}

function chipOf(view: unknown): ViewChip | null {
  if (typeof view !== "object" || view === null) return null;
  const chip = (view as { chip?: unknown }).chip ?? view;
  if (typeof chip !== "object" || chip === null) return null;
  const { label, pins, frame } = chip as Record<string, unknown>;
  if (typeof label !== "string") return null;
  return { label, pins: typeof pins === "number" ? pins : 0, frame: frame === true };
}

export function panelMessages(messages: readonly ChatEntry[]): PanelMessage[] {
  const start = Math.max(0, messages.length - PANEL_MESSAGES);
  const out: PanelMessage[] = [];
  for (let i = start; i < messages.length; i++) {
    const entry = messages[i] as ChatEntry;
    const message: PanelMessage = {
      key: messageKey(entry, i),
      role: entry.role,
      text: entry.text,
      ts: Number.isFinite(entry.ts) ? entry.ts : 0,
    };
    if (entry.error === true) message.error = true;
    const files = entry.files?.length ?? 0;
    if (files > 0) message.files = files;
    const chip = chipOf(entry.view);
    if (chip) message.chip = chip;
    out.push(message);
  }
  return out;
}

export function buildPanelState(
  agentId: string,
  name: string,
  thread: ChatThread,
  needs: number,
  seesView: boolean,
): PanelState {
  return {
    agentId,
    name,
    messages: panelMessages(thread.messages),
    // A turn mirrored from another device runs too, and Stop must be able to reach it.
    streaming: thread.streaming || thread.mirror !== null,
    liveText: thread.liveText,
    liveStatus: thread.liveStatus,
    queued: thread.queue.length,
    needs,
    seesView,
  };
}

// Timestamps and chips do not count: a state that differs only there is not sent again.
export function samePanelState(a: PanelState | null | undefined, b: PanelState | null | undefined): boolean {
  if (!a || !b) return a === b;
  if (
    a.streaming !== b.streaming ||
    a.liveText !== b.liveText ||
    a.liveStatus !== b.liveStatus ||
    a.queued !== b.queued ||
    a.needs !== b.needs ||
    a.seesView !== b.seesView ||
    a.name !== b.name ||
    a.messages.length !== b.messages.length
  )
    return false;
  return a.messages.every((m, i) => {
    const o = b.messages[i] as PanelMessage;
    return m.key === o.key && m.text === o.text && m.error === o.error && m.files === o.files;
  });
}

// A state as it arrives in a panel: anything malformed is none.
export function readPanelState(payload: unknown): PanelState | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  if (typeof p["agentId"] !== "string" || !Array.isArray(p["messages"])) return null;
  const messages: PanelMessage[] = [];
  for (const raw of p["messages"] as unknown[]) {
    if (typeof raw !== "object" || raw === null) continue;
    const m = raw as Record<string, unknown>;
    if (typeof m["key"] !== "string" || typeof m["text"] !== "string") continue;
    if (m["role"] !== "user" && m["role"] !== "agent") continue;
    const message: PanelMessage = {
      key: m["key"],
      role: m["role"],
      text: m["text"],
      ts: typeof m["ts"] === "number" ? m["ts"] : 0,
    };
    if (m["error"] === true) message.error = true;
    if (typeof m["files"] === "number" && m["files"] > 0) message.files = m["files"];
    const chip = chipOf(m["chip"]);
    if (chip) message.chip = chip;
    messages.push(message);
  }
  const text = (v: unknown) => (typeof v === "string" ? v : "");
  const count = (v: unknown) => (typeof v === "number" && Number.isFinite(v) && v > 0 ? Math.floor(v) : 0);
  return {
    agentId: p["agentId"],
    name: text(p["name"]),
    messages,
    streaming: p["streaming"] === true,
    liveText: text(p["liveText"]),
    liveStatus: text(p["liveStatus"]),
    queued: count(p["queued"]),
    needs: count(p["needs"]),
    seesView: p["seesView"] === true,
  };
}
