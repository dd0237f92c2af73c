// What each frame of the coordinator stream changes in the main window, the re-reads after a
// gap, and the person's presence heartbeat. Screens built later plug into the handler slots;
// until then a slot does nothing.
import { effect, signal, untracked, type ReadonlySignal, type Signal } from "@preact/signals";
import type { PendingDesktopJump } from "../account/links";
import { toMs } from "../agents/lifecycle";
import type { AgentRoster } from "../agents/roster";
import type { ChatController } from "../chat/controller";
import { notify } from "../chat/notify";
import { NOTIFY_BODY_CHARS } from "../chat/turn";
import type { CommandArgs } from "../commands.gen";
import { fireAndForget, inShell } from "../core/bridge";
import { startPresenceHeartbeat } from "../core/heartbeat";
import { deviceId, uuidV4 } from "../core/identity";
import type { StreamFrame } from "../core/streamTrust";
import { readUiPrefs } from "../core/uiPrefs";
import { isJsonObject } from "../errors/nativeErrors";
import { t } from "../i18n";
import type { WorkbenchTool } from "./paletteItems";
import type { Place } from "./place";
import type { PlatformFacts } from "./platform";
import type { RosterItem } from "./records";

export const INVITATION_MS = 120_000;
export const UNKNOWN_AGENT_SPACING_MS = 5_000;
// Raised by the connection setup when its presence record changes.
export const SETUP_PRESENCE_EVENT = "vantor:setup-presence";

// What the dispatch reads and changes of the main window's frame.
export interface EventsFrame {
  readonly signedIn: ReadonlySignal<boolean>;
  readonly place: ReadonlySignal<Place>;
  readonly openAgent: ReadonlySignal<RosterItem | null>;
  readonly roster: ReadonlySignal<readonly RosterItem[]>;
  readonly platform: ReadonlySignal<PlatformFacts>;
  readonly roomUnread: Signal<Readonly<Record<string, number>>>;
  readonly agentRoster: AgentRoster;
  readonly chat: ChatController;
  readonly needsQueue: { refresh(): Promise<void> };
  loadWorkspace(): void;
  loadJobs(): Promise<void>;
  openTool(tool: WorkbenchTool): void;
}

export interface StreamHandlers {
  // The open room's reconciliation after missed events.
  roomResync(): unknown;
  // A re-read of the needs-you list.
  needsYou(): unknown;
  // A re-read of the UI-drive offers, after the stream reconnected.
  uiDriveOffers(): unknown;
  // "ui.drive", "ui.offer" and "ui.offer_gone".
  uiDrive(frame: StreamFrame): unknown;
  // Every "room." event.
  room(frame: StreamFrame): unknown;
  desktopJump(request: PendingDesktopJump): unknown;
  // The connection-setup state reported with the person's presence.
  setupPresence(agent: string, contextId: string | null): unknown;
}

export type InvitationAction = "desktop" | "app" | "file";

export interface Invitation {
  agent: string;
  action: InvitationAction;
  windowId: number;
  windowTitle: string | null;
  slug: string | null;
  path: string | null;
  note: string | null;
  ts: number | null;
}

export interface StreamEventsOptions {
  now?: () => number;
  hasFocus?: () => boolean;
}

const INVITE_ACTIONS: ReadonlySet<string> = new Set(["desktop", "app", "file"]);
const SERVICES: Readonly<Record<string, string>> = {
  google: "Google Workspace",
  slack: "Slack",
  microsoft_teams: "Microsoft Teams",
  google_meet: "Google Meet",
};
// The workbench tabs by the names the service knows; the agenda and work tabs count as the chat.
const TAB_VIEW: Readonly<Record<WorkbenchTool, string>> = {
  screen: "desktop",
  files: "files",
  apps: "apps",
  agenda: "chat",
  work: "chat",
  terminal: "terminal",
};

const str = (v: unknown): string => (typeof v === "string" ? v : "");
const strOrNull = (v: unknown): string | null => (typeof v === "string" && v ? v : null);
const num = (v: unknown): number | null => (typeof v === "number" && Number.isFinite(v) ? v : null);

function defaults(store: EventsFrame): StreamHandlers {
  return {
    roomResync: () => {},
    needsYou: () => store.needsQueue.refresh(),
    uiDriveOffers: () => {},
    uiDrive: () => {},
    room: () => {},
    desktopJump: () => {},
    setupPresence: () => null,
  };
}

export function bump(counts: Signal<Readonly<Record<string, number>>>, key: string): void {
  counts.value = { ...counts.peek(), [key]: (counts.peek()[key] ?? 0) + 1 };
}

function drop(counts: Signal<Readonly<Record<string, number>>>, keys: readonly string[]): void {
  const current = counts.peek();
  if (!keys.some((k) => k in current)) return;
  const next = { ...current };
  for (const k of keys) delete next[k];
  counts.value = next;
}

