// Main's side of the panel bridge: which views of which agent are listening, the conversation
// state fanned out to them when it changes, and what they ask main to do.
import { effect, type ReadonlySignal } from "@preact/signals";
import { emitTo, invokeInShell, subscribe, type BridgeEvent } from "../core/bridge";
import { cardHasExtension, type ChatThread } from "../chat/records";
import { buildViewContext, frameName, VIEW_CONTEXT_V1, type CapturedView } from "../desktop/viewContext";
import { isViewLabelOf } from "./labels";
import {
  PANEL_BYE,
  PANEL_HELLO,
  PANEL_OPEN_MAIN,
  PANEL_SEND,
  PANEL_SENT,
  PANEL_STATE,
  PANEL_STOP,
} from "./events";
import { buildPanelState, samePanelState, type PanelState } from "./state";

export interface PanelBridgeHost {
  readonly roster: ReadonlySignal<ReadonlyArray<{ id: string; name: string; fleetName: string }>>;
  readonly threads: ReadonlySignal<readonly string[]>;
  readonly agentRoster: {
    readonly threadState: ReadonlySignal<Readonly<Record<string, ChatThread>>>;
    readonly waiting: ReadonlySignal<Readonly<Record<string, number>>>;
  };
  readonly needsQueue: { readonly missions: ReadonlySignal<ReadonlyArray<{ id: string; agent: string }>> };
  readonly chat: {
    sendForPanel(agentId: string, text: string, view: CapturedView | null): string | null;
    stop(agentId: string): void;
  };
  open(agentId: string): Promise<boolean>;
}

interface Payload {
  agentId: string;
  label: string | null;
  body: Record<string, unknown>;
}

// Only an agent's own views act for it: the sender's label comes from the shell, and a label
// the payload names must be that same window.
function checked(event: BridgeEvent<unknown>, needsLabel: boolean): Payload | null {
  const body = event.payload;
  if (typeof body !== "object" || body === null) return null;
  const p = body as Record<string, unknown>;
  const agentId = p["agentId"];
  if (typeof agentId !== "string" || !agentId) return null;
  const source = event.source;
  if (typeof source !== "string" || !isViewLabelOf(agentId, source)) return null;
  const label = p["label"];
  if (label !== undefined && label !== source) return null;
  if (needsLabel && typeof label !== "string") return null;
  return { agentId, label: typeof label === "string" ? label : null, body: p };
}

// A view as a panel sends it, rebuilt here so only what a view may carry reaches the agent.
export function readCapturedView(raw: unknown): CapturedView | null {
  if (typeof raw !== "object" || raw === null) return null;
  const v = raw as Record<string, unknown>;
  const context = v["context"];
  if (typeof context !== "object" || context === null) return null;
  const c = context as Record<string, unknown>;
  const anchor = c["anchor"];
  if (
    anchor !== "agent-desktop" &&
    anchor !== "this-computer" &&
    anchor !== "attached-window" &&
    anchor !== "shared-window"
  )
    return null;
  const path = typeof v["frame"] === "string" ? v["frame"] : null;
  const framePath = path !== null && frameName(path) !== null ? path : null;
  const rebuilt = buildViewContext({
    anchor,
    target: typeof c["target"] === "object" && c["target"] !== null ? (c["target"] as object) : {},
    driving: c["mode"] === "driving",
    pointer: (c["pointer"] as { x?: number; y?: number } | null) ?? null,
    pins: Array.isArray(c["pins"]) ? (c["pins"] as []) : [],
    frame: framePath,
    frameMissing: typeof c["frame_missing"] === "string" ? c["frame_missing"] : null,
    grant: typeof c["grant"] === "string" ? c["grant"] : null,
  });
  const chip =
    typeof v["chip"] === "object" && v["chip"] !== null ? (v["chip"] as Record<string, unknown>) : {};
  return {
    context: rebuilt,
    framePath,
    chip: {
      label: typeof chip["label"] === "string" ? chip["label"] : "",
      pins: rebuilt.pins.length,
      frame: framePath !== null,
    },
  };
}

export class PanelRegistry {
  // Agent id → its listening labels; label → the last state it was sent.
  readonly labels = new Map<string, Set<string>>();
  readonly sent = new Map<string, PanelState>();

