// Main's side of attaching agents to this computer's windows: the drag's landings on a window,
// the core's re-attach offers, a badge carried to another window, and the map of what rides
// where.
import type { ReadonlySignal } from "@preact/signals";
import { castIdOf, cardOf } from "../agents/rows";
import type { JsonObject } from "../errors/nativeErrors";
import { cardHasExtension } from "../chat/records";
import { emitTo, invoke, subscribe, type BridgeEvent, type Position } from "../core/bridge";
import { VIEW_CONTEXT_V2 } from "../desktop/viewContext";
import type { RosterItem } from "../frame/records";
import { t } from "../i18n";
import { attachedPanelLabel, badgeLabel } from "../panels/labels";
import type { AttachmentMap } from "../panels/local/attachments";
import {
  attachPanel,
  openLocalPanel,
  readHostWindow,
  type HostWindow,
  type PanelAgent,
} from "../panels/local/windows";
import { errorCode } from "./errors";

export const REATTACH_EVENT = "attachment-reattach";
export const MOVE_EVENT = "attachment-move";
export const GONE_EVENT = "attachment-gone";
export const DETACHED_EVENT = "attachment-detached";
export const DETACH_EVENT = "attachment-detach";

export interface AttachFrame {
  readonly roster: ReadonlySignal<readonly RosterItem[]>;
  readonly threads: ReadonlySignal<readonly string[]>;
  readonly connecting: ReadonlySignal<string | null>;
  readonly agentRoster: {
    readonly threadState: ReadonlySignal<Readonly<Record<string, { card: JsonObject }>>>;
  };
  open(agentId: string, options?: { keepPanels?: boolean }): Promise<boolean>;
  popOut(agent: RosterItem): void;
}

export interface AttachNotices {
  show(request: { text: string }): void;
  showError(prefix: string, error: unknown): void;
}

function movedText(name: string): string {
  return t("That window moved before {name} landed. Try again.", { name });
}

const MOVED = new Set(["window_moved", "drop_expired"]);