export class StreamEvents {
  // The invitation an agent sent, until it is answered or 120 s passed.
  readonly invitation = signal<Invitation | null>(null);
  private readonly handlers: StreamHandlers;
  private readonly now: () => number;
  private readonly hasFocus: () => boolean;
  private invitationTimer: ReturnType<typeof setTimeout> | null = null;
  private unknownReadAt = Number.NEGATIVE_INFINITY;
  // agent:service:attempt keys whose chat already switched to the desktop.
  private readonly setupSwitched = new Set<string>();

  constructor(
    private readonly store: EventsFrame,
    options: StreamEventsOptions = {},
  ) {
    this.handlers = defaults(store);
    this.now = options.now ?? Date.now;
    this.hasFocus = options.hasFocus ?? (() => document.hasFocus());
  }

  // Plugs a screen's handling in; the returned function takes it out again.
  handle<K extends keyof StreamHandlers>(name: K, handler: StreamHandlers[K]): () => void {
    this.handlers[name] = handler;
    return () => {
      if (this.handlers[name] === handler) this.handlers[name] = defaults(this.store)[name];
    };
  }

  // A handler's failure is swallowed: the next poll or event repairs the state.
  private call<K extends keyof StreamHandlers>(name: K, ...args: Parameters<StreamHandlers[K]>): unknown {
    try {
      const result = (this.handlers[name] as (...a: unknown[]) => unknown)(...args);
      if (result instanceof Promise) result.catch(() => {});
      return result;
    } catch {
      return null;
    }
  }

  // While signed in: the person's presence heartbeat. Answers how to stop it.
  start(): () => void {
    const offBeat = effect(() => {
      if (!this.store.signedIn.value) {
        this.clearInvitation();
        this.setupSwitched.clear();
        return;
      }
      // The first report runs inside this effect: what it reads must not restart the heartbeat.
      return startPresenceHeartbeat(
        (present) =>
          fireAndForget(
            "me_presence",
            untracked(() => this.mePresence(present)),
          ),
        { nudges: ["focus", SETUP_PRESENCE_EVENT] },
      );
    });
    return () => {
      offBeat();
      this.clearInvitation();
    };
  }

  mePresence(focused: boolean): CommandArgs<"me_presence"> {
    const store = this.store;
    const place = store.place.peek();
    const open = place.room === null ? store.openAgent.peek() : null;
    const contextId = open ? (store.chat.thread(open.id)?.contextId ?? null) : null;
    const view = place.room !== null ? "room" : place.tool !== null ? TAB_VIEW[place.tool] : "chat";
    const setup = open ? this.call("setupPresence", open.fleetName, contextId) : null;
    return {
      deviceId: deviceId(),
      focused,
      agent: open ? open.fleetName : null,
      contextId,
      platform: store.platform.peek().os,
      view,
      setup: setup ?? null,
    };
  }

  // ---- one frame

  dispatch(frame: StreamFrame, kind: "control" | "resync" | "event"): void {
    if (!this.store.signedIn.peek()) return;
    if (kind === "resync") this.resync();
    if (frame.type === "coord.reconnected") this.call("uiDriveOffers");
    if (kind === "control" || frame.type === "stream.resync" || frame.type === "coord.reconnected") return;
    if (
      frame.type === "needs_you.changed" ||
      (frame.type === "agent.message" && frame["kind"] === "needs_input")
    )
      this.call("needsYou");
    this.apply(frame);
  }

  // Everything may have been missed: every view that follows the stream reads again.
  resync(): void {
    this.store.chat.resync().catch(() => {});
    this.call("roomResync");
    this.call("needsYou");
    this.store.loadWorkspace();
  }

  private rowNamed(name: string): RosterItem | null {
    if (!name) return null;
    return this.store.roster.peek().find((r) => r.fleetName === name) ?? null;
  }

