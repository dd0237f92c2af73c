// The agent list's behaviour around the frame: the rows, connecting and reopening an agent,
// warm-ups, the route check of the open chat, the stale cached roster and the disconnects.
import { batch, computed, effect, signal, type ReadonlySignal } from "@preact/signals";
import { emitTo, fireAndForget, invoke } from "../core/bridge";
import {
  type MyAgent,
  type RosterItem,
  rosterItem,
  type SessionStatus,
  type Sidebar,
} from "../frame/records";
import type { Place } from "../frame/place";
import { DETAIL_TOAST_MS, toasts as pageToasts, type Toasts } from "../frame/toasts";
import { t } from "../i18n";
import { catalogueVersion } from "../i18n/runtime";
import { cleanErrorText, errorText } from "../errors/nativeErrors";
import { accountAgentKey, accountScope, writeStored } from "../core/storage";
import type { Availability, Presence, RouteState } from "./availability";
import { availabilityOf } from "./availability";
import { ViewOnlyHosts } from "./hosts";
import { needsComputer } from "./lifecycle";
import {
  cardOf,
  newThread,
  presenceOf,
  rosterRow,
  threadName,
  type ChatThread,
  type RosterRow,
} from "./rows";

// What the roster reads of the frame, and the two things it asks of it.
export interface RosterFrame {
  readonly status: ReadonlySignal<SessionStatus | null>;
  readonly signedIn: ReadonlySignal<boolean>;
  readonly sidebar: ReadonlySignal<Sidebar>;
  readonly agentsSavedAt: ReadonlySignal<number | null>;
  readonly place: ReadonlySignal<Place>;
  readonly threads: ReadonlySignal<readonly string[]>;
  readonly connecting: ReadonlySignal<string | null>;
  readonly replying: ReadonlySignal<ReadonlySet<string>>;
  // Opens the agent's conversation; false when it could not be.
  open(agentId: string): Promise<boolean>;
  // Reads the workspace's agents again; false when the read failed.
  loadAgents(): Promise<boolean>;
}

export const WARM_SPACING_MS = 60_000;
export const STALE_ROSTER_MS = 90_000;
export const ROUTE_FIRST_CHECK_MS = 4_000;
export const ROUTE_OK_MS = 20_000;
export const ROUTE_RETRY_BASE_MS = 5_000;
export const ROUTE_RETRY_MAX_MS = 60_000;
export const ROUTE_FAILURES_TO_CONFIRM = 2;
export const DESKTOP_FAILED_EVENT = "agent-desktop-failed";
export const DESKTOP_FAILED_SENDS_MS = [0, 1_000, 3_000] as const;
const CONTEXT_KEY_PREFIX = "a2a.chat.ctx.v2:";

// A row whose inputs did not change is kept for up to this long: its time-dependent labels count
// in minutes, and one agent's stream or status then redraws only that agent's row.
export const ROW_REUSE_MS = 1_000;

type RowInputs = [
  RosterItem,
  ChatThread | null,
  ReadonlySet<string> | undefined,
  Presence | undefined,
  boolean,
  boolean,
  boolean,
  number,
  number,
  number,
];
interface CachedRow {
  row: RosterRow;
  inputs: RowInputs;
  at: number;
}

export type WarmReason = "roster" | "hover";

export interface RosterOptions {
  toasts?: Toasts;
  now?: () => number;
  hosts?: ViewOnlyHosts;
}

// The wait before the next route check after the n-th failure in a row.
export function routeRetryMs(failures: number): number {
  return Math.min(ROUTE_RETRY_MAX_MS, ROUTE_RETRY_BASE_MS * 2 ** Math.max(0, failures - 1));
}

const visible = () => document.visibilityState !== "hidden";

export class AgentRoster {
  // The stream's presence, by agent name.
  readonly presence = signal<Readonly<Record<string, Presence>>>({});
  // Chat threads by agent id; only those of opened agents count.
  readonly threadState = signal<Readonly<Record<string, ChatThread>>>({});
  readonly unread = signal<Readonly<Record<string, number>>>({});
  // Not-snoozed needs-you items, by agent id.
  readonly waiting = signal<Readonly<Record<string, number>>>({});
  // Agents whose host lets the person watch but not drive, by agent id, with the host's reason.
  readonly viewOnly = computed<ReadonlyMap<string, string>>(() => {
    const reasons = this.hosts.map.value;
    const out = new Map<string, string>();
    if (!reasons.size) return out;
    const { team, computers } = this.store.sidebar.value;
    for (const item of [...team, ...computers]) {
      const reason = reasons.get(item.fleetName.toLowerCase());
      if (reason !== undefined) out.set(item.id, reason);
    }
    return out;
  });
  // The agent urls of the last list answer.
  readonly listed = signal<ReadonlySet<string>>(new Set());
  // The cached roster shown was saved more than 90 s ago.
  readonly stale = signal(false);
  // Help cards that no longer need the person (ready, continued, their setup over), by agent id
  // and card key; the cards say so once they know.
  readonly settledHelp = signal<Readonly<Record<string, ReadonlySet<string>>>>({});