// The agent's name as its id ends in "/a/{name}", for agents the row does not name.
export function derivedName(agentId: string): string | null {
  const match = /\/a\/([^/?#]+)\/?$/.exec(agentId);
  if (!match) return null;
  try {
    return decodeURIComponent(match[1]!);
  } catch {
    return match[1]!;
  }
}

function readAttachResult(
  raw: unknown,
): { window: HostWindow; grant: string | null; reason: string | null } | null {
  if (typeof raw !== "object" || raw === null) return null;
  const r = raw as Record<string, unknown>;
  const window = readHostWindow(r["window"]);
  if (!window) return null;
  return {
    window,
    grant: typeof r["grant"] === "string" && r["grant"] ? r["grant"] : null,
    reason: typeof r["reason"] === "string" && r["reason"] ? r["reason"] : null,
  };
}

function windowIdOf(payload: unknown): number | null {
  if (typeof payload !== "object" || payload === null) return null;
  const p = payload as Record<string, unknown>;
  const id = p["windowId"] ?? p["window_id"];
  return typeof id === "number" && Number.isSafeInteger(id) && id > 0 ? id : null;
}

export class WindowAttach {
  constructor(
    private readonly frame: AttachFrame,
    private readonly map: AttachmentMap,
    private readonly notices: AttachNotices,
  ) {}

  start(): () => void {
    const offs = [
      subscribe(REATTACH_EVENT, (e) => void this.onReattach(e)),
      subscribe(MOVE_EVENT, (e) => void this.onMove(e)),
      subscribe(GONE_EVENT, (e) => {
        if (e.source !== null) return;
        const id = windowIdOf(e.payload);
        if (id !== null) this.map.remove(id);
      }),
      subscribe(DETACHED_EVENT, (e) => {
        const id = windowIdOf(e.payload);
        const entry = id !== null ? this.map.get(id) : null;
        // Only that attachment's own panel says it is detached.
        if (entry && e.source === entry.panel) this.map.remove(entry.windowId);
      }),
    ];
    return () => offs.forEach((off) => off());
  }

  private panelAgent(agent: RosterItem): PanelAgent {
    return { id: agent.id, name: agent.name, castId: castIdOf(agent) };
  }

  private openConversation(agentId: string): void {
    if (this.frame.threads.peek().includes(agentId) || this.frame.connecting.peek() === agentId) return;
    void this.frame.open(agentId, { keepPanels: true });
  }

  private async cardFor(agent: RosterItem): Promise<JsonObject | null> {
    const thread = this.frame.agentRoster.threadState.peek()[agent.id];
    if (thread && this.frame.threads.peek().includes(agent.id)) return thread.card;
    const agentName = agent.fleetName || derivedName(agent.id) || agent.name;
    return invoke("connect_my_agent", { url: agent.id, agentName }).then(cardOf, () => null);
  }

  // The drag landed a share on a window: the agent sees it only from its own panel there.
  async shareWindow(agent: RosterItem, generation: number): Promise<void> {
    const name = agent.name;
    let prepared: HostWindow | null;
    try {
      const answer = await invoke("window_share_prepare", { generation, agentId: agent.id });
      prepared = readHostWindow((answer as Record<string, unknown> | null)?.["window"]);
    } catch (error) {
      const code = errorCode(error);
      this.notices.show({
        text:
          code === "sensitive"
            ? t("{name} can’t be shown that kind of window (passwords, settings, private apps).", { name })
            : MOVED.has(code)
              ? movedText(name)
              : t("Couldn't share that window with {name}. Try again.", { name }),
      });
      return;
    }
    if (!prepared) {
      this.notices.show({ text: t("Couldn't share that window with {name}. Try again.", { name }) });
      return;
    }
    const card = await this.cardFor(agent);
    if (!card || !cardHasExtension(card, VIEW_CONTEXT_V2)) {
      this.frame.popOut(agent);
      return;
    }
    try {
      await attachPanel(
        this.panelAgent(agent),
        { window: prepared, grant: null, reason: "share" },
        { shared: true },
      );
    } catch {
      this.notices.show({ text: t("Couldn't share that window with {name}. Try again.", { name }) });
      return;
    }
    this.map.add(agent.id, prepared.id, true);
    this.openConversation(agent.id);
  }

  // The drag landed this computer's agent on a window.
  async attachToWindow(agent: RosterItem, generation: number): Promise<void> {
    let result: ReturnType<typeof readAttachResult>;
    try {
      result = readAttachResult(
        await invoke("window_attach", { generation, agentId: agent.id, agentName: agent.name }),
      );
    } catch (error) {
      if (MOVED.has(errorCode(error))) {
        this.notices.show({ text: movedText(agent.name) });
        return;
      }
      result = null;
    }
    if (result) {
      try {
        await attachPanel(this.panelAgent(agent), {
          window: result.window,
          grant: result.grant,
          reason: result.reason,
        });
        this.map.add(agent.id, result.window.id);
        this.openConversation(agent.id);
        return;
      } catch {
        // the this-computer panel instead
      }
    }
    await this.landLocal(agent, null);
  }

  // This computer's agent landed beside no window: its floating panel at the point.
  async landLocal(agent: RosterItem, point: Position | null): Promise<void> {
    try {
      await openLocalPanel(this.panelAgent(agent), point);
    } catch (error) {
      this.notices.showError(t("Couldn’t open {name}’s chat.", { name: agent.name }), error);
      return;
    }
    this.openConversation(agent.id);
  }

  private async onReattach(e: BridgeEvent<unknown>): Promise<void> {
    if (e.source !== null) return;
    const p = e.payload as Record<string, unknown> | null;
    const agentId = typeof p?.["agentId"] === "string" ? p["agentId"] : "";
    const window = readHostWindow(p?.["window"]);
    if (!agentId || !window || this.map.get(window.id)) return;
    const row = this.frame.roster.peek().find((r) => r.id === agentId);
    const agent: PanelAgent = {
      id: agentId,
      name: row?.name || (typeof p?.["name"] === "string" ? p["name"] : "") || agentId,
      castId: (typeof p?.["castId"] === "string" && p["castId"]) || (row ? castIdOf(row) : agentId),
    };
    // Taken before the windows exist, so a second offer meanwhile is ignored too.
    this.map.add(agentId, window.id);
    try {
      await attachPanel(agent, { window, grant: null, reason: "reattach" }, { reattach: true });
    } catch {
      this.map.remove(window.id, agentId);
    }
  }

  private async onMove(e: BridgeEvent<unknown>): Promise<void> {
    const p = e.payload as Record<string, unknown> | null;
    const agentId = typeof p?.["agentId"] === "string" ? p["agentId"] : "";
    const fromWindow = p?.["fromWindow"];
    const generation = p?.["generation"];
    if (!agentId || typeof fromWindow !== "number" || typeof generation !== "number") return;
    // Only that agent's badge on the window it leaves carries it off.
    if (e.source !== badgeLabel(agentId, fromWindow)) return;
    const row = this.frame.roster.peek().find((r) => r.id === agentId);
    const name = (typeof p?.["name"] === "string" && p["name"]) || row?.name || agentId;
    const agent: PanelAgent = {
      id: agentId,
      name,
      castId: (typeof p?.["castId"] === "string" && p["castId"]) || (row ? castIdOf(row) : agentId),
      mood: typeof p?.["mood"] === "string" ? p["mood"] : null,
    };
    let result: ReturnType<typeof readAttachResult>;
    try {
      result = readAttachResult(
        await invoke("window_attach", { generation, agentId, agentName: name, fromWindow }),
      );
    } catch (error) {
      const code = errorCode(error);
      if (code === "same_window") return;
      this.notices.show({
        text: MOVED.has(code)
          ? movedText(name)
          : t("Couldn't move {name} to that window. Try again.", { name }),
      });
      return;
    }
    if (!result) {
      this.notices.show({ text: t("Couldn't move {name} to that window. Try again.", { name }) });
      return;
    }
    try {
      await attachPanel(agent, { window: result.window, grant: result.grant, reason: result.reason });
    } catch {
      if (result.grant) await invoke("window_grant_revoke", { token: result.grant }).catch(() => {});
      this.notices.show({ text: t("Couldn't move {name} to that window. Try again.", { name }) });
      return;
    }
    this.map.add(agentId, result.window.id);
    await emitTo(attachedPanelLabel(agentId, fromWindow), DETACH_EVENT, {}).catch(() => {});
  }
}