  private apply(frame: StreamFrame): void {
    const store = this.store;
    const type = frame.type;
    if (type.startsWith("room.")) {
      this.call("room", frame);
      return;
    }
    switch (type) {
      case "desktop.jump": {
        const agent = str(frame["agent"]);
        if (agent && inShell() && !store.platform.peek().mobile)
          this.call("desktopJump", { agent, at: this.now(), source: "stream" });
        return;
      }
      case "agent.thread.updated": {
        const row = this.rowNamed(str(frame["agent"]));
        const thread = row ? store.chat.thread(row.id) : null;
        if (row && thread && !thread.streaming) void store.chat.reReadLatest(row.id);
        return;
      }
      case "agent.message":
        this.agentMessage(frame);
        return;
      case "ui.invite":
        this.invite(frame);
        return;
      case "ui.drive":
      case "ui.offer":
      case "ui.offer_gone":
        this.call("uiDrive", frame);
        return;
      case "agent.google":
      case "agent.connection":
        this.connectionSetup(frame);
        return;
      case "agent.presence": {
        const name = str(frame["agent"]);
        if (!name) return;
        store.agentRoster.setPresence(name, {
          online: frame["online"] === true,
          lastSeen: toMs(frame["last_seen"]),
        });
        if (this.rowNamed(name) === null && this.now() - this.unknownReadAt >= UNKNOWN_AGENT_SPACING_MS) {
          this.unknownReadAt = this.now();
          store.loadWorkspace();
        }
        return;
      }
      case "chat.read": {
        const room = str(frame["room_id"]);
        if (room) {
          drop(store.roomUnread, [room]);
          return;
        }
        const agent = str(frame["agent"]);
        if (!agent) return;
        const row = store.roster
          .peek()
          .find((r) => r.fleetName === agent || r.id === agent || r.name === agent);
        drop(store.agentRoster.unread, row ? [agent, row.id, row.fleetName, row.name] : [agent]);
        return;
      }
      case "chat.history.erased": {
        const row = this.rowNamed(str(frame["agent"]));
        const cutoff = num(frame["cutoff"]);
        if (row && cutoff !== null) store.chat.erase(row.id, cutoff, true);
        return;
      }
      case "job.event":
        void store.loadJobs();
        return;
    }
    if (type.startsWith("chat.")) store.chat.mirrorFrame(frame);
  }

  private agentMessage(frame: StreamFrame): void {
    const store = this.store;
    const place = store.place.peek();
    const room = str(frame["room_id"]);
    if (room) {
      if (place.room !== room) bump(store.roomUnread, room);
      return;
    }
    const from = str(frame["from_agent"]);
    const said = str(frame["body"]) || str(frame["text"]);
    if (!from || !said) return;
    if (frame["push_held"] !== true && readUiPrefs().notifyReplyDone && !this.hasFocus())
      void notify(t("{aid} messaged you", { aid: from }), [...said].slice(0, NOTIFY_BODY_CHARS).join(""));
    const row = this.rowNamed(from);
    const open = row !== null && place.conversation === row.id;
    if (frame["in_thread"] === true) {
      if (!row) return;
      if (store.chat.thread(row.id)) void store.chat.reReadLatest(row.id);
      if (open) fireAndForget("mark_inbox_read", { agent: row.id });
      else bump(store.agentRoster.unread, row.id);
      return;
    }
    const rawId = frame["id"] ?? frame["event_id"];
    const id = typeof rawId === "number" ? String(rawId) : str(rawId) || uuidV4();
    const fresh = store.chat.inbox.reachOut({
      id,
      roomId: null,
      sourceAgent: from,
      body: said,
      createdAt: num(frame["ts"]) ?? this.now() / 1000,
      read: false,
      inThread: false,
      kind: str(frame["kind"]),
      metadata: isJsonObject(frame["metadata"]) ? frame["metadata"] : {},
    });
    if (fresh && row && !open) bump(store.agentRoster.unread, row.id);
  }

  private invite(frame: StreamFrame): void {
    const agent = str(frame["agent"]);
    const action = str(frame["action"]);
    if (!agent || !INVITE_ACTIONS.has(action)) return;
    const invitation: Invitation = {
      agent,
      action: action as InvitationAction,
      windowId: num(frame["window_id"] ?? frame["windowId"]) ?? 0,
      windowTitle: strOrNull(frame["window_title"] ?? frame["windowTitle"]),
      slug: strOrNull(frame["slug"]),
      path: strOrNull(frame["path"]),
      note: strOrNull(frame["note"]),
      ts: num(frame["ts"]),
    };
    this.clearInvitation();
    this.invitation.value = invitation;
    this.invitationTimer = setTimeout(() => {
      this.invitationTimer = null;
      if (this.invitation.peek() === invitation) this.invitation.value = null;
    }, INVITATION_MS);
  }

  clearInvitation(): void {
    if (this.invitationTimer !== null) clearTimeout(this.invitationTimer);
    this.invitationTimer = null;
    this.invitation.value = null;
  }

  private connectionSetup(frame: StreamFrame): void {
    if (frame["state"] !== "connecting" && frame["action"] !== "connect") return;
    const store = this.store;
    const agent = str(frame["agent"]);
    const row = this.rowNamed(agent);
    const name = row?.name || agent || t("Your Agent");
    const provider = str(frame["provider"]) || "google";
    const service = SERVICES[provider];
    const title = service
      ? t("{name} is setting up {service}", { name, service })
      : t("{name} is setting up an account", { name });
    void notify(title, t("Your Agent will guide you through sign-in on its Desktop."));
    if (!row) return;
    if (store.place.peek().conversation !== row.id) {
      bump(store.agentRoster.unread, row.id);
      return;
    }
    const key = `${agent}:${provider}:${str(frame["attempt_id"]) || str(frame["state"])}`;
    if (this.setupSwitched.has(key)) return;
    this.setupSwitched.add(key);
    store.openTool("screen");
  }
}