  readonly rows = computed<RosterRow[]>(() => {
    const store = this.store;
    const { team, computers } = store.sidebar.value;
    const presence = this.presence.value;
    const replying = store.replying.value;
    const connecting = store.connecting.value;
    const stale = this.stale.value;
    const unread = this.unread.value;
    const waiting = this.waiting.value;
    const settled = this.settledHelp.value;
    const now = this.now();
    // The rows' texts come from the catalogue.
    const catalogue = catalogueVersion.value;
    const cache = new Map<string, CachedRow>();
    const rows = [...team, ...computers].map((item) => {
      const inputs: RowInputs = [
        item,
        this.threadOf(item.id),
        settled[item.id],
        presence[item.fleetName],
        replying.has(item.id),
        connecting === item.id,
        stale,
        waiting[item.id] ?? 0,
        unread[item.id] ?? 0,
        catalogue,
      ];
      const before = this.rowCache.get(item.id);
      if (
        before &&
        now - before.at < ROW_REUSE_MS &&
        now >= before.at &&
        inputs.every((v, i) => v === before.inputs[i])
      ) {
        cache.set(item.id, before);
        return before.row;
      }
      const [, thread, settledHelp, seen, turnRunning, isConnecting, staleRoster, waits, unreadCount] =
        inputs;
      const row = rosterRow(item, {
        thread,
        settledHelp,
        presence: seen,
        turnRunning,
        connecting: isConnecting,
        staleRoster,
        waiting: waits,
        unread: unreadCount,
        now,
      });
      cache.set(item.id, { row, inputs, at: now });
      return row;
    });
    this.rowCache = cache;
    return rows;
  });
  readonly team = computed(() => this.rows.value.filter((r) => !r.computer));
  readonly computers = computed(() => this.rows.value.filter((r) => r.computer));

  readonly hosts: ViewOnlyHosts;
  private readonly toasts: Toasts;
  private readonly now: () => number;
  private readonly warmedAt = new Map<string, number>();
  private rowCache = new Map<string, CachedRow>();
  private readonly routeFailures = new Map<string, number>();
  private routeAgent: string | null = null;
  private routeTimer: ReturnType<typeof setTimeout> | null = null;
  private routeBusy = false;
  private routeAgain = false;

  constructor(
    private readonly store: RosterFrame,
    options: RosterOptions = {},
  ) {
    this.toasts = options.toasts ?? pageToasts;
    this.now = options.now ?? Date.now;
    this.hosts =
      options.hosts ?? new ViewOnlyHosts({ signedIn: () => this.store.signedIn.peek(), now: this.now });
  }

  // A help card of this agent's chat learned whether it still needs the person.
  settleHelp(agentId: string, cardKey: string, settled: boolean): void {
    const before = this.settledHelp.peek()[agentId];
    if ((before?.has(cardKey) ?? false) === settled) return;
    const next = new Set(before);
    if (settled) next.add(cardKey);
    else next.delete(cardKey);
    this.settledHelp.value = { ...this.settledHelp.peek(), [agentId]: next };
  }

  threadOf(agentId: string): ChatThread | null {
    if (!this.store.threads.value.includes(agentId)) return null;
    return this.threadState.value[agentId] ?? null;
  }

  rowOf(agentId: string): RosterRow | null {
    return this.rows.value.find((r) => r.item.id === agentId) ?? null;
  }

  // The chat banner's availability; an opened agent that left the list still has one.
  availabilityFor(agentId: string): Availability | null {
    const row = this.rowOf(agentId);
    if (row) return row.availability;
    const thread = this.threadOf(agentId);
    if (!thread) return null;
    return availabilityOf({
      name: threadName(thread),
      agent: null,
      presence: presenceOf(null, undefined),
      routeState: thread.routeState,
      lastTurnSuccessAt: thread.lastTurnSuccessAt,
      turnRunning: this.store.replying.value.has(agentId),
      now: this.now(),
    });
  }

  setPresence(agentName: string, presence: Presence): void {
    this.presence.value = { ...this.presence.value, [agentName]: presence };
  }

  updateThread(agentId: string, change: Partial<ChatThread>): void {
    const thread = this.threadState.value[agentId];
    if (thread) this.threadState.value = { ...this.threadState.value, [agentId]: { ...thread, ...change } };
  }