  constructor(private readonly host: PanelBridgeHost) {}

  hello(agentId: string, label: string): void {
    const set = this.labels.get(agentId) ?? new Set<string>();
    set.add(label);
    this.labels.set(agentId, set);
    this.sent.delete(label);
  }

  bye(agentId: string, label: string): void {
    const set = this.labels.get(agentId);
    set?.delete(label);
    if (set && set.size === 0) this.labels.delete(agentId);
    this.sent.delete(label);
  }

  needsOf(agentId: string): number {
    const row = this.host.roster.peek().find((r) => r.id === agentId);
    const items = this.host.agentRoster.waiting.peek()[agentId] ?? 0;
    const names = new Set([agentId, row?.fleetName ?? agentId]);
    const missions = this.host.needsQueue.missions.peek().filter((m) => names.has(m.agent)).length;
    return items + missions;
  }

  stateOf(agentId: string): PanelState | null {
    if (!this.host.threads.peek().includes(agentId)) return null;
    const thread = this.host.agentRoster.threadState.peek()[agentId];
    if (!thread) return null;
    const row = this.host.roster.peek().find((r) => r.id === agentId);
    const cardName = typeof thread.card["name"] === "string" ? thread.card["name"] : "";
    return buildPanelState(
      agentId,
      row?.name || cardName || agentId,
      thread,
      this.needsOf(agentId),
      cardHasExtension(thread.card, VIEW_CONTEXT_V1),
    );
  }

  fanOut(only?: string): void {
    for (const [agentId, labels] of this.labels) {
      if (only !== undefined && only !== agentId) continue;
      const state = this.stateOf(agentId);
      if (!state) continue;
      for (const label of labels) {
        if (samePanelState(this.sent.get(label), state)) continue;
        this.sent.set(label, state);
        void emitTo(label, PANEL_STATE, state).catch(() => {});
      }
    }
  }

  onHello(event: BridgeEvent<unknown>): void {
    const p = checked(event, true);
    if (!p) return;
    this.hello(p.agentId, p.label as string);
    // The new view should not wait for the next change to see the conversation.
    this.fanOut(p.agentId);
  }

  onBye(event: BridgeEvent<unknown>): void {
    const p = checked(event, true);
    if (p) this.bye(p.agentId, p.label as string);
  }

  onSend(event: BridgeEvent<unknown>): void {
    const p = checked(event, true);
    if (!p) return;
    const requestId = p.body["requestId"];
    if (typeof requestId !== "string" || !requestId) return;
    const text = typeof p.body["text"] === "string" ? p.body["text"] : "";
    let error: string | null;
    try {
      error = this.host.chat.sendForPanel(p.agentId, text, readCapturedView(p.body["view"]));
    } catch {
      // Unanswered, the panel keeps the text and says nothing was sent.
      return;
    }
    const answer = error === null ? { requestId, ok: true } : { requestId, ok: false, error };
    void emitTo(p.label as string, PANEL_SENT, answer).catch(() => {});
  }

  onStop(event: BridgeEvent<unknown>): void {
    const p = checked(event, false);
    if (p) this.host.chat.stop(p.agentId);
  }

  onOpenMain(event: BridgeEvent<unknown>): void {
    const p = checked(event, false);
    if (!p) return;
    void this.host.open(p.agentId);
    invokeInShell("show_main_window").catch(() => {});
  }
}

export function startPanelBridge(host: PanelBridgeHost): () => void {
  const registry = new PanelRegistry(host);
  const offs = [
    subscribe(PANEL_HELLO, (e) => registry.onHello(e)),
    subscribe(PANEL_BYE, (e) => registry.onBye(e)),
    subscribe(PANEL_SEND, (e) => registry.onSend(e)),
    subscribe(PANEL_STOP, (e) => registry.onStop(e)),
    subscribe(PANEL_OPEN_MAIN, (e) => registry.onOpenMain(e)),
    effect(() => {
      void host.agentRoster.threadState.value;
      void host.roster.value;
      void host.threads.value;
      void host.agentRoster.waiting.value;
      void host.needsQueue.missions.value;
      registry.fanOut();
    }),
  ];
  return () => offs.forEach((off) => off());
}