  // ---- opening

  // The frame's connect step: keeps the card, or says why it could not connect and rejects.
  async connect(agent: RosterItem): Promise<void> {
    let answer: unknown;
    try {
      answer = await invoke("connect_my_agent", { url: agent.id, agentName: agent.fleetName });
    } catch (error) {
      this.connectFailed(agent.name, error);
      throw error;
    }
    // Signed out or gone elsewhere meanwhile: the card belongs to nobody now.
    if (this.store.connecting.value !== agent.id) return;
    this.threadState.value = {
      ...this.threadState.value,
      [agent.id]: newThread(agent.id, cardOf(answer), agent.name),
    };
  }

  private connectFailed(name: string, error: unknown): void {
    const detail = cleanErrorText(errorText(error).trim());
    const text = t("Couldn’t connect to {agentName}.", { agentName: name });
    if (!detail) {
      this.toasts.show({ text });
      return;
    }
    this.toasts.show({
      text,
      action: {
        label: t("Details"),
        run: () => this.toasts.show({ text: detail, durationMs: DETAIL_TOAST_MS }),
      },
    });
  }

  // Every open of an agent, whether or not it connects: its unread count is read.
  opening(agent: RosterItem): void {
    if (this.unread.value[agent.id]) {
      const { [agent.id]: _read, ...rest } = this.unread.value;
      this.unread.value = rest;
    }
    fireAndForget("mark_inbox_read", { agent: agent.id });
  }

  // An agent with a thread opened again: the service confirms its context.
  reopened(agentId: string): void {
    const thread = this.threadOf(agentId);
    if (!thread) return;
    const sent = thread.contextId;
    invoke("set_context", { agentId, contextId: sent, reason: "reopen" }).then(
      (answer) => {
        if (typeof answer !== "string" || !answer || answer === sent) return;
        const current = this.threadOf(agentId);
        if (!current || current.contextId !== sent) return;
        this.updateThread(agentId, { contextId: answer });
        const status = this.store.status.value;
        const scope = accountScope(status?.baseUrl, status?.email);
        if (scope) writeStored(accountAgentKey(CONTEXT_KEY_PREFIX, scope, agentId), answer);
      },
      () => {},
    );
  }

  // ---- the list

  // A live list arrived: the listed urls, the threads' names, the hosts and the warm-ups.
  listArrived(agents: readonly MyAgent[]): void {
    const items = agents.map(rosterItem);
    batch(() => {
      this.listed.value = new Set(items.map((i) => i.id));
      const threads = this.threadState.value;
      let renamed: Record<string, ChatThread> | null = null;
      for (const item of items) {
        const thread = threads[item.id];
        if (thread && thread.card["name"] !== item.name)
          (renamed ??= { ...threads })[item.id] = { ...thread, card: { ...thread.card, name: item.name } };
      }
      if (renamed) this.threadState.value = renamed;
    });
    if (!this.store.signedIn.value) return;
    void this.hosts.use();
    this.warm(
      agents.filter((a) => !needsComputer(a)).map((a) => a.name),
      "roster",
    );
  }

  // At most one warm-up per agent a minute, whatever the reason.
  warm(names: readonly string[], reason: WarmReason): void {
    const at = this.now();
    const due = [...new Set(names)].filter((name) => {
      const last = this.warmedAt.get(name);
      return name !== "" && (last === undefined || at - last >= WARM_SPACING_MS);
    });
    if (!due.length) return;
    for (const name of due) this.warmedAt.set(name, at);
    fireAndForget("warm_agents", { agents: due, reason });
  }

  hover(row: RosterRow): void {
    if (!row.needsComputer) this.warm([row.item.fleetName], "hover");
  }

  // Sign-out and session end: every opened agent is disconnected and its state goes.
  signedOut(opened: readonly string[]): void {
    for (const agentId of opened) fireAndForget("disconnect", { agentId });
    this.routeFailures.clear();
    this.warmedAt.clear();
    this.hosts.clear();
    batch(() => {
      this.threadState.value = {};
      this.settledHelp.value = {};
      this.unread.value = {};
      this.waiting.value = {};
      this.presence.value = {};
      this.listed.value = new Set();
    });
  }

  // ---- a screen opened from elsewhere

  // Makes sure the agent whose screen a popped-out window shows gets connected; when it cannot
  // be, tells that window (three times, so a late listener still hears it).
  async connectForScreen(agentId: string, name: string, label = `desktop-${agentId}`): Promise<boolean> {
    if (this.threadOf(agentId) || this.store.connecting.value === agentId) return true;
    if (await this.store.open(agentId)) return true;
    const connected = await invoke("agent_connected", { agentId }).then(
      (answer) => answer === true,
      () => false,
    );
    if (connected) return true;
    const text = t("Couldn’t connect to {name}. Try again from Vantor Chat.", { name });
    for (const ms of DESKTOP_FAILED_SENDS_MS) {
      setTimeout(() => void emitTo(label, DESKTOP_FAILED_EVENT, text).catch(() => {}), ms);
    }
    return false;
  }

  // ---- while the frame runs

  start(): () => void {
    const offs = [this.watchStale(), this.watchThreads(), this.watchRoute()];
    return () => offs.forEach((off) => off());
  }

  private watchStale(): () => void {
    return effect(() => {
      const savedAt = this.store.agentsSavedAt.value;
      if (savedAt === null) {
        this.stale.value = false;
        return;
      }
      const age = this.now() - savedAt * 1000;
      this.stale.value = age > STALE_ROSTER_MS;
      if (age > STALE_ROSTER_MS) return;
      const timer = setTimeout(() => (this.stale.value = true), STALE_ROSTER_MS - age + 1);
      return () => clearTimeout(timer);
    });
  }

  // Threads of agents that were disconnected go with them.
  private watchThreads(): () => void {
    return effect(() => {
      const opened = new Set(this.store.threads.value);
      const connecting = this.store.connecting.value;
      const threads = this.threadState.peek();
      const gone = Object.keys(threads).filter((id) => !opened.has(id) && id !== connecting);
      if (!gone.length) return;
      const kept = { ...threads };
      for (const id of gone) {
        delete kept[id];
        this.routeFailures.delete(id);
      }
      this.threadState.value = kept;
    });
  }

  // 4 s after a chat opens, then again and again while the page is visible.
  private watchRoute(): () => void {
    const onVisibility = () => {
      if (visible()) this.scheduleRoute(ROUTE_FIRST_CHECK_MS);
      else this.clearRouteTimer();
    };
    document.addEventListener("visibilitychange", onVisibility);
    const off = effect(() => {
      const id = this.store.place.value.conversation;
      const target = id !== null && this.store.threads.value.includes(id) ? id : null;
      if (target === this.routeAgent) return;
      this.routeAgent = target;
      this.scheduleRoute(ROUTE_FIRST_CHECK_MS);
    });
    return () => {
      off();
      document.removeEventListener("visibilitychange", onVisibility);
      this.clearRouteTimer();
      this.routeAgent = null;
    };
  }

  // A send to the open agent failed: its route is checked now rather than later.
  checkRouteNow(agentId: string): void {
    if (agentId === this.routeAgent) this.scheduleRoute(0);
  }

  private clearRouteTimer(): void {
    if (this.routeTimer !== null) clearTimeout(this.routeTimer);
    this.routeTimer = null;
  }

  private scheduleRoute(ms: number): void {
    this.clearRouteTimer();
    if (this.routeAgent === null || !visible()) return;
    this.routeTimer = setTimeout(() => {
      this.routeTimer = null;
      void this.checkRoute();
    }, ms);
  }

  private async checkRoute(): Promise<void> {
    const agentId = this.routeAgent;
    if (agentId === null || !visible()) return;
    if (this.routeBusy) {
      this.routeAgain = true;
      return;
    }
    this.routeBusy = true;
    let next = ROUTE_OK_MS;
    try {
      next = this.applyRoute(agentId, await this.store.loadAgents());
    } finally {
      this.routeBusy = false;
    }
    if (this.routeAgain) {
      this.routeAgain = false;
      void this.checkRoute();
    } else if (agentId === this.routeAgent && this.routeTimer === null) {
      this.scheduleRoute(next);
    }
  }

  // Records one check's outcome for the agent; answers the wait before the next one.
  private applyRoute(agentId: string, ok: boolean): number {
    const failures = ok ? 0 : (this.routeFailures.get(agentId) ?? 0) + 1;
    this.routeFailures.set(agentId, failures);
    const thread = this.threadOf(agentId);
    if (thread) {
      const listed = this.listed.value.has(agentId);
      let state: RouteState = thread.routeState;
      if (ok) state = listed ? "connected" : "unknown";
      else if (failures >= ROUTE_FAILURES_TO_CONFIRM) state = "reconnecting";
      if (state !== thread.routeState) {
        this.updateThread(agentId, { routeState: state });
        if (thread.routeState === "reconnecting" && state === "connected") {
          this.toasts.show({
            text: t("Reconnected to {name}", { name: this.rowOf(agentId)?.name ?? threadName(thread) }),
          });
        }
      }
    }
    return ok ? ROUTE_OK_MS : routeRetryMs(failures);
  }
}

export function createAgentRoster(store: RosterFrame, options?: RosterOptions): AgentRoster {
  return new AgentRoster(store, options);
}
